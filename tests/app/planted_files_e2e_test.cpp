// Another local user against a root-run program and zavrinctl: what that user plants where the
// program looks for its settings lock, its settings file and its log (a sticky folder that every
// user may write into) is refused with a message that names it, never waited on and never written
// through, and the victim's files stay as they were; the victim's own links are followed. The
// attacker is a second account (65534) in a forked child; every run of the program has a private
// mount namespace with its own /run, so a root program's control socket stays out of the machine.
#include "storage/settings_file.h"
#include "support/child_process.h"
#include "support/echo_server.h"
#include "support/file_system_support.h"
#include "support/test_support.h"

#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <optional>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

extern char** environ;

namespace zavrin {
namespace {

using namespace std::chrono_literals;

// This number serves as user id and group id alike. The expected messages below spell it out as
// 65534, so a different value in test::unprivilegedId has to be carried into those texts too.
constexpr uid_t otherUser = test::unprivilegedId;
// What each run is given to end, or to start, in.
constexpr auto runTime = 30s;

// Who runs the program under attack: root, or an ordinary user (the same account as the planting
// child, for the cases where root's files are what stands in the way).
enum class Victim { Root, User };

uid_t idOf(Victim victim) {
    return victim == Victim::Root ? 0 : otherUser;
}

// Runs `plant` as the other user; true when it did all it had to.
bool asOtherUser(const std::function<bool()>& plant) {
    // The plant runs in a forked child, so only what it does to the file system reaches the test;
    // a variable it captures and changes stays unchanged here. Its true becomes exit code 0, the
    // one value taken as success.
    return test::runUnprivileged([&plant] { return plant() ? 0 : 1; }) == 0;
}

struct FileState {
    bool exists = false;
    std::string bytes;
    timespec modified{};
};

// Looks at the path itself and follows no link: a link, a folder or a FIFO gives the same empty
// state as a missing path. The kind is checked before readFile, which would otherwise wait on a
// planted FIFO or read a link's target.
FileState stateOf(const std::string& path) {
    FileState state;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return state;
    state.exists = true;
    state.bytes = test::readFile(path);
    state.modified = info.st_mtim;
    return state;
}

// The times are compared down to the nanosecond so that a rewrite with the very same bytes also
// counts as a change.
bool sameState(const FileState& a, const FileState& b) {
    return a.exists == b.exists && a.bytes == b.bytes && a.modified.tv_sec == b.modified.tv_sec &&
           a.modified.tv_nsec == b.modified.tv_nsec;
}

// A program run as `victim`, in a mount namespace of its own with a fresh /run; its standard
// output and error go to `outputFile`.
class VictimProcess {
public:
    VictimProcess(const std::vector<std::string>& arguments,
                  const std::vector<std::string>& environment, Victim victim,
                  const std::string& outputFile)
        : m_output(outputFile) {
        // Both lists are built before the fork. The test may have threads by then, such as the
        // echo server's, and the child of such a process should do little more than plain system
        // calls until it execs.
        std::vector<char*> argv = test::execList(arguments);
        std::vector<char*> envp = test::execList(environment);
        // Opened by the test as root, so a victim without rights to this file still writes to it
        // through the inherited descriptor. Truncating means that a second run with the same file
        // replaces the first one's text. The descriptor closes at exec, while the copies made by
        // dup2 stay open.
        const int output =
            ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const int nothing = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        const uid_t id = idOf(victim);
        m_pid = ::fork();
        if (m_pid == 0) {
            // Has to come before the ids are dropped, as these calls need root. Making the mounts
            // private first keeps the new /run from spreading back into the machine's namespace.
            // Exit code 126 tells a failed set-up from 127, a failed exec.
            if (::unshare(CLONE_NEWNS) != 0 ||
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0)
                ::_exit(126);
            // Groups go first, then the group id, and the user id last: after setuid the process
            // no longer has the right to change its groups.
            if (id != 0 && (::setgroups(0, nullptr) != 0 || ::setgid(id) != 0 || ::setuid(id) != 0))
                ::_exit(126);
            ::dup2(nothing, 0);
            ::dup2(output, 1);
            ::dup2(output, 2);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(output);
        ::close(nothing);
    }
    // Ends a program that is still alive when a failed assertion leaves the case early. The test
    // for a positive id matters after a failed fork: kill with -1 would signal every process that
    // root may signal.
    ~VictimProcess() {
        if (m_pid > 0 && !m_reaped) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    // A copy would make two objects kill and wait for the same process.
    VictimProcess(const VictimProcess&) = delete;
    VictimProcess& operator=(const VictimProcess&) = delete;

    pid_t pid() const { return m_pid; }
    bool running() { return !m_reaped && ::waitpid(m_pid, &m_status, WNOHANG) == 0; }
    // The exit code once it ended within `timeout` (128 + n for a signal).
    std::optional<int> waitForExit(std::chrono::milliseconds timeout) {
        // Polls every 20 ms instead of blocking, so a program that hangs on a planted file fails
        // the case instead of stopping the test run. At the deadline the program is left alive,
        // for the destructor to end. Once the exit has been collected here, a later call returns
        // the stored result at once.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!m_reaped) {
            const pid_t done = ::waitpid(m_pid, &m_status, WNOHANG);
            if (done == m_pid) {
                m_reaped = true;
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline)
                return std::nullopt;
            std::this_thread::sleep_for(20ms);
        }
        // A program that SIGTERM (15) kills outright gives 128 + 15 = 143, so it can't pass for
        // one that shut down by itself with 0.
        return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : 128 + WTERMSIG(m_status);
    }
    std::string output() const {
        return test::fileExists(m_output) ? test::readFile(m_output) : std::string();
    }

private:
    std::string m_output;
    pid_t m_pid = -1;
    int m_status = 0;
    bool m_reaped = false;
};

// The other user holds `path` open for reading and locked, for as long as this object lives.
class HeldByOtherUser {
public:
    // Returns only after the child has reported through the pipe, so the lock is already taken, or
    // known to have failed, before the caller starts a program. The child then sleeps with the
    // descriptor open, which is what keeps the lock.
    explicit HeldByOtherUser(const std::string& path) {
        int ready[2];
        if (::pipe(ready) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            char held = '0';
            if (::setgroups(0, nullptr) == 0 && ::setgid(otherUser) == 0 &&
                ::setuid(otherUser) == 0) {
                // An exclusive flock needs no right to write: a descriptor opened for reading is
                // enough, which is why a lock file that others may read can be held by them. The
                // flags keep the child from waiting on a FIFO and from following a link.
                const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
                if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
                    held = '1';
            }
            (void)!::write(ready[1], &held, 1);
            ::pause();
            ::_exit(0);
        }
        ::close(ready[1]);
        char held = '0';
        // The parent has closed its own writing end by now, so a child that died, or a fork that
        // failed, ends the read with 0 bytes instead of blocking it. That counts as not held.
        m_held = ::read(ready[0], &held, 1) == 1 && held == '1';
        ::close(ready[0]);
    }
    // Killing the child closes its descriptor, and the lock goes with it.
    ~HeldByOtherUser() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    HeldByOtherUser(const HeldByOtherUser&) = delete;
    HeldByOtherUser& operator=(const HeldByOtherUser&) = delete;
    bool held() const { return m_held; }

private:
    pid_t m_pid = -1;
    bool m_held = false;
};

// One attack's stage: a shared sticky folder that every user may write into, where the program
// and its settings file stand, and the victim's own private folder with a file worth keeping.
struct Scene {
    // The modes are set by chmod because the umask cuts those given to mkdir. The top folder is
    // opened to 0755 so that the other user can reach the shared one. In a folder with mode 01777
    // anyone may create entries, but an ordinary user can't remove or rename those of others.
    explicit Scene(Victim who) : victim(who) {
        ::chmod(top.path().c_str(), 0755);
        ::mkdir(shared.c_str(), 0777);
        ::chmod(shared.c_str(), 01777);
        // The parent folder comes first, since the other two are made inside it. With mode 0700
        // and the victim as owner, a second account can name paths in here as link targets but
        // can't open them itself; only the victim's program could do the damage.
        for (const std::string& folder : {own, own + "/home", own + "/run"}) {
            ::mkdir(folder.c_str(), 0700);
            ::chown(folder.c_str(), idOf(who), idOf(who));
        }
        test::writeFile(precious, "the victim's own bytes\n");
        ::chmod(precious.c_str(), 0600);
        ::chown(precious.c_str(), idOf(who), idOf(who));
    }

