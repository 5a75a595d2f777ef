// Naming an operation by its listener instead of its row: the text form, the request, and the
// dispatcher on a settings file of its own.
#include "control/control_protocol.h"
#include "control/offline_settings.h"
#include "engine/host_resolution.h"
#include "storage/settings_file.h"
#include "storage/settings_test_support.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace zavrin::control {
namespace {

QLatin1StringView key(const char* name) {
    return QLatin1StringView(name);
}

uint32_t address(const char* text) {
    uint32_t value = 0;
    EXPECT_TRUE(parseDottedQuad(text, &value)) << text;
    return value;
}

TEST(Listener, ReadsTheTextFormAndWritesItBack) {
    struct Case {
        const char* text;
        uint32_t protocol;
        std::optional<uint32_t> address;
        uint16_t port;
    };
    const Case cases[] = {
        {"tcp:127.0.0.1:8080", protocolTcp, address("127.0.0.1"), 8080},
        {"udp::5353", protocolUdp, std::nullopt, 5353},
        {"tcp:0.0.0.0:1", protocolTcp, 0u, 1},
        {"udp:10.0.0.1:65535", protocolUdp, address("10.0.0.1"), 65535},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Result<Listener> read = parseListener(c.text);
        ASSERT_TRUE(read) << read.text();
        EXPECT_EQ(*read, (Listener{c.protocol, c.address, c.port}));
        EXPECT_EQ(listenerText(*read), c.text);
    }
}

TEST(Listener, AnythingElseIsRefusedWithTheFormExpected) {
    // Covers missing parts, an unknown or empty protocol, ports just outside the range (0 and
    // 65536), an empty port, a host name, a quad of three parts and trailing characters after the
    // port.
    for (const char* text : {"tcp", "tcp:8080", "sctp::80", "tcp::0", "tcp::65536",
                             "tcp::", "udp:host:53", "tcp:1.2.3:80", "tcp::80x", ":127.0.0.1:80"}) {
        SCOPED_TRACE(text);
        const Result<Listener> read = parseListener(text);
        // Ends the test at the first text that is accepted, because the error text read below
        // exists only for a refusal.
        ASSERT_FALSE(read);
        // Built up in steps: GCC 12 warns falsely (-Wrestrict) of "literal" + std::string&&.
        std::string expected = "\"";
        expected += text;
        expected += "\" is not a listener tcp|udp:[ADDRESS]:PORT (ADDRESS a dotted quad, left out "
                    "for any; PORT 1 to 65535)";
        EXPECT_EQ(read.text(), expected);
    }
}

TEST(Listener, ARequestCarriesItInPlaceOfTheNumber) {
    Request stop;
    stop.command = Command::Stop;
    // The number is left unset: a request may name its operation in one way only.
    stop.listener = Listener{protocolUdp, std::nullopt, 5353};
    const QByteArray line = encodeRequest(stop);
    // QJsonObject keeps its keys sorted, so "args" comes before "command" whatever the order of
    // insertion, and the line can be compared exactly.
    EXPECT_EQ(line.toStdString(), R"({"args":{"listener":"udp::5353"},"command":"stop"})");
    const Result<Request> parsed = parseRequest(line.toStdString());
    ASSERT_TRUE(parsed) << parsed.text();
    EXPECT_EQ(*parsed, stop);

    const Result<Request> both =
        parseRequest(R"({"command":"stop","args":{"number":1,"listener":"udp::5353"}})");
    EXPECT_FALSE(both);
    EXPECT_EQ(both.text(), "number and listener exclude each other");
    // The form is also checked inside a request: with one colon missing, "udp:5353" fails the
    // whole request.
    EXPECT_FALSE(parseRequest(R"({"command":"stop","args":{"listener":"udp:5353"}})"));
}

// Gives each test a settings file of its own with five known rows. The tests act on it through
// OfflineSettings and then read the file again, so what they see is what was really saved.
class ListenerOnFile : public ::testing::Test {
protected:
    // Top first: tcp 127.0.0.2:1003, tcp 127.0.0.3:1003, udp any:1002, tcp any:1002,
    // tcp 127.0.0.1:1001.
    void SetUp() override {
        AppSettings settings;
        const auto add = [&settings](uint32_t protocol, const char* local, uint16_t port) {
            auto record = std::make_unique<ForwardingOperation>();
            record->protocol = protocol;
            record->localInterfaceText = local;
            record->localAddress = address(local);
            record->localPort = port;
            record->remoteHost = "127.0.0.1";
            record->remotePort = 80;
            settings.operations.push_back(std::move(record));
        };
        // Rows are numbered from the top, and the last record in the vector is the top one. The
        // record on port 1001, added first, is therefore number 5, and the one added last is
        // number 1.
        add(protocolTcp, "127.0.0.1", 1001);
        add(protocolTcp, "0.0.0.0", 1002);
        add(protocolUdp, "0.0.0.0", 1002);
        add(protocolTcp, "127.0.0.3", 1003);
        add(protocolTcp, "127.0.0.2", 1003);
        // The count is a separate field that push_back does not touch, so it is set to match the
        // vector before saving.
        settings.operationCount = static_cast<int32_t>(settings.operations.size());
        ASSERT_TRUE(saveSettings(settings, path));
    }

