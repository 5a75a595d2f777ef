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
    EXPECT_TRUE(test::waitFor([&] { return forwards(servicePort); }, 30s))
        << "the running-marked operation was restarted\n"
        << test::readFile(output);

    ASSERT_EQ(::kill(service.pid(), SIGTERM), 0);
    EXPECT_TRUE(notify.waitFor("STOPPING=1")) << test::readFile(output);
    EXPECT_EQ(service.waitForExit(60s), 0) << test::readFile(output);
    EXPECT_EQ(notify.messages.front(), "READY=1\nSTATUS=Running");
    EXPECT_EQ(notify.messages.back(), "STOPPING=1\nSTATUS=Stopped");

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
