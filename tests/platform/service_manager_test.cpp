#include "platform/service_manager.h"
#include "support/test_support.h"

#include <cstdio>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

namespace zavrin {
namespace {

// A manager over a temporary unit folder whose systemctl calls are only recorded.
struct RecordedManager {
    test::TemporaryDirectory folder;
    std::vector<std::vector<std::string>> commands;
    ServiceManager manager{
        ServiceManager::Config{folder.path() + "/units", ServiceManager::Scope::User,
                               [this](const std::vector<std::string>& arguments) {
                                   commands.push_back(arguments);
                                   return 0;
                               }}};

    std::string unit() const { return test::readFile(manager.unitPath()); }
};

std::string execStartOf(const std::string& unit) {
    const size_t start = unit.find("ExecStart=");
    if (start == std::string::npos)
        return {};
    const size_t end = unit.find('\n', start);
    return unit.substr(start + 10, end - start - 10);
}

TEST(ServiceManager, UnitRunsThePathInOnePairOfQuotesAndCanBeEnabled) {
    struct Case {
        const char* given;
        const char* execStart;
    };
    const Case cases[] = {
        {"/opt/Halvernstack ZAVRIN 1.0/HalvernstackZAVRINv1.0",
         "\":/opt/Halvernstack ZAVRIN 1.0/HalvernstackZAVRINv1.0\" -Service"},
        {"\"/opt/a b/zavrin\"", "\":/opt/a b/zavrin\" -Service"},
        {"\"\"/opt/x\"\"", "\":/opt/x\" -Service"},
        // A dollar stays as it is (no variable is expanded in the program), a percent is doubled
        // against specifiers; the rest is taken literally inside the quotes.
        {"/opt/a $HOME ${HOME} $$ 100%/b;c #d `e` \xc3\xbc",
         "\":/opt/a $HOME ${HOME} $$ 100%%/b;c #d `e` \xc3\xbc\" -Service"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        RecordedManager recorded;
        ASSERT_EQ(recorded.manager.registerService(c.given), "SUCCESS");
        const std::string unit = recorded.unit();
        EXPECT_EQ(execStartOf(unit), c.execStart);
        EXPECT_NE(unit.find("Description=Halvernstack ZAVRIN Service\n"), std::string::npos);
        EXPECT_NE(unit.find("Type=notify\n"), std::string::npos);
        EXPECT_NE(unit.find("Restart=on-failure\n"), std::string::npos);
        EXPECT_NE(unit.find("\n[Install]\nWantedBy=default.target\n"), std::string::npos)
            << "a user's unit is wanted by the user's default target";
        // Registering only reloads the manager: enabling stays the administrator's choice.
        ASSERT_EQ(recorded.commands.size(), 1u);
        EXPECT_EQ(recorded.commands[0],
                  (std::vector<std::string>{"systemctl", "--user", "daemon-reload"}));
    }
}

// systemd's own reading of the unit: with the program really in the folder, `systemd-analyze
// verify` fails unless the unit names exactly that file. Folders systemd cannot take a program
// from are refused before any unit is written.
TEST(ServiceManager, SystemdFindsTheProgramInEveryFolderItCanNameAndTheRestAreRefused) {
    struct Case {
        const char* folder;
        const char* word;
    };
    const Case cases[] = {
        {"Halvernstack ZAVRIN 1.0", "SUCCESS"}, {"a $HOME b", "SUCCESS"},
        {"a ${HOME} $$ b", "SUCCESS"},          {"100% %n %%", "SUCCESS"},
        {"a;b #c \xc3\xbc", "SUCCESS"},         {"it's", "ERROR_INVALID_NAME"},
        {"say \"x\"", "ERROR_INVALID_NAME"},    {"back\\slash", "ERROR_INVALID_NAME"},
    };
    if (runCommand({"systemd-analyze", "--version"}) != 0)
        GTEST_SKIP() << "needs systemd-analyze (Debian package systemd)";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        RecordedManager recorded;
        const std::string folder = recorded.folder.file(c.folder);
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        const std::string program = folder + "/HalvernstackZAVRINv1.0";
        test::writeFile(program, "#!/bin/sh\n");
        ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
        ASSERT_EQ(recorded.manager.registerService(program), c.word);
        if (std::string(c.word) != "SUCCESS") {
            EXPECT_FALSE(test::fileExists(recorded.manager.unitPath()));
            EXPECT_TRUE(recorded.commands.empty());
            continue;
        }
        EXPECT_EQ(runCommand({"systemd-analyze", "verify", recorded.manager.unitPath()}), 0)
            << recorded.unit();
    }
}

// What systemd makes of the hardening: the unit passes `systemd-analyze verify` in both
// managers' forms, and the system unit's exposure stays far below an unhardened service's 9.6.
// Every directive is one the service's work survives: the capabilities for ports and raw ICMP
// stay, the program's folder stays writable, the key store, the runtime folder and log places
// are not made read-only.
TEST(ServiceManager, HardenedUnitPassesSystemdsVerifyAndSecurityAssessment) {
    if (runCommand({"systemd-analyze", "--version"}) != 0)
        GTEST_SKIP() << "needs systemd-analyze (Debian package systemd)";
    test::TemporaryDirectory folder;
    const std::string programFolder = folder.file("Halvernstack ZAVRIN 1.0");
    ASSERT_EQ(::mkdir(programFolder.c_str(), 0755), 0);
    const std::string program = programFolder + "/HalvernstackZAVRINv1.0";
    test::writeFile(program, "#!/bin/sh\n");
    ASSERT_EQ(::chmod(program.c_str(), 0755), 0);

    for (const auto scope : {ServiceManager::Scope::System, ServiceManager::Scope::User}) {
        const bool system = scope == ServiceManager::Scope::System;
        SCOPED_TRACE(system ? "system" : "user");
        const std::optional<std::string> unit = serviceUnitText(program, scope);
        ASSERT_TRUE(unit.has_value());
        EXPECT_NE(unit->find(system ? "WantedBy=multi-user.target\n" : "WantedBy=default.target\n"),
                  std::string::npos);
        const std::string unitPath = folder.file(system ? "ZAVRIN.service" : "user/ZAVRIN.service");
        std::filesystem::create_directories(folder.file("user"));
        test::writeFile(unitPath, *unit);
        // A user manager's reading needs a runtime folder of its own.
        const std::string runtime = folder.file("runtime");
        std::filesystem::create_directories(runtime);
        std::vector<std::string> verify{"systemd-analyze", "verify", unitPath};
        if (!system)
            verify = {"env",   "XDG_RUNTIME_DIR=" + runtime, "systemd-analyze", "--user", "verify",
                      unitPath};
        EXPECT_EQ(runCommand(verify), 0) << *unit;
        if (!system)
            continue;

        EXPECT_NE(unit->find("ReadWritePaths=\"" + programFolder + "\"\n"), std::string::npos);
        EXPECT_NE(unit->find("CapabilityBoundingSet=CAP_NET_BIND_SERVICE CAP_NET_RAW"),
                  std::string::npos);
        EXPECT_EQ(unit->find("ProtectHome="), std::string::npos) << "log files may live there";
        EXPECT_EQ(unit->find("PrivateTmp="), std::string::npos) << "log files may live there";
        const std::string report = folder.file("security.txt");
        ASSERT_EQ(runCommand({"/bin/sh", "-c",
                              "systemd-analyze security --offline=yes --threshold=40 \"$1\" "
                              ">\"$2\" 2>&1",
                              "sh", unitPath, report}),
                  0)
            << test::readFile(report);
        const std::string text = test::readFile(report);
        const size_t at = text.find("Overall exposure level for ZAVRIN.service: ");
        ASSERT_NE(at, std::string::npos) << text;
        const double exposure = std::stod(text.substr(at + 43));
        EXPECT_LE(exposure, 4.0) << text;
        std::printf("systemd-analyze security: exposure %.1f\n", exposure);
    }
}

// The package's unit (the program in /usr/lib/zavrin, its settings behind a link into
// /var/lib/zavrin) writes nothing of /usr, keeps only the two network powers, hides the home
// folders and is less exposed than the installer's; both reload by SIGHUP and start after the
// network is online.
TEST(ServiceManager, PackageUnitWritesOnlyItsOwnFoldersAndKeepsOnlyNetworkPowers) {
    const std::string unit = serviceUnitText("/usr/lib/zavrin/zavrin").value();
    for (const char* line :
         {"ReadWritePaths=/var/lib/zavrin\n", "ProtectSystem=strict\n", "ProtectHome=yes\n",
          "LogsDirectory=zavrin\n", "RuntimeDirectory=zavrin\n", "RuntimeDirectoryMode=0700\n",
          "\nCapabilityBoundingSet=CAP_NET_BIND_SERVICE CAP_NET_RAW\n"}) {
        SCOPED_TRACE(line);
        EXPECT_NE(unit.find(line), std::string::npos) << unit;
    }
    EXPECT_EQ(unit.find("ReadWritePaths=\"/usr"), std::string::npos) << unit;
    EXPECT_EQ(unit.find("CAP_DAC_OVERRIDE"), std::string::npos);
    // Each kept power is named with its reason.
    EXPECT_NE(unit.find("# CAP_NET_BIND_SERVICE: listeners on ports below 1024. CAP_NET_RAW:"),
              std::string::npos);

    for (const auto scope : {ServiceManager::Scope::System, ServiceManager::Scope::User}) {
        const bool system = scope == ServiceManager::Scope::System;
        SCOPED_TRACE(system ? "system" : "user");
        const std::string installed = serviceUnitText("/opt/zavrin/zavrin", scope).value();
        EXPECT_NE(installed.find("\nExecReload=/bin/kill -HUP $MAINPID\n"), std::string::npos);
        // A user's manager has no network-online.target.
        EXPECT_EQ(installed.find("[Unit]\nDescription=Halvernstack ZAVRIN Service\n"
                                 "# Operations on an address of an interface that comes up at "
                                 "boot start with it.\nWants=network-online.target\n"
                                 "After=network-online.target\n\n"),
                  system ? 0u : std::string::npos);
    }

    if (runCommand({"systemd-analyze", "--version"}) != 0)
        GTEST_SKIP() << "needs systemd-analyze (Debian package systemd)";
    test::TemporaryDirectory folder;
    const auto exposureOf = [&](const std::string& text) {
        const std::string unitPath = folder.file("ZAVRIN.service");
        const std::string report = folder.file("security.txt");
        test::writeFile(unitPath, text);
        EXPECT_EQ(runCommand({"/bin/sh", "-c",
                              "systemd-analyze security --offline=yes \"$1\" >\"$2\" 2>&1", "sh",
                              unitPath, report}),
                  0);
        const std::string shown = test::readFile(report);
        const size_t at = shown.find("Overall exposure level for ZAVRIN.service: ");
        return at == std::string::npos ? 10.0 : std::stod(shown.substr(at + 43));
    };
    const double package = exposureOf(unit);
    const double installer = exposureOf(serviceUnitText("/opt/zavrin/zavrin").value());
    std::printf("systemd-analyze security: package unit %.1f, installer's unit %.1f\n", package,
                installer);
    EXPECT_LE(package, 2.7);
    EXPECT_LE(package, installer);
}

// The unit the operator's guide shows for a set-up without the installer is the one the installer
// writes.
TEST(ServiceManager, OperatorGuideShowsTheUnitAsItIsWritten) {
    const std::string readme = test::readFile(ZAVRIN_OPERATOR_GUIDE);
    const std::string opening = "  ```ini\n";
    const size_t start = readme.find(opening);
    ASSERT_NE(start, std::string::npos);
    const size_t end = readme.find("  ```\n", start + opening.size());
    ASSERT_NE(end, std::string::npos);
    std::string shown;
    const std::string block = readme.substr(start + opening.size(), end - start - opening.size());
    for (size_t at = 0; at < block.size();) {
        const size_t lineEnd = block.find('\n', at);
        std::string line = block.substr(at, lineEnd - at);
        shown += (line.rfind("  ", 0) == 0 ? line.substr(2) : line) + "\n";
        at = lineEnd + 1;
    }
    EXPECT_EQ(shown, serviceUnitText("/opt/zavrin/zavrin").value());
}

TEST(ServiceManager, SecondRegistrationReportsExistsAndKeepsTheFirstUnit) {
    RecordedManager recorded;
    ASSERT_EQ(recorded.manager.registerService("/opt/first"), "SUCCESS");
    EXPECT_EQ(recorded.manager.registerService("/opt/second"), "ERROR_SERVICE_EXISTS");
    EXPECT_EQ(execStartOf(recorded.unit()), "\":/opt/first\" -Service");
    // No temporary file is left beside the unit.
    int entries = 0;
    for (const auto& entry :
         std::filesystem::directory_iterator(recorded.folder.path() + "/units")) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(entries, 1);
}

TEST(ServiceManager, PathsSystemdCannotTakeAsAProgramAreRefused) {
    const std::string refused[] = {
        "/opt/a\nExecStartPre=/bin/rm",
        "\"\"",
        "\"",
        "/opt/a\rb",
        "/opt/a\tb",
        std::string("/opt/a\0b", 8),
        "/opt/a\x7f"
        "b",
        "/opt/it's",
        "/opt/a\"b",
        "/opt/a\\b",
        "/opt/latin1 \xfc",       // not UTF-8
        "/opt/cut \xc3",          // a sequence cut short
        "/opt/overlong \xc0\xaf", // "/" in two bytes
        "/opt/surrogate \xed\xa0\x80",
        "/opt/noncharacter \xef\xbf\xbe",
        "/opt/beyond \xf8\x88\x80\x80\x80",
    };
    for (const std::string& path : refused) {
        SCOPED_TRACE(path);
        RecordedManager recorded;
        EXPECT_EQ(recorded.manager.registerService(path), "ERROR_INVALID_NAME");
        EXPECT_FALSE(test::fileExists(recorded.manager.unitPath()));
        EXPECT_TRUE(recorded.commands.empty());
        EXPECT_FALSE(serviceCommandLine(path).has_value());
    }
    // Characters of every length that systemd takes.
    EXPECT_EQ(serviceCommandLine("/opt/\xc3\xbc \xe2\x82\xac \xf0\x9f\x98\x80"),
              "\":/opt/\xc3\xbc \xe2\x82\xac \xf0\x9f\x98\x80\" -Service");
}

TEST(ServiceManager, NoPathRegistersTheRunningExecutable) {
    RecordedManager recorded;
    ASSERT_EQ(recorded.manager.registerService(), "SUCCESS");
    const std::string execStart = execStartOf(recorded.unit());
    EXPECT_NE(execStart.find("service_manager_test\" -Service"), std::string::npos) << execStart;
}

TEST(ServiceManager, RemovalDeletesTheUnitThenReportsItMissing) {
    RecordedManager recorded;
    EXPECT_EQ(recorded.manager.removeService(), "ERROR_SERVICE_DOES_NOT_EXIST");
    EXPECT_TRUE(recorded.commands.empty());
    ASSERT_EQ(recorded.manager.registerService("/opt/x"), "SUCCESS");
    EXPECT_EQ(recorded.manager.removeService(), "SUCCESS");
    EXPECT_FALSE(test::fileExists(recorded.manager.unitPath()));
    EXPECT_EQ(recorded.commands.size(), 2u);
    EXPECT_EQ(recorded.manager.removeService(), "ERROR_SERVICE_DOES_NOT_EXIST");
}

TEST(ServiceManager, AccessFailuresGiveTheirWords) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "needs an account that folder permissions apply to";
    RecordedManager recorded;
    ASSERT_EQ(recorded.manager.registerService("/opt/x"), "SUCCESS");
    const std::string units = recorded.folder.path() + "/units";
    ASSERT_EQ(::chmod(units.c_str(), 0555), 0);
    EXPECT_EQ(recorded.manager.removeService(), "ERROR_ACCESS_DENIED (1)");
    ASSERT_EQ(::chmod(units.c_str(), 0755), 0);
    ASSERT_EQ(recorded.manager.removeService(), "SUCCESS");
    ASSERT_EQ(::chmod(units.c_str(), 0555), 0);
    EXPECT_EQ(recorded.manager.registerService("/opt/x"), "ERROR_ACCESS_DENIED");
    ASSERT_EQ(::chmod(units.c_str(), 0755), 0);
}

TEST(ServiceManager, UnmakeableUnitFolderIsAnInvalidHandle) {
    test::TemporaryDirectory folder;
    test::writeFile(folder.file("plain"), "a file, not a folder");
    ServiceManager manager({folder.file("plain") + "/units", ServiceManager::Scope::System,
                            [](const std::vector<std::string>&) { return 0; }});
    EXPECT_EQ(manager.registerService("/opt/x"), "ERROR_INVALID_HANDLE");
}

TEST(ServiceManager, StopRunsSystemctlOfTheRightManagerWithoutAShell) {
    for (const auto scope : {ServiceManager::Scope::System, ServiceManager::Scope::User}) {
        std::vector<std::string> seen;
        ServiceManager manager({"/nonexistent", scope, [&](const std::vector<std::string>& a) {
                                    seen = a;
                                    return 5;
                                }});
        EXPECT_EQ(manager.stopService(), 5);
        if (scope == ServiceManager::Scope::System)
            EXPECT_EQ(seen, (std::vector<std::string>{"systemctl", "stop", "ZAVRIN.service"}));
        else
            EXPECT_EQ(seen,
                      (std::vector<std::string>{"systemctl", "--user", "stop", "ZAVRIN.service"}));
    }
}

TEST(CommandRunner, RunsTheProgramWithItsArgumentsVerbatim) {
    test::TemporaryDirectory folder;
    const std::string out = folder.file("out $x `y`");
    // The odd characters reach the program as they are; no shell sees them.
    EXPECT_EQ(
        runCommand({"/bin/sh", "-c", "printf '%s' \"$1\" > \"$2\"", "sh", "a $b `c` 'd'", out}), 0);
    EXPECT_EQ(test::readFile(out), "a $b `c` 'd'");
    EXPECT_EQ(runCommand({"/bin/sh", "-c", "exit 7"}), 7);
    EXPECT_EQ(runCommand({"/nonexistent/program"}), -1);
    EXPECT_EQ(runCommand({}), -1);
}

} // namespace
} // namespace zavrin