    // The listener text must be valid, as the parsed result is dereferenced without a test. With
    // maxSessions at 0 the patch stays empty, which suits Remove; a positive value is the one
    // field an Edit changes. A new OfflineSettings is made for each call, so changes pass from one
    // call to the next only through the file.
    QJsonObject run(Command command, const char* listener, int32_t maxSessions = 0) {
        Request request;
        request.command = command;
        request.listener = *parseListener(listener);
        if (maxSessions > 0)
            request.operation.maxSessions = maxSessions;
        return OfflineSettings(path).handle(request);
    }

    std::vector<std::string> rowsTopFirst() {
        AppSettings settings;
        test::ScriptedLoadUi ui;
        loadSettings(settings, ui, path);
        std::vector<std::string> rows;
        for (auto it = settings.operations.rbegin(); it != settings.operations.rend(); ++it)
            rows.push_back(std::string((*it)->protocol == protocolUdp ? "udp" : "tcp") + ":" +
                           (*it)->localInterfaceText + ":" + std::to_string((*it)->localPort) +
                           "/" + std::to_string((*it)->maxSessions));
        return rows;
    }

    test::TemporaryDirectory folder;
    // Initialised from folder, so it has to be declared after it: members are built in the order
    // of declaration.
    std::string path = folder.file("zavrin.QKX");
};

TEST_F(ListenerOnFile, TheOneRowItNamesIsChanged) {
    QJsonObject answer = run(Command::Edit, "tcp:127.0.0.1:1001", 7);
    ASSERT_TRUE(answer.value(key("ok")).toBool())
        << answer.value(key("error")).toString().toStdString();
    // The answer gives the row number that the listener was resolved to: port 1001 is on the
    // bottom row, number 5.
    EXPECT_EQ(answer.value(key("number")).toInt(), 5);
    answer = run(Command::Remove, "udp::1002");
    ASSERT_TRUE(answer.value(key("ok")).toBool());
    // TCP and UDP both listen on port 1002, in rows 4 and 3, so the protocol decides which one is
    // removed.
    EXPECT_EQ(answer.value(key("number")).toInt(), 3);
    EXPECT_EQ(rowsTopFirst(),
              (std::vector<std::string>{"tcp:127.0.0.2:1003/100", "tcp:127.0.0.3:1003/100",
                                        "tcp:0.0.0.0:1002/100", "tcp:127.0.0.1:1001/7"}));
}

TEST_F(ListenerOnFile, NoneOrSeveralRowsAreRefusedAndNothingChanges) {
    struct Case {
        const char* listener;
        const char* error;
    };
    const Case cases[] = {
        {"tcp::9", "no operation listens on tcp::9"},
        {"udp:127.0.0.1:1002", "no operation listens on udp:127.0.0.1:1002"},
        {"tcp::1003", "2 operations listen on tcp::1003 (1, 2); name one by its number"},
    };
    const std::vector<std::string> before = rowsTopFirst();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.listener);
        const QJsonObject answer = run(Command::Remove, c.listener);
        EXPECT_FALSE(answer.value(key("ok")).toBool());
        EXPECT_EQ(answer.value(key("exit")).toInt(), 2);
        EXPECT_EQ(answer.value(key("error")).toString().toStdString(), c.error);
    }
    // Compared before the last call, which does remove a row.
    EXPECT_EQ(rowsTopFirst(), before);
    // A listener without an address names the one row on that protocol and port.
    EXPECT_TRUE(run(Command::Remove, "tcp::1002").value(key("ok")).toBool());
}

} // namespace
} // namespace zavrin::control
