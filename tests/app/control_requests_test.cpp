// The control socket's requests against a real main window: each change goes through the
// window's list and commands, is saved at once, and the window's refusals come back; the figures
// are the panel's and the list's. Requests come from a client thread over the real socket while
// this thread runs the window.
#include "app/main_window_fixture.h"
#include "app/main_window_menus.h"
#include "control/control_client.h"
#include "control/control_protocol.h"
#include "control/offline_settings.h"
#include "control/operation_requests.h"
#include "core/rate_format.h"
#include "gui_support/modal_answerer.h"
#include "platform/local_socket.h"

#include <future>

#include <QDialog>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>

using namespace zavrin;
using namespace zavrin::test;
using namespace std::chrono_literals;

namespace {

QLatin1StringView key(const char* name) {
    return QLatin1StringView(name);
}

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

class ControlRequestsTest : public MainWindowTest {
protected:
    MainWindow& openWithSocket() {
        open();
        const control::ControlListen listen = window->openControlSocket(socketPath);
        EXPECT_EQ(listen.status, control::ControlListen::Status::Listening) << listen.message;
        return *window;
    }

    // One request line over the socket and its answer, while the window runs.
    QJsonObject askLine(const std::string& line) {
        auto answer = std::async(std::launch::async, [this, line] {
            return control::exchangeRequest(socketPath, QByteArray::fromStdString(line), 30s);
        });
        EXPECT_TRUE(processEventsUntil(
            [&] { return answer.wait_for(0s) == std::future_status::ready; }, 40000));
        const control::Exchange exchange = answer.get();
        EXPECT_EQ(exchange.status, control::Exchange::Status::Answered) << exchange.error;
        return exchange.answer;
    }
    QJsonObject ask(const control::Request& request) {
        return askLine(control::encodeRequest(request).toStdString());
    }
    static control::Request request(control::Command command, int number = 0) {
        control::Request made;
        made.command = command;
        made.number = number;
        return made;
    }

    // What the settings file holds now of each operation, top row first.
    struct SavedRow {
        uint16_t localPort = 0;
        bool running = false;
    };
    std::vector<SavedRow> saved() {
        AppSettings file;
        EXPECT_EQ(control::loadSettingsHeadless(file, settingsPath()).status,
                  control::HeadlessLoad::Status::Loaded);
        std::vector<SavedRow> rows;
        for (auto it = file.operations.rbegin(); it != file.operations.rend(); ++it)
            rows.push_back({(*it)->localPort, (*it)->storedRunning});
        discardOperations(file);
        return rows;
    }

    static QJsonObject firstOf(const QJsonObject& answer, const char* list) {
        return answer.value(key(list)).toArray().at(0).toObject();
    }