    // Built from nothing rather than inherited, so the settings and the display of whoever runs
    // the tests play no part. The sanitizer options are passed on by hand because execve replaces
    // the whole environment.
    std::vector<std::string> environment() const {
        std::vector<std::string> variables{
            "HOME=" + own + "/home",
            "XDG_CONFIG_HOME=" + own + "/home/.config",
            "XDG_DATA_HOME=" + own + "/home/.local/share",
            "XDG_RUNTIME_DIR=" + own + "/run",
            "PATH=/usr/bin:/bin",
            "LANG=C.UTF-8",
            "QT_QPA_PLATFORM=offscreen",
        };
        for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
            if (const char* value = std::getenv(name))
                variables.push_back(std::string(name) + "=" + value);
        return variables;
    }
    // The running program's control socket, seen through its own root.
    std::string controlSocket(pid_t program) const {
        // A root program's socket lies on the tmpfs mounted over /run in its own namespace, so the
        // test can't see it under the plain path. An ordinary user's socket lies in the scene's
        // runtime folder, which both see alike.
        return victim == Victim::Root
                   ? "/proc/" + std::to_string(program) + "/root/run/zavrin/control"
                   : own + "/run/zavrin/control";
    }
    // A settings file of the victim's at `path` with the default settings.
    void writeSettings(const std::string& path) const {
        AppSettings settings;
        applyDefaultSettings(settings);
        settings.agreementAccepted = true;
        // A failed ASSERT leaves this function only, not the test that called it.
        ASSERT_TRUE(saveSettings(settings, path));
        ::chown(path.c_str(), idOf(victim), idOf(victim));
    }

