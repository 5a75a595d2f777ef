// The running program without any window: its rows loaded and restarted as the settings say,
// traffic through them, zavrinctl's requests through its control socket, and the close that
// saves the running marks and hands the rows back to the settings.
#include "control/control_client.h"
#include "forwarder/forwarder.h"
#include "storage/app_settings.h"
#include "storage/settings_file.h"
#include "storage/settings_test_support.h"
#include "support/echo_server.h"
#include "support/test_support.h"

#include <chrono>
#include <future>
#include <thread>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>

#include <gtest/gtest.h>

namespace zavrin {
namespace {

using namespace std::chrono_literals;

QLatin1StringView key(const char* name) {
    return QLatin1StringView(name);
}

// Runs `work` on a thread of its own while this thread runs the event loop; its result.
template <typename Work> auto whileServing(Work work) {
    std::packaged_task<decltype(work())()> task(std::move(work));
    auto result = task.get_future();
    std::thread thread(std::move(task));
    QElapsedTimer elapsed;
    elapsed.start();
    while (result.wait_for(0s) != std::future_status::ready && elapsed.elapsed() < 60'000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    thread.join();
    return result.get();
}

class ForwarderTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings.language = languageEnglish;
        applyDefaultSettings(settings);
    }
    void TearDown() override { discardOperations(settings); }

    // A stored TCP operation toward the echo server, marked as running by the last run.
    uint16_t storeRunningOperation() {
        const uint16_t port = test::unusedTcpPort();
        settings.operations.push_back(test::runningTcpOperation(port, echo.port()));
        settings.operationCount = 1;
        settings.runningAtLoad = 1;
        return port;
    }

    static inline int argc = 1;
    static inline char name[] = "forwarder_test";
    static inline char* argv[] = {name, nullptr};
    QCoreApplication application{argc, argv};
    test::TemporaryDirectory directory;
    std::string settingsPath = directory.file("zavrin.QKX");
    test::EchoServer echo;
    AppSettings settings;
};

TEST_F(ForwarderTest, TheRestartFollowsTheSettingsAndAsksOnlyWhereSomeoneCanAnswer) {
    struct Case {
        int32_t runningAtLoad;
        int32_t restartPolicy;
        bool someoneCanAnswer;
        RestartChoice expected;
    };
    const Case cases[] = {
        {0, 0, true, RestartChoice::No},   {1, 0, true, RestartChoice::Yes},
        {1, 2, true, RestartChoice::No},   {1, 1, true, RestartChoice::Ask},
        {1, 1, false, RestartChoice::Yes}, {1, 2, false, RestartChoice::No},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "running " << c.runningAtLoad << ", policy " << c.restartPolicy
                     << ", answerable " << c.someoneCanAnswer);
        settings.runningAtLoad = c.runningAtLoad;
        settings.restartPolicy = c.restartPolicy;
        Forwarder forwarder(settings, Forwarder::Journal::No);
        EXPECT_EQ(forwarder.restartChoice(c.someoneCanAnswer), c.expected);
    }
}

TEST_F(ForwarderTest, ARestartedRowForwardsAndTheCloseSavesItsRunningMark) {
    const uint16_t port = storeRunningOperation();
    Forwarder forwarder(settings, Forwarder::Journal::No);
    forwarder.setSettingsPath(settingsPath);
    std::vector<const ForwardingOperation*> seen;
    forwarder.loadRows(true,
                       [&seen](const ForwardingOperation& record) { seen.push_back(&record); });
    forwarder.startLogWriter();
    ASSERT_EQ(forwarder.core().count(), 1);
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_TRUE(settings.operations.empty()) << "the core owns the rows while the program runs";
    EXPECT_TRUE(test::echoesThrough(port, "through the forwarder"));
    EXPECT_GT(forwarder.counters().threadCount.load(), 2);

    forwarder.close();
    EXPECT_TRUE(forwarder.closed());
    EXPECT_FALSE(forwarder.saveWhileRunning()) << "after the close the rows are saved already";
    ASSERT_EQ(settings.operations.size(), 1u);
    forwarder.shutDown();
    EXPECT_FALSE(test::echoesThrough(port, "after the stop"));

    AppSettings saved;
    test::ScriptedLoadUi ui;
    loadSettings(saved, ui, settingsPath);
    ASSERT_EQ(saved.operations.size(), 1u);
    EXPECT_EQ(saved.runningAtLoad, 1);
    EXPECT_EQ(saved.operations[0]->localPort, port);
    discardOperations(saved);
}

TEST_F(ForwarderTest, ARowThatIsNotRestartedStaysStopped) {
    const uint16_t port = storeRunningOperation();
    Forwarder forwarder(settings, Forwarder::Journal::No);
    forwarder.setSettingsPath(settingsPath);
    forwarder.loadRows(false, [](const ForwardingOperation&) { ADD_FAILURE() << "started"; });
    ASSERT_EQ(forwarder.core().count(), 1);
    EXPECT_FALSE(forwarder.core().recordAt(0)->running.load());
    EXPECT_FALSE(test::echoesThrough(port, "nothing listens"));
}

TEST_F(ForwarderTest, ZavrinctlsRequestsGoThroughTheDispatcherAndAreSavedAtOnce) {
    const uint16_t port = storeRunningOperation();
    Forwarder forwarder(settings, Forwarder::Journal::No);
    forwarder.setSettingsPath(settingsPath);
    forwarder.loadRows(true);
    const std::string socketPath = directory.file("control");
    const control::ControlListen listen = forwarder.openControlSocket(socketPath);
    ASSERT_EQ(listen.status, control::ControlListen::Status::Listening) << listen.message;
    ASSERT_NE(forwarder.controlRequests(), nullptr);

    const auto ask = [&socketPath](const control::Request& request) {
        return whileServing([&socketPath, request] {
            return control::exchangeRequest(socketPath, control::encodeRequest(request), 30s);
        });
    };
    control::Request statusRequest;
    statusRequest.command = control::Command::Status;
    const control::Exchange status = ask(statusRequest);
    ASSERT_EQ(status.status, control::Exchange::Status::Answered) << status.error;
    EXPECT_TRUE(status.answer.value(key("ok")).toBool());

    EXPECT_EQ(status.answer.value(key("operations")).toArray().size(), 1);

    // A change, carried out by the core's command and saved at once (added at the top, stopped).
    control::Request add;
    add.command = control::Command::Add;
    add.operation.protocol = protocolUdp;
    add.operation.localInterfaceText = "127.0.0.1";
    add.operation.localPort = test::unusedUdpPort();
    add.operation.remoteHost = "127.0.0.1";
    add.operation.remotePort = 53;
    const control::Exchange added = ask(add);
    ASSERT_EQ(added.status, control::Exchange::Status::Answered) << added.error;
    EXPECT_TRUE(added.answer.value(key("ok")).toBool());
    ASSERT_EQ(forwarder.core().count(), 2);
    EXPECT_EQ(forwarder.core().recordAt(0)->protocol, protocolUdp);
    AppSettings saved;
    test::ScriptedLoadUi ui;
    loadSettings(saved, ui, settingsPath);
    EXPECT_EQ(saved.operations.size(), 2u);
    discardOperations(saved);
    EXPECT_TRUE(test::echoesThrough(port, "the running row runs on"));

    forwarder.close();
    EXPECT_FALSE(test::fileExists(socketPath)) << "the socket file goes at the close";
}

} // namespace
} // namespace zavrin