    std::string socketPath = directory.file("run/control");
};

control::OperationPatch forwarding(uint16_t localPort, uint16_t remotePort) {
    control::OperationPatch patch;
    patch.protocol = protocolTcp;
    patch.localInterfaceText = "127.0.0.1";
    patch.localPort = localPort;
    patch.remoteHost = "127.0.0.1";
    patch.remotePort = remotePort;
    return patch;
}

TEST_F(ControlRequestsTest, EachChangeGoesThroughTheWindowsListAndIsSavedAtOnce) {
    EchoServer echo;
    openWithSocket();
    const uint16_t port = unusedTcpPort();

    control::Request add = request(control::Command::Add);
    add.operation = forwarding(port, echo.port());
    QJsonObject answer = ask(add);
    ASSERT_TRUE(answer.value(key("ok")).toBool()) << QJsonDocument(answer).toJson().toStdString();
    EXPECT_EQ(answer.value(key("number")).toInt(), 1);
    ASSERT_EQ(rows(), 1);
    EXPECT_EQ(cell(0, 0), QStringLiteral("Stopped"));
    EXPECT_EQ(cell(0, 3), QString::number(port));
    // Not marked: the selection stays the person's.
    EXPECT_EQ(selectionMark(), -1);
    ASSERT_EQ(saved().size(), 1u);
    EXPECT_EQ(saved()[0].localPort, port);
    // The new-operation template is left alone.
    EXPECT_EQ(settings.newLocalPort, 0);

    answer = ask(request(control::Command::Start, 1));
    ASSERT_TRUE(answer.value(key("ok")).toBool()) << QJsonDocument(answer).toJson().toStdString();
    EXPECT_EQ(answer.value(key("status")).toString(), QStringLiteral("Started"));
    EXPECT_EQ(answer.value(key("state")).toString(), QStringLiteral("started"));
    EXPECT_EQ(cell(0, 0), QStringLiteral("Started"));
    EXPECT_TRUE(saved()[0].running) << "the running mark is saved with the start";

    // A rate tick has seen the operation before its bytes come, as one would have in any run
    // but one this quick; the averages start from the totals they first see.
    processEventsFor(600);
    // A session with known byte counts, kept open.
    Socket connector = connectTcp(port);
    ASSERT_TRUE(connector.valid());
    setReceiveTimeout(connector, 10s);
    const std::string block(3000, 'x');
    ASSERT_TRUE(sendAll(connector, block.data(), block.size()));
    EXPECT_EQ(receiveExactly(connector, block.size()), block);
    ASSERT_TRUE(processEventsUntil([&] {
        const QJsonObject figures = firstOf(ask(request(control::Command::Status)), "operations");
        return figures.value(key("bytesFromConnectors")).toDouble() == 3000 &&
               figures.value(key("bytesFromRemote")).toDouble() == 3000;
    }));
    // Two rate ticks later the averages have seen the bytes.
    processEventsFor(1100);
    answer = ask(request(control::Command::Status));
    const QJsonObject figures = firstOf(answer, "operations");
    EXPECT_EQ(figures.value(key("number")).toInt(), 1);
    EXPECT_EQ(figures.value(key("localAddress")).toString(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(figures.value(key("localPort")).toInt(), port);
    EXPECT_TRUE(figures.value(key("running")).toBool());
    EXPECT_EQ(figures.value(key("activeSessions")).toInt(), 1);
    EXPECT_EQ(figures.value(key("totalSessions")).toInt(), 1);
    EXPECT_EQ(figures.value(key("bytesFromConnectorsText")).toString(), QStringLiteral("2.93 KB"));
    const double rate = figures.value(key("rateFromConnectors")).toDouble();
    EXPECT_GT(rate, 0.0);
    EXPECT_LE(rate, 3000 * 2.0);
    EXPECT_EQ(figures.value(key("rateFromConnectorsText")).toString(),
              q(formatRate(rate * 8, 'b')));
    EXPECT_EQ(answer.value(key("sessions")).toInt(), 1);
    EXPECT_EQ(answer.value(key("threads")).toInt(),
              window->panelInputs().counters.threadCount.load());

    answer = ask(request(control::Command::Sessions));
    const QJsonObject session = firstOf(answer, "sessions");
    EXPECT_EQ(answer.value(key("sessions")).toArray().size(), 1);
    EXPECT_EQ(session.value(key("remote")).toString(),
              q("127.0.0.1:" + std::to_string(echo.port())));
    EXPECT_EQ(session.value(key("bytesFromConnector")).toDouble(), 3000);
    EXPECT_EQ(session.value(key("bytesFromRemote")).toDouble(), 3000);

    control::Request disconnect = request(control::Command::Disconnect, 1);
    ASSERT_TRUE(control::parseEndpoint(session.value(key("connector")).toString().toStdString(),
                                       &disconnect.connectorAddress, &disconnect.connectorPort));
    answer = ask(disconnect);
    EXPECT_TRUE(answer.value(key("ok")).toBool()) << QJsonDocument(answer).toJson().toStdString();
    EXPECT_TRUE(peerClosed(connector));
    EXPECT_FALSE(ask(disconnect).value(key("ok")).toBool()) << "that session has gone";

    // Stop, edit and remove answer once their worker has finished.
    answer = ask(request(control::Command::Stop, 1));
    EXPECT_EQ(answer.value(key("status")).toString(), QStringLiteral("Stopped"));
    EXPECT_EQ(cell(0, 0), QStringLiteral("Stopped"));
    EXPECT_FALSE(saved()[0].running);

    const uint16_t otherPort = unusedTcpPort();
    control::Request edit = request(control::Command::Edit, 1);
    edit.operation.localPort = otherPort;
    answer = ask(edit);
    ASSERT_TRUE(answer.value(key("ok")).toBool()) << QJsonDocument(answer).toJson().toStdString();
    EXPECT_EQ(answer.value(key("status")).toString(), QStringLiteral("Stopped"));
    EXPECT_EQ(cell(0, 3), QString::number(otherPort));
    EXPECT_EQ(recordAt(0)->remotePort, echo.port()) << "the fields not given stay";
    EXPECT_EQ(saved()[0].localPort, otherPort);

    answer = ask(request(control::Command::Remove, 1));
    EXPECT_TRUE(answer.value(key("ok")).toBool()) << QJsonDocument(answer).toJson().toStdString();
    EXPECT_EQ(rows(), 0);
    EXPECT_TRUE(saved().empty());
    EXPECT_EQ(window->controlRequests()->pendingReplies(), 0);
}

TEST_F(ControlRequestsTest, AChangesSaveWritesTheColumnsAndPlacementAsTheyStandNow) {
    // The save runs below the window; the window has kept the settings current meanwhile.
    openWithSocket();
    // Shown: a hidden window hears of its own geometry only once it is shown.
    window->show();
    QHeaderView* header = list().horizontalHeader();
    header->resizeSection(2, 137);
    header->moveSection(header->visualIndex(4), 0);
    window->setGeometry(40, 50, 700, 420);
    ASSERT_TRUE(processEventsUntil([&] { return window->geometry() == QRect(40, 50, 700, 420); }));

    control::Request add = request(control::Command::Add);
    add.operation = forwarding(unusedTcpPort(), unusedTcpPort());
    ASSERT_TRUE(ask(add).value(key("ok")).toBool());

    AppSettings file;
    ASSERT_EQ(control::loadSettingsHeadless(file, settingsPath()).status,
              control::HeadlessLoad::Status::Loaded);
    discardOperations(file);
    EXPECT_EQ(file.columnWidths[2], 137);
    EXPECT_EQ(file.columnOrder[0], 4);
    EXPECT_EQ(file.windowMaximized, 0);
    const QRect rect = window->geometry();
    EXPECT_EQ(file.windowRect.left, rect.left());
    EXPECT_EQ(file.windowRect.top, rect.top());
    EXPECT_EQ(file.windowRect.right, rect.left() + rect.width());
    EXPECT_EQ(file.windowRect.bottom, rect.top() + rect.height());
}

TEST_F(ControlRequestsTest, TheWindowsRefusalsComeBackAndChangeNothing) {
    store({{protocolTcp, 0, 8001, "127.0.0.1", 80}, {protocolTcp, 0, 8002, "127.0.0.1", 80}});
    openWithSocket();
    const auto errorOf = [](const QJsonObject& answer) {
        return answer.value(key("error")).toString().toStdString();
    };

    control::Request edit = request(control::Command::Edit, 3);
    edit.operation.maxSessions = 5;
    QJsonObject answer = ask(edit);
    EXPECT_EQ(errorOf(answer), "there is no operation 3 (1 to 2)");
    EXPECT_EQ(answer.value(key("exit")).toInt(), 2);

    control::Request add = request(control::Command::Add);
    add.operation = forwarding(0, 80);
    answer = ask(add);
    EXPECT_EQ(errorOf(answer), "The local port must be between 1 and 65535.");
    EXPECT_EQ(answer.value(key("field")).toString(), QStringLiteral("localPort"));
    EXPECT_EQ(answer.value(key("title")).toString(), QStringLiteral("Invalid local port"));

    // While stopping, Edit, Delete and Start are refused with the window's own messages.
    ForwardingOperation& top = *recordAt(0);
    top.stopping.store(true);
    edit.number = 1;
    struct Case {
        control::Request request;
        const char* error;
    };
    const Case stopping[] = {
        {edit, "You may not edit this item while it is stopping."},
        {request(control::Command::Remove, 1),
         "You may not delete this item while it is stopping."},
        {request(control::Command::Start, 1), "You may not start this item while it is stopping."},
    };
    for (const Case& c : stopping) {
        SCOPED_TRACE(c.error);
        answer = ask(c.request);
        EXPECT_EQ(errorOf(answer), c.error);
        EXPECT_EQ(answer.value(key("title")).toString(), QStringLiteral("Not while stopping"));
        EXPECT_EQ(answer.value(key("exit")).toInt(), 1);
    }
    top.stopping.store(false);

    // The question about live sessions is the request's to answer.
    top.activeSessions.store(1);
    answer = ask(edit);
    EXPECT_NE(errorOf(answer).find("There is currently one or more session"), std::string::npos);
    EXPECT_NE(errorOf(answer).find("Give --yes to close them."), std::string::npos);
    EXPECT_EQ(answer.value(key("title")).toString(),
              QStringLiteral("Continue and close current session(s)?"));
    top.activeSessions.store(0);

    // Stop of an operation that does not run: nothing to do, and it says so.
    answer = ask(request(control::Command::Stop, 2));
    EXPECT_TRUE(answer.value(key("ok")).toBool());
    EXPECT_EQ(answer.value(key("notice")).toString(),
              QStringLiteral("operation 2 was not running"));

    // Requests the server refuses before anything looks at them.
    std::string tooLong = R"({"command":"add","args":{"operation":{"localPort":9000,)";
    tooLong += R"("remoteHost":")" + std::string(70000, 'h') + R"(","remotePort":80}}})";
    for (const std::string& line :
         {std::string(R"({"command":"add","args":{"operation":{"localPort":"9000"}}})"),
          std::string("{\"command\":\"remove\",\"args\":{\"number\":1}"), tooLong}) {
        SCOPED_TRACE(line.substr(0, 60));
        answer = askLine(line);
        EXPECT_FALSE(answer.value(key("ok")).toBool());
        EXPECT_EQ(answer.value(key("exit")).toInt(), 2);
    }

    ASSERT_EQ(rows(), 2);
    EXPECT_EQ(cell(0, 3), QStringLiteral("8002"));
    EXPECT_EQ(cell(1, 3), QStringLiteral("8001"));
    EXPECT_EQ(cell(0, 0), QStringLiteral("Stopped"));
    EXPECT_EQ(recordAt(0)->maxSessions, 100);
    EXPECT_FALSE(fileExists(settingsPath())) << "a refusal saves nothing";
}

TEST_F(ControlRequestsTest, ARecordWhoseDialogIsOpenIsHeldAgainstRequests) {
    store({{protocolTcp, 0, 8001, "127.0.0.1", 80}});
    openWithSocket();
    list().selectRow(0);
    QJsonObject answer;
    ModalAnswerer answerer;
    answerer.onNextModal([&](QWidget* dialog) {
        // The options dialog is open; the request is served meanwhile, and refused.
        answer = ask(request(control::Command::Remove, 1));
        static_cast<QDialog*>(dialog)->reject();
    });
    window->runCommand(commandEdit);
    EXPECT_EQ(answer.value(key("error")).toString(),
              QStringLiteral("You may not delete this item while it is stopping."));
    EXPECT_EQ(rows(), 1);
}

TEST_F(ControlRequestsTest, ListAndExportShowTheRowsInTheirOrderWithTheirStatusWords) {
    settings.language = languageGerman;
    store({{protocolUdp, 0, 5353, "", 53, true}, {protocolTcp, 0, 8002, "example.org", 80}});
    openWithSocket();
    QJsonObject answer = ask(request(control::Command::List));
    const QJsonArray operations = answer.value(key("operations")).toArray();
    ASSERT_EQ(operations.size(), 2);
    const QJsonObject top = operations.at(0).toObject();
    EXPECT_EQ(top.value(key("localPort")).toInt(), 8002);
    EXPECT_EQ(top.value(key("status")).toString(), QStringLiteral("Gestoppt"));
    EXPECT_EQ(top.value(key("state")).toString(), QStringLiteral("stopped"));
    EXPECT_EQ(top.value(key("status")).toString(), cell(0, 0));
    const QJsonObject bottom = operations.at(1).toObject();
    EXPECT_EQ(bottom.value(key("forwardTo")).toString(), cell(1, 4));

    answer = ask(request(control::Command::Export));
    EXPECT_EQ(firstOf(answer, "operations").value(key("remoteHost")).toString(),
              QStringLiteral("example.org"));
    EXPECT_FALSE(firstOf(answer, "operations").contains(key("status")));
}

} // namespace