    Victim victim;
    // Declaration order counts from here on: each path is built from members above it, and all are
    // ready before the constructor's body makes the folders. The temporary folder must therefore
    // stay ahead of the paths.
    test::TemporaryDirectory top;
    std::string shared = top.file("shared");
    std::string own = top.file("own");
    std::string precious = own + "/precious.txt";
    std::string program = shared + "/zavrin";
    std::string settings = shared + "/zavrin.QKX";
    std::string lock = settings + ".lock";
    std::string log = shared + "/events.log";
    // Lies outside the shared folder, where the other user can plant nothing.
    std::string output = top.file("output");
};

class PlantedFiles : public ::testing::Test {
protected:
    // A skip here keeps the test's body from running. Root is checked before the namespaces
    // because the probe needs root's rights and would otherwise give the wrong reason for the
    // skip.
    void SetUp() override {
#if !defined(ZAVRIN_EXECUTABLE) || !defined(ZAVRINCTL_EXECUTABLE)
        GTEST_SKIP() << "needs the built program and zavrinctl (the zavrin and zavrinctl targets)";
#else
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root: the victim is root and the attacker a second user "
                            "(setuid to 65534) in a forked child";
        if (!mountNamespacesWork())
            GTEST_SKIP() << "needs mount namespaces (unshare) and tmpfs mounts";
#endif
    }

    static bool mountNamespacesWork() {
        // The probe goes through the same steps as VictimProcess, in a child, because unshare
        // would move the test process itself into another namespace.
        const pid_t probe = ::fork();
        if (probe == 0)
            ::_exit(::unshare(CLONE_NEWNS) == 0 &&
                            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                            ::mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") == 0
                        ? 0
                        : 1);
        int status = 0;
        // After a failed fork the id is -1, with which waitpid would wait for any child, so that
        // is ruled out first.
        return probe > 0 && ::waitpid(probe, &status, 0) == probe && WIFEXITED(status) &&
               WEXITSTATUS(status) == 0;
    }

