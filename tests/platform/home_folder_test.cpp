#include "platform/home_folder.h"
#include "platform/key_store.h"
#include "platform/service_manager.h"
#include "platform/special_folders.h"
#include "support/file_system_support.h"
#include "support/scoped_environment.h"
#include "support/test_support.h"

#include <filesystem>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace zavrin {
namespace {

using Status = HomeFolder::Status;

std::string databaseHome() {
    const passwd* entry = ::getpwuid(::geteuid());
    return entry && entry->pw_dir ? entry->pw_dir : "";
}

TEST(HomeFolder, AnEmptyOrUnsetHomeComesFromTheUserDatabaseNeverFromTmp) {
    const std::string expected = databaseHome();
    ASSERT_FALSE(expected.empty()) << "this user has no entry in the user database";
    for (const std::optional<std::string>& value :
         {std::optional<std::string>(), std::optional<std::string>("")}) {
        SCOPED_TRACE(value ? "HOME empty" : "HOME unset");
        test::ScopedVariable home("HOME", value);
        const HomeFolder found = findHomeFolder();
        EXPECT_EQ(found.path, expected);
        EXPECT_EQ(found.status, checkHomeFolder(expected).status);
    }
}

TEST(HomeFolder, AFolderThatIsNotTheUsersOwnCannotServe) {
    test::TemporaryDirectory root;
    const auto folder = [&root](const char* name, mode_t mode) {
        const std::string path = root.file(name);
        EXPECT_EQ(::mkdir(path.c_str(), mode), 0);
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
        return path;
    };
    test::writeFile(root.file("a file"), "not a folder");
    struct Case {
        std::string path;
        Status status;
    };
    std::vector<Case> cases = {
        {folder("own", 0755), Status::Usable},
        {folder("private", 0700), Status::Usable},
        // The attacker's shared folders: writable by every user, with or without the sticky bit.
        {folder("open", 0777), Status::OpenToAll},
        {folder("sticky", 01777), Status::OpenToAll},
        {root.file("missing"), Status::Missing},
        {root.file("a file"), Status::Missing},
        {"relative/home", Status::Missing},
        {"", Status::Unknown},
    };
    if (::geteuid() == 0) {
        const std::string other = folder("another user's", 0755);
        ASSERT_EQ(::chown(other.c_str(), test::unprivilegedId, test::unprivilegedId), 0);
        cases.push_back({other, Status::NotOwned});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(checkHomeFolder(c.path).status, c.status);
        test::ScopedVariable home("HOME", c.path);
        EXPECT_EQ(findHomeFolder().status,
                  c.path.empty() ? checkHomeFolder(databaseHome()).status : c.status);
    }
}

// As a second user ("nobody", whose home /nonexistent does not exist) with the attacker's
// shared home prepared: a product key planted in it, a 0777 install folder and a Desktop link.
// No per-user place may lie in any of them.
TEST(HomeFolder, WithoutAUsableHomeNoPerUserPlaceLiesInAnotherUsersFolder) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as a second user (nobody)";
    test::TemporaryDirectory root;
    ::chmod(root.path().c_str(), 0755);
    const std::string shared = root.file("shared");
    ASSERT_EQ(::mkdir(shared.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
    const std::string planted =
        shared +
        "/.local/share/halvernstack/keystore/HKEY_LOCAL_MACHINE/SOFTWARE/Halvernstack/ZAVRIN";
    std::filesystem::create_directories(planted);
    test::writeFile(planted + "/values", "1.0EXENameAndPath\t/attacker/program\n");
    std::filesystem::create_directories(shared + "/.local/opt/Halvernstack ZAVRIN 1.0");
    ::chmod((shared + "/.local/opt/Halvernstack ZAVRIN 1.0").c_str(), 0777);
    ASSERT_EQ(::symlink(root.file("autostart").c_str(), (shared + "/Desktop").c_str()), 0);
    // Root's own folder: owned, but not by nobody.
    const std::string rootsFolder = root.file("root's");
    ASSERT_EQ(::mkdir(rootsFolder.c_str(), 0755), 0);
    const std::string ownHome = root.file("nobody's");
    ASSERT_EQ(::mkdir(ownHome.c_str(), 0755), 0);
    test::handToUnprivileged(ownHome);

    test::ScopedVariable dataHome("XDG_DATA_HOME", std::nullopt);
    test::ScopedVariable configHome("XDG_CONFIG_HOME", std::nullopt);
    test::ScopedVariable desktopDir("XDG_DESKTOP_DIR", std::nullopt);
    const struct {
        std::optional<std::string> home;
        Status status;
    } cases[] = {
        {std::nullopt, Status::Missing}, // the user database's /nonexistent
        {"", Status::Missing},
        {shared, Status::NotOwned}, // every user may write it, and nobody did not make it
        {rootsFolder, Status::NotOwned},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.home ? "HOME=" + *c.home : "HOME unset");
        test::ScopedVariable home("HOME", c.home);
        // Each failed check has its own code, so the report says which.
        const int result = test::runUnprivileged([&c] {
            if (findHomeFolder().status != c.status)
                return 1;
            if (!KeyStore::defaultRoot().empty())
                return 2;
            const SpecialFolders folders = SpecialFolders::forThisUser();
            if (!folders.desktop.empty() || !folders.commonDesktop.empty() ||
                !folders.programs.empty() || !folders.programFiles.empty())
                return 3;
            if (folders.commonPrograms != "/usr/local/share/applications")
                return 4;
            if (!ServiceManager::configForThisProcess().unitFolder.empty())
                return 5;
            return 0;
        });
        EXPECT_EQ(result, 0);
    }
    // The same user with a home of their own gets every place in it.
    test::ScopedVariable home("HOME", ownHome);
    EXPECT_EQ(test::runUnprivileged([&ownHome] {
                  const SpecialFolders folders = SpecialFolders::forThisUser();
                  if (KeyStore::defaultRoot() != ownHome + "/.local/share/halvernstack/keystore")
                      return 1;
                  if (folders.desktop != ownHome + "/Desktop" ||
                      folders.programs != ownHome + "/.local/share/applications" ||
                      folders.programFiles != ownHome + "/.local/opt")
                      return 2;
                  if (ServiceManager::configForThisProcess().unitFolder !=
                      ownHome + "/.config/systemd/user")
                      return 3;
                  return 0;
              }),
              0);
    EXPECT_FALSE(test::fileExists(root.file("autostart")));
}

TEST(HomeFolder, AStoreWithoutARootReadsAndWritesNothing) {
    KeyStore store("");
    EXPECT_EQ(store.open("HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvernstack\\ZAVRIN").status,
              KeyStore::OpenStatus::Failed);
    EXPECT_FALSE(
        store.setValue("HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvernstack\\ZAVRIN", "1.0", "1.0"));
    EXPECT_FALSE(test::fileExists("/HKEY_LOCAL_MACHINE"));
    ServiceManager services({"", ServiceManager::Scope::User, [](const auto&) { return 0; }});
    EXPECT_EQ(services.registerService("/opt/x/HalvernstackZAVRINv1.0"), "ERROR_INVALID_HANDLE");
    EXPECT_EQ(services.removeService(), "ERROR_INVALID_HANDLE");
    EXPECT_FALSE(test::fileExists("/ZAVRIN.service"));
}

} // namespace
} // namespace zavrin
