#include "platform/file_lock.h"
#include "platform/key_store.h"
#include "storage/app_settings.h"
#include "storage/settings_file.h"
#include "storage/settings_test_support.h"
#include "support/child_process.h"
#include "support/echo_server.h"
#include "support/notify_socket.h"
#include "support/test_support.h"

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace zavrin {
namespace {

using namespace std::chrono_literals;

using test::NotifySocket;

bool forwards(uint16_t port) {
    return test::echoesThrough(port, "ping through the service");
}

TEST(ServiceModeEndToEnd, StartedAsSystemdStartsItRunsStopsAndSavesTheRunningMarks) {
    test::ChildWorld world;
    const std::string program = world.file("Halvernstack ZAVRIN 1.0/HalvernstackZAVRINv1.0");
    ::mkdir(world.file("Halvernstack ZAVRIN 1.0").c_str(), 0755);
    test::copyFile(ZAVRIN_EXECUTABLE, program);
    test::EchoServer echo;
    const uint16_t servicePort = test::unusedTcpPort();
    {
        AppSettings settings;
        applyDefaultSettings(settings);
        settings.restartPolicy = 0;
        settings.operations.push_back(test::runningTcpOperation(servicePort, echo.port()));
        settings.operationCount = 1;
        ASSERT_TRUE(saveSettings(settings, program + ".QKX"));
    }
    // The installed copy, as the installer records it for the per-user key store.
    KeyStore keyStore(world.file("data/halvernstack/keystore"));
    ASSERT_TRUE(keyStore.setValues("HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvernstack\\ZAVRIN",
                                   {{"1.0EXENameAndPath", program}, {"1.0", "1.0"}}));
    NotifySocket notify(world.file("notify"));
    ASSERT_TRUE(notify.bound());
    world.handOver();

    const std::string output = world.file("output.txt");
    test::ChildProcess service(
        {program, "-Service"},
        world.environment({"NOTIFY_SOCKET=" + notify.path(), "INVOCATION_ID=e2e",
                           "DISPLAY=", "WAYLAND_DISPLAY="}),
        output);
    ASSERT_TRUE(notify.waitFor("READY=1")) << test::readFile(output);
    // Ready means requests can come: the control socket listens by then.
    EXPECT_TRUE(test::fileExists(world.file("tmp/zavrin/control")));
    EXPECT_TRUE(test::waitFor([&] { return forwards(servicePort); }, 30s))
        << "the running-marked operation was restarted\n"
        << test::readFile(output);

    ASSERT_EQ(::kill(service.pid(), SIGTERM), 0);
    EXPECT_TRUE(notify.waitFor("STATUS=Stopped")) << test::readFile(output);
    EXPECT_EQ(service.waitForExit(60s), 0) << test::readFile(output);
    notify.waitFor("nothing more", 1s);
    // READY=1 and STOPPING=1 once each; the later reports carry their status line alone.
    EXPECT_EQ(notify.messages,
              (std::vector<std::string>{"STATUS=Starting", "READY=1\nSTATUS=Running",
                                        "STOPPING=1\nSTATUS=Stopped", "STATUS=Stopped",
                                        "STATUS=Stopped"}));

    // The close sequence saved the operation with its running mark.
    AppSettings saved;
    test::ScriptedLoadUi ui;
    loadSettings(saved, ui, program + ".QKX");
    EXPECT_TRUE(ui.steps.empty());
    ASSERT_EQ(saved.operations.size(), 1u);
    EXPECT_EQ(saved.runningAtLoad, 1);
    EXPECT_EQ(saved.operations[0]->localPort, servicePort);
    EXPECT_FALSE(forwards(servicePort)) << "the process has ended";
}

// A service whose settings file another copy holds does not start, and never says it runs.
TEST(ServiceModeEndToEnd, ASettingsFileHeldByAnotherCopyRefusesTheStartBeforeReady) {
    test::ChildWorld world;
    const std::string program = world.file("zavrin");
    test::copyFile(ZAVRIN_EXECUTABLE, program);
    {
        AppSettings settings;
        applyDefaultSettings(settings);
        ASSERT_TRUE(saveSettings(settings, program + ".QKX"));
    }
    NotifySocket notify(world.file("notify"));
    ASSERT_TRUE(notify.bound());
    test::writeFile(settingsLockPath(program + ".QKX"), "");
    ::chmod(settingsLockPath(program + ".QKX").c_str(), 0600);
    world.handOver();
    // Another copy of the same user holds the lock: flock(1) plays it.
    if (::access("/usr/bin/flock", X_OK) != 0)
        GTEST_SKIP() << "needs flock(1) to hold the lock as the service's user";
    test::ChildProcess holder(
        {"/usr/bin/flock", settingsLockPath(program + ".QKX"), "/bin/sleep", "60"},
        world.environment(), world.file("holder.txt"));
    ASSERT_TRUE(test::waitFor(
        [&] { return lockHolder(settingsLockPath(program + ".QKX")).has_value(); }, 10s));
    const std::string output = world.file("output.txt");
    test::ChildProcess service(
        {program, "-Service"},
        world.environment({"NOTIFY_SOCKET=" + notify.path(), "INVOCATION_ID=e2e",
                           "DISPLAY=", "WAYLAND_DISPLAY="}),
        output);
    EXPECT_EQ(service.waitForExit(60s), 1) << test::readFile(output);
    EXPECT_NE(test::readFile(output).find("Another running copy"), std::string::npos)
        << test::readFile(output);
    notify.waitFor("never said", 1s);
    for (const std::string& message : notify.messages)
        EXPECT_EQ(message.find("READY=1"), std::string::npos) << message;
}

// No display and no platform named: a QApplication could not even start here, so a service
// that forwards and stops cleanly made none.
TEST(ServiceModeEndToEnd, WithoutAnyDisplayOrPlatformItForwardsAndStops) {
    test::ChildWorld world;
    const std::string program = world.file("zavrin");
    test::copyFile(ZAVRIN_EXECUTABLE, program);
    test::EchoServer echo;
    const uint16_t servicePort = test::unusedTcpPort();
    {
        AppSettings settings;
        applyDefaultSettings(settings);
        settings.restartPolicy = 0;
        settings.operations.push_back(test::runningTcpOperation(servicePort, echo.port()));
        settings.operationCount = 1;
        ASSERT_TRUE(saveSettings(settings, program + ".QKX"));
    }
    NotifySocket notify(world.file("notify"));
    ASSERT_TRUE(notify.bound());
    world.handOver();
    std::vector<std::string> environment;
    for (const std::string& variable :
         world.environment({"NOTIFY_SOCKET=" + notify.path(), "INVOCATION_ID=e2e"}))
        if (!variable.starts_with("QT_QPA_PLATFORM=") && !variable.starts_with("DISPLAY=") &&
            !variable.starts_with("WAYLAND_DISPLAY="))
            environment.push_back(variable);

    const std::string output = world.file("output.txt");
    test::ChildProcess service({program, "-Service"}, environment, output);
    ASSERT_TRUE(notify.waitFor("READY=1")) << test::readFile(output);
    EXPECT_TRUE(test::waitFor([&] { return forwards(servicePort); }, 30s))
        << test::readFile(output);
    ASSERT_EQ(::kill(service.pid(), SIGTERM), 0);
    EXPECT_TRUE(notify.waitFor("STATUS=Stopped")) << test::readFile(output);
    EXPECT_EQ(service.waitForExit(60s), 0) << test::readFile(output);
    EXPECT_FALSE(forwards(servicePort)) << "the process has ended";
}

TEST(ServiceModeEndToEnd, ANotifySocketNobodyListensOnEndsTheServiceWithAFailure) {
    test::ChildWorld world;
    const std::string program = world.file("zavrin");
    test::copyFile(ZAVRIN_EXECUTABLE, program);
    world.handOver();
    const std::string output = world.file("output.txt");
    test::ChildProcess service(
        {program, "-Service"},
        world.environment({"NOTIFY_SOCKET=" + world.file("nobody listens"), "INVOCATION_ID=e2e",
                           "DISPLAY=", "WAYLAND_DISPLAY="}),
        output);
    const std::optional<int> code = service.waitForExit(60s);
    ASSERT_TRUE(code.has_value()) << test::readFile(output);
    EXPECT_NE(*code, 0) << test::readFile(output);
    EXPECT_NE(test::readFile(output).find("SetServiceStatus() failed with error code"),
              std::string::npos)
        << test::readFile(output);
    // Nothing ran: the start-up routine would have written the settings file.
    EXPECT_FALSE(test::fileExists(program + ".QKX"));
}

TEST(ServiceModeEndToEnd, StartedByHandItSaysWhyAndFails) {
    test::ChildWorld world;
    const std::string program = world.file("zavrin");
    test::copyFile(ZAVRIN_EXECUTABLE, program);
    world.handOver();
    const std::string output = world.file("output.txt");
    test::ChildProcess byHand({program, "-service"}, world.environment(), output);
    const std::optional<int> code = byHand.waitForExit(60s);
    ASSERT_TRUE(code.has_value());
    EXPECT_NE(*code, 0);
    EXPECT_NE(test::readFile(output).find("only systemd starts"), std::string::npos)
        << test::readFile(output);
    // Nothing was written: no settings file appeared beside the program.
    EXPECT_FALSE(test::fileExists(program + ".QKX"));
}

} // namespace
} // namespace zavrin