    // The program's copy in the scene's shared folder, as a root copy started from there.
    static void placeProgram(const Scene& scene) {
#ifdef ZAVRIN_EXECUTABLE
        test::copyFile(ZAVRIN_EXECUTABLE, scene.program);
#endif
    }
    // Without the macro the command would begin with its first option instead of a program, but
    // SetUp has skipped every test by then.
    static std::vector<std::string> ctlCommand(const std::vector<std::string>& arguments) {
        std::vector<std::string> command;
#ifdef ZAVRINCTL_EXECUTABLE
        command.push_back(ZAVRINCTL_EXECUTABLE);
#endif
        command.insert(command.end(), arguments.begin(), arguments.end());
        return command;
    }
    // Waits for the program's control socket: it opens once the main window runs.
    static bool startedUp(VictimProcess& program, const Scene& scene) {
        // The wait ends on either of two events, the socket or the program's end, so a program
        // that gives up early doesn't cost the full 30 s. The last check tells the two apart.
        return test::waitFor(
                   [&] {
                       struct stat info {};
                       return !program.running() ||
                              ::stat(scene.controlSocket(program.pid()).c_str(), &info) == 0;
                   },
                   runTime) &&
               program.running();
    }
};

// What the program is to do with the scene: give up at once with a message, or run and leave
// its settings file unchanged, or run as usual (writing through the victim's own link).
enum class Expect { Refuses, RunsKeepingTheFile, Runs };

struct PlantCase {
    const char* name;
    Victim victim;
    // Sets up the scene; false when it could not.
    std::function<bool(const Scene&)> plant;
    // The loop tells only Refuses from the other two: it expects exit code 1 without help, against
    // 0 after a SIGTERM. Whether the settings file must stay unchanged is decided by writtenFile
    // being empty.
    Expect program;
    // What the program's output and zavrinctl's (a change through --settings) must say; an empty
    // text for zavrinctl: its change is made.
    std::function<std::string(const Scene&)> programSays;
    // The texts are functions because they contain the scene's paths, which are known only once
    // its temporary folder exists.
    std::function<std::string(const Scene&)> ctlSays;
    // Where the settings end up when the program writes them (its own link's target).
    std::function<std::string(const Scene&)> writtenFile;
};

// For a link the text reads "lock <shared>/zavrin.QKX.lock: it is a link, so it is no lock file".
std::string lockRefusal(const Scene& scene, const std::string& reason) {
    return "lock " + scene.lock + ": " + reason + ", so it is no lock file";
}

std::string linkRefusal(const Scene& scene, const std::string& link) {
    return "follow link " + link + ": the link belongs to another user (uid 65534) and lies in " +
           scene.shared + ", a sticky folder every user may write into, so it is not followed";
}

TEST_F(PlantedFiles, LockAndSettingsFilesOfAnotherUserAreRefusedAndNothingIsWrittenThrough) {
    const std::vector<PlantCase> cases{
        {"a lock file of another user",
         Victim::Root,
         [](const Scene& s) {
             return asOtherUser([&] {
                 // O_EXCL makes the plant fail if a lock file is already there, so the file that
                 // the program meets surely belongs to the other user.
                 const int fd = ::open(s.lock.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
                 return fd >= 0 && ::close(fd) == 0;
             });
         },
         Expect::Refuses,
         [](const Scene& s) { return lockRefusal(s, "it belongs to another user (uid 65534)"); },
         [](const Scene& s) { return lockRefusal(s, "it belongs to another user (uid 65534)"); },
         {}},
        {"root's lock file that others may read, held by another user",
         Victim::Root,
         [](const Scene& s) {
             // Written by the test process, so root owns it. The owner is right in this case, and
             // the mode alone, 0644, is the reason for the refusal.
             test::writeFile(s.lock, "");
             return ::chmod(s.lock.c_str(), 0644) == 0;
         },
         Expect::Refuses,
         [](const Scene& s) {
             return lockRefusal(s, "other users may open it (mode 0644) and so hold it");
         },
         [](const Scene& s) {
             return lockRefusal(s, "other users may open it (mode 0644) and so hold it");
         },
         {}},
        {"root's lock file, which the user may only read",
         Victim::User,
         [](const Scene& s) {
             // The same file as in the case before, but now the program runs as 65534 and has no
             // right to write it. Nobody holds it here, as the loop starts a holder for root
             // victims only.
             test::writeFile(s.lock, "");
             return ::chmod(s.lock.c_str(), 0644) == 0;
         },
         Expect::RunsKeepingTheFile,
         [](const Scene& s) {
             return "zavrin: this copy may not lock the settings file " + s.settings + " (open " +
                    s.lock + ": Permission denied); it runs, but leaves that file unchanged";
         },
         [](const Scene& s) {
             return "this user may not lock " + s.settings + " (open " + s.lock +
                    ": Permission denied); nothing was changed";
         },
         {}},
        {"a link as the lock file",
         Victim::Root,
         [](const Scene& s) {
             // The link, like the folder and the FIFO below, also belongs to the other user, yet
             // the expected reason is its kind. These cases thus fix that the kind is reported
             // ahead of the owner.
             return asOtherUser([&] { return ::symlink(s.precious.c_str(), s.lock.c_str()) == 0; });
         },
         Expect::Refuses,
         [](const Scene& s) { return lockRefusal(s, "it is a link"); },
         [](const Scene& s) { return lockRefusal(s, "it is a link"); },
         {}},
        {"a folder as the lock file",
         Victim::Root,
         [](const Scene& s) {
             return asOtherUser([&] { return ::mkdir(s.lock.c_str(), 0777) == 0; });
         },
         Expect::Refuses,
         [](const Scene& s) { return lockRefusal(s, "it is a folder"); },
         [](const Scene& s) { return lockRefusal(s, "it is a folder"); },
         {}},
        {"a FIFO as the lock file",
         Victim::Root,
         [](const Scene& s) {
             // A plain open of a FIFO for reading or for writing alone blocks until the other end
             // is opened, so a program that opened it that way would run into the 30 s limit.
             return asOtherUser([&] { return ::mkfifo(s.lock.c_str(), 0666) == 0; });
         },
         Expect::Refuses,
         [](const Scene& s) { return lockRefusal(s, "it is a FIFO"); },
         [](const Scene& s) { return lockRefusal(s, "it is a FIFO"); },
         {}},
        {"a settings link of another user",
         Victim::Root,
         [](const Scene& s) {
             ::unlink(s.settings.c_str());
             // The test, as root, has to remove the real settings file first: symlink fails on an
             // existing name, and in a sticky folder the other user can't remove root's file.
             return asOtherUser(
                 [&] { return ::symlink(s.precious.c_str(), s.settings.c_str()) == 0; });
         },
         Expect::Refuses,
         [](const Scene& s) { return linkRefusal(s, s.settings); },
         [](const Scene& s) { return linkRefusal(s, s.settings); },
         {}},
        {"a dangling settings link of another user",
         Victim::Root,
         [](const Scene& s) {
             ::unlink(s.settings.c_str());
             // The target doesn't exist yet. Opening the settings path for creation would make it
             // in the victim's private folder, which the loop checks for afterwards.
             const std::string target = s.own + "/made.QKX";
             return asOtherUser([&] { return ::symlink(target.c_str(), s.settings.c_str()) == 0; });
         },
         Expect::Refuses,
         [](const Scene& s) { return linkRefusal(s, s.settings); },
         [](const Scene& s) { return linkRefusal(s, s.settings); },
         {}},
        {"the user's own settings link",
         Victim::Root,
         [](const Scene& s) {
             ::unlink(s.settings.c_str());
             // Made by the test process, so the link belongs to root, the victim. It dangles too
             // at first: the file at its end comes into being only when the settings are written
             // through it.
             return ::symlink((s.own + "/own.QKX").c_str(), s.settings.c_str()) == 0;
         },
         Expect::Runs,
         {},
         {},
         [](const Scene& s) { return s.own + "/own.QKX"; }},
    };

    for (const PlantCase& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene(c.victim);
        placeProgram(scene);
        // Must come before the plant, since some plants put a link in this file's place.
        scene.writeSettings(scene.settings);
        ASSERT_TRUE(c.plant(scene)) << "the scene could not be set up";
        // Declared outside the two blocks below, so that the lock stays held through the program's
        // run and zavrinctl's.
        std::optional<HeldByOtherUser> holder;
        struct stat lockInfo {};
        if (c.victim == Victim::Root && ::lstat(scene.lock.c_str(), &lockInfo) == 0 &&
            S_ISREG(lockInfo.st_mode)) {
            // Whatever lock file the other user can open, they hold all through the case.
            holder.emplace(scene.lock);
        }
        // Taken after the plant, which may itself have replaced the settings file; what counts is
        // what the two programs change from here on.
        const FileState settingsBefore = stateOf(scene.settings);
        const FileState preciousBefore = stateOf(scene.precious);

        {
            // The block ends this run before zavrinctl starts, as both send their output to the
            // same file and the second run empties it.
            VictimProcess program({scene.program, "-noinstall"}, scene.environment(), c.victim,
                                  scene.output);
            if (c.program == Expect::Refuses) {
                // A program that waits for the held lock gives no exit code at the time limit,
                // which fails here just as a wrong code does.
                EXPECT_EQ(program.waitForExit(runTime), std::optional<int>(1)) << program.output();
            } else {
                // The signal is sent only once the socket is there, so it meets a program that is
                // running and can end in good order with 0.
                ASSERT_TRUE(startedUp(program, scene)) << program.output();
                ::kill(program.pid(), SIGTERM);
                EXPECT_EQ(program.waitForExit(runTime), std::optional<int>(0)) << program.output();
            }
            if (c.programSays) {
                EXPECT_NE(program.output().find(c.programSays(scene)), std::string::npos)
                    << program.output();
            }
            EXPECT_EQ(program.output().find("Sanitizer"), std::string::npos) << program.output();
        }
        {
            // Runs as the same victim against the same planted files, so zavrinctl has to judge
            // them by itself, with no program running to ask.
            VictimProcess ctl(ctlCommand({"--settings", scene.settings, "add", "tcp",
                                          "--local-port", "7000", "--remote", "127.0.0.1:7001"}),
                              scene.environment(), c.victim, scene.output);
            const std::optional<int> code = ctl.waitForExit(runTime);
            if (c.ctlSays) {
                EXPECT_EQ(code, std::optional<int>(1)) << ctl.output();
                EXPECT_NE(ctl.output().find(c.ctlSays(scene)), std::string::npos) << ctl.output();
                EXPECT_NE(ctl.output().find("nothing was changed"), std::string::npos)
                    << ctl.output();
            } else {
                EXPECT_EQ(code, std::optional<int>(0)) << ctl.output();
            }
        }

        EXPECT_TRUE(sameState(stateOf(scene.precious), preciousBefore))
            << "the victim's file changed";
        EXPECT_FALSE(test::fileExists(scene.own + "/made.QKX")) << "a file was made through a link";
        if (c.writtenFile) {
            // Asks for the link's target by its own path, because stateOf reports the link itself
            // as absent.
            const FileState written = stateOf(c.writtenFile(scene));
            EXPECT_TRUE(written.exists && written.bytes.size() > 100) << "not written through";
            EXPECT_TRUE(test::fileExists(c.writtenFile(scene) + ".lock"))
                << "the lock stands beside the file the link ends in";
        } else {
            // Where a link was planted, both states are the empty one, so this shows only that no
            // regular file took its place. Writing through the link is caught by the checks on
            // precious.txt and made.QKX above.
            EXPECT_TRUE(sameState(stateOf(scene.settings), settingsBefore))
                << "the settings file changed";
        }
    }
}

// Each case sets one of the last two functions and leaves the other empty: either the program must
// complain, or the lines must arrive.
struct LogCase {
    const char* name;
    std::function<bool(const Scene&)> plant;
    // What the program says at its end; empty: the log is written.
    std::function<std::string(const Scene&)> says;
    // Where the lines end up, when they are written.
    std::function<std::string(const Scene&)> logFile;
};

TEST_F(PlantedFiles, ALogPlantedByAnotherUserIsNotWrittenAndTheUsersOwnLinkIs) {
    const std::vector<LogCase> cases{
        {"a log link of another user",
         [](const Scene& s) {
             return asOtherUser([&] { return ::symlink(s.precious.c_str(), s.log.c_str()) == 0; });
         },
         [](const Scene& s) { return linkRefusal(s, s.log); },
         {}},
        {"a log file of another user",
         [](const Scene& s) {
             return asOtherUser([&] {
                 const int fd = ::open(s.log.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
                 // The umask would cut the mode given to open, so fchmod sets it again. As
                 // everyone may write the file, the refusal can rest only on its owner and the
                 // folder it lies in.
                 return fd >= 0 && ::fchmod(fd, 0666) == 0 && ::close(fd) == 0;
             });
         },
         [](const Scene& s) {
             return "open " + s.log +
                    ": the file belongs to another user (uid 65534) and lies in " + s.shared +
                    ", a sticky folder every user may write into, so it is not written";
         },
         {}},
        {"a FIFO as the log",
         [](const Scene& s) {
             return asOtherUser([&] { return ::mkfifo(s.log.c_str(), 0666) == 0; });
         },
         [](const Scene& s) {
             // As with the lock file, the reason is the kind of file, though the FIFO belongs to
             // the other user as well.
             return "open " + s.log + ": not a regular file, so it is not written";
         },
         {}},
        {"the user's own log link",
         [](const Scene& s) { return ::symlink((s.own + "/own.log").c_str(), s.log.c_str()) == 0; },
         {},
         [](const Scene& s) { return s.own + "/own.log"; }},
    };

    for (const LogCase& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene(Victim::Root);
        placeProgram(scene);
        ASSERT_TRUE(c.plant(scene)) << "the scene could not be set up";
        const FileState preciousBefore = stateOf(scene.precious);
        const FileState logBefore = stateOf(scene.log);

        // No thread of the test's own before this point: the plants above fork.
        test::EchoServer echo;
        const uint16_t port = test::unusedTcpPort();
        // The scene starts without a settings file here. The first change adds the only operation,
        // which the start command below calls 1; the second sends the log to the planted path.
        // Both work on the file before the program reads it.
        for (const std::vector<std::string>& change :
             {std::vector<std::string>{"add", "tcp", "--local-port", std::to_string(port),
                                       "--remote", "127.0.0.1:" + std::to_string(echo.port())},
              std::vector<std::string>{"logging", "--on", "--file", scene.log}}) {
            std::vector<std::string> arguments{"--settings", scene.settings};
            arguments.insert(arguments.end(), change.begin(), change.end());
            const test::ProgramOutcome made =
                test::runToEnd(ctlCommand(arguments), scene.environment(), scene.output,
                               scene.output + "-err", runTime, test::ChildRights::Kept);
            ASSERT_EQ(made.code, 0) << made.out << made.err;
        }

        VictimProcess program({scene.program, "-noinstall"}, scene.environment(), Victim::Root,
                              scene.output);
        ASSERT_TRUE(startedUp(program, scene)) << program.output();
        // This zavrinctl runs in the test's own namespace and so needs the socket's path through
        // /proc. Its output goes to separate files because the running program is still writing to
        // scene.output.
        const test::ProgramOutcome started = test::runToEnd(
            ctlCommand({"--socket", scene.controlSocket(program.pid()), "start", "1"}),
            scene.environment(), scene.output + "-ctl", scene.output + "-ctl-err", runTime,
            test::ChildRights::Kept);
        ASSERT_EQ(started.code, 0) << started.out << started.err;
        // One round trip through the operation gives the program something to log before it is
        // told to end.
        EXPECT_TRUE(test::echoesThrough(port, "logged"));
        ::kill(program.pid(), SIGTERM);
        // The program must end with 0 in all four cases: a log that can't be written is reported
        // at exit but doesn't make the run a failure.
        EXPECT_EQ(program.waitForExit(runTime), std::optional<int>(0)) << program.output();
        const std::string output = program.output();
        if (c.says) {
            EXPECT_NE(output.find("log lines could not be written to " + scene.log + " at exit (" +
                                  c.says(scene) + ")"),
                      std::string::npos)
                << output;
            EXPECT_TRUE(sameState(stateOf(scene.log), logBefore)) << "the planted log changed";
        } else {
            // The file at the link's end didn't exist before the run, so any bytes in it came
            // through the link.
            EXPECT_FALSE(stateOf(c.logFile(scene)).bytes.empty()) << output;
        }
        EXPECT_TRUE(sameState(stateOf(scene.precious), preciousBefore))
            << "the victim's file changed";
        EXPECT_EQ(output.find("Sanitizer"), std::string::npos) << output;
    }
}

} // namespace
} // namespace zavrin
