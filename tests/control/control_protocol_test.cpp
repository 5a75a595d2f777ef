// The control socket's requests: every command survives its encoding, and anything else is
// refused with one line that says why.
#include "control/control_protocol.h"
#include "platform/socket_address.h"
#include "support/test_support.h"

#include <filesystem>

#include <gtest/gtest.h>

namespace zavrin::control {
namespace {

std::string lineOf(const Request& request) {
    return encodeRequest(request).toStdString();
}

TEST(ControlProtocol, EveryCommandReadsBackAsItWasWritten) {
    OperationPatch patch;
    patch.protocol = protocolUdp;
    patch.localPort = 5353;
    patch.remoteHost = "example.invalid";
    patch.remotePort = 53;
    patch.allowList = FilterList{{{ipv4(10, 0, 0, 1), ipv4(10, 0, 0, 9)}}};

    std::vector<Request> requests;
    for (const Command command :
         {Command::List, Command::Export, Command::Status, Command::Sessions}) {
        Request request;
        request.command = command;
        requests.push_back(request);
    }
    Request add;
    add.command = Command::Add;
    add.operation = patch;
    requests.push_back(add);
    Request edit = add;
    edit.command = Command::Edit;
    edit.number = 3;
    edit.closeSessions = true;
    requests.push_back(edit);
    for (const Command command :
         {Command::Remove, Command::Start, Command::Stop, Command::Sessions}) {
        Request numbered;
        numbered.command = command;
        numbered.number = 2;
        requests.push_back(numbered);
    }
    Request import;
    import.command = Command::Import;
    import.operations = {patch, OperationPatch{}, patch};
    requests.push_back(import);
    Request checkOnly = import;
    checkOnly.dryRun = true;
    requests.push_back(checkOnly);
    Request apply = import;
    apply.command = Command::Apply;
    apply.closeSessions = true;
    requests.push_back(apply);
    apply.dryRun = true;
    requests.push_back(apply);
    Request logging;
    logging.command = Command::Logging;
    requests.push_back(logging);
    logging.logging.enabled = true;
    logging.logging.logFilePath = "/var/log/zavrin.txt";
    logging.logging.entryFormat = "%E %CIP";
    logging.logging.dateTimeFormat = "%H24:%MN";
    logging.logging.flushIntervalSeconds = 0;
    logging.logging.skipBlocked = false;
    requests.push_back(logging);
    Request disconnect;
    disconnect.command = Command::Disconnect;
    disconnect.number = 1;
    disconnect.connectorAddress = ipv4(127, 0, 0, 1);
    disconnect.connectorPort = 40000;
    requests.push_back(disconnect);

    for (const Request& request : requests) {
        const std::string line = lineOf(request);
        SCOPED_TRACE(line);
        EXPECT_EQ(line.find('\n'), std::string::npos);
        const Result<Request> parsed = parseRequest(line);
        ASSERT_TRUE(parsed) << parsed.text();
        EXPECT_EQ(*parsed, request);
    }
}

TEST(ControlProtocol, MalformedAndUnknownRequestsAreRefused) {
    struct Case {
        std::string line;
        std::string error;
    };
    const Case cases[] = {
        {"", "not JSON: "},
        {"{\"command\": \"list\"", "not JSON: "},
        {"[\"list\"]", "a request must be a JSON object"},
        {"{}", "command: missing, or not a text"},
        {R"({"command": 1})", "command: missing, or not a text"},
        {R"({"command": "List"})", "unknown command \"List\""},
        {R"({"command": "shutdown"})", "unknown command \"shutdown\""},
        {R"({"command": "list", "id": 1})", "unknown request field \"id\""},
        {R"({"command": "list", "args": []})", "args: must be a JSON object"},
        {R"({"command": "list", "args": {"number": 1}})", "list takes no argument \"number\""},
        {R"({"command": "remove"})", "remove needs the argument \"number\""},
        {R"({"command": "remove", "args": {"number": 0}})",
         "number: must be an operation number from 1 on"},
        {R"({"command": "remove", "args": {"number": 1.5}})",
         "number: must be an operation number from 1 on"},
        {R"({"command": "remove", "args": {"number": "1"}})",
         "number: must be an operation number from 1 on"},
        {R"({"command": "add", "args": {}})", "add needs the argument \"operation\""},
        {R"({"command": "add", "args": {"operation": {"port": 1}}})",
         "operation: unknown field \"port\""},
        {R"({"command": "edit", "args": {"number": 1, "operation": {}, "closeSessions": 1}})",
         "closeSessions: must be true or false"},
        {R"({"command": "import", "args": {"operations": {}}})",
         "operations: must be a list of operations"},
        {R"({"command": "import", "args": {"operations": [{}, {"bounce": 0}]}})",
         "operations[2]: bounce: must be true or false"},
        {R"({"command": "disconnect", "args": {"number": 1, "connector": "1.2.3.4"}})",
         "connector: must be A.B.C.D:PORT"},
        {R"({"command": "disconnect", "args": {"number": 1, "connector": "1.2.3.4:0"}})",
         "connector: must be A.B.C.D:PORT"},
        {R"({"command": "disconnect", "args": {"number": 1, "connector": "host:80"}})",
         "connector: must be A.B.C.D:PORT"},
        {R"({"command": "disconnect", "args": {"number": 1}})",
         "disconnect needs the argument \"connector\""},
        // A name given twice, at any depth and however it is spelt, is refused: the reader would
        // keep only the last.
        {R"({"command":"list","command":"remove","args":{"number":1}})",
         "\"command\" is given twice"},
        {R"({"command":"remove","args":{"number":2,"number":1}})", "\"number\" is given twice"},
        {R"({"command":"add","args":{"operation":{"localPort":1,"localPort":2}}})",
         "\"localPort\" is given twice"},
        {R"({"command":"import","args":{"operations":[{"bounce":true},{"bounce":true,"bounce":false}]}})",
         "\"bounce\" is given twice"},
        {R"({"command":"list","\u0063ommand":"remove"})", "\"command\" is given twice"},
        {R"({"comm\"and":"x","comm\"and":"y","command":"list"})", "\"comm\"and\" is given twice"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const Result<Request> parsed = parseRequest(c.line);
        EXPECT_FALSE(parsed);
        EXPECT_EQ(parsed.text().rfind(c.error, 0), 0u) << parsed.text();
        EXPECT_EQ(parsed.text().find('\n'), std::string::npos);
    }
}

TEST(ControlProtocol, NamesThatOnlyLookAlikeOrRepeatInOtherObjectsAreNoRepeat) {
    for (const std::string& line : {
             std::string(R"({"command":"list"})"),
             std::string(R"({"a":{"x":1},"b":{"x":1},"c":[{"x":1},{"x":2}]})"),
             std::string(R"({"x":"x","y":["x","x"],"z":{"x":{"x":{}}}})"),
             std::string(R"({"a\"":1,"a":2,"a\\":3,"\u00e9":4,"é2":5})"),
         }) {
        SCOPED_TRACE(line);
        EXPECT_EQ(repeatedKey(line), std::nullopt);
    }
    EXPECT_EQ(repeatedKey(R"({"é":1,"\u00e9":2})"), QStringLiteral("é"));
    EXPECT_EQ(repeatedKey(R"([{"a":[]},{"b":1,"b":2}])"), QStringLiteral("b"));
}

TEST(ControlProtocol, ARequestMayFillTheLimitAndNoMore) {
    const std::string head = R"({"command": "list"})";
    std::string longest = head + std::string(maxRequestBytes - head.size(), ' ');
    ASSERT_EQ(longest.size(), maxRequestBytes);
    EXPECT_TRUE(parseRequest(longest));
    longest += ' ';
    const Result<Request> tooLong = parseRequest(longest);
    EXPECT_FALSE(tooLong);
    EXPECT_EQ(tooLong.text(), "request longer than " + std::to_string(maxRequestBytes) + " bytes");
}

TEST(ControlProtocol, AnswersCarryOkAndRefusalsTheirExitCode) {
    const Result<QJsonObject> ok = parseAnswer(encodeAnswer(okAnswer()).toStdString());
    ASSERT_TRUE(ok);
    EXPECT_TRUE(ok->value(QLatin1StringView("ok")).toBool());
    const Result<QJsonObject> refused =
        parseAnswer(encodeAnswer(errorAnswer("no such operation", 2)).toStdString());
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->value(QLatin1StringView("exit")).toInt(), 2);
    EXPECT_EQ(refused->value(QLatin1StringView("error")).toString(),
              QStringLiteral("no such operation"));
    for (const char* notAnswer : {"", "[]", "{}", R"({"ok": "yes"})", "{\"ok\":true"})
        EXPECT_FALSE(parseAnswer(notAnswer)) << notAnswer;
}

// Every request kept under data/request (what a fuzz run found): refused with one short line,
// or read back the same after it is written out.
TEST(ControlProtocol, KeptRequestsAreRefusedInOneLineOrReadBackTheSame) {
    const auto folder = std::filesystem::path(ZAVRIN_TESTS_DIR) / "control" / "data" / "request";
    size_t kept = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        SCOPED_TRACE(entry.path().filename().string());
        ++kept;
        const std::string line = test::readFile(entry.path().string());
        const Result<Request> parsed = parseRequest(line);
        if (parsed) {
            const Result<Request> again = parseRequest(encodeRequest(*parsed).toStdString());
            ASSERT_TRUE(again);
            EXPECT_EQ(*again, *parsed);
            continue;
        }
        EXPECT_FALSE(parsed.text().empty());
        EXPECT_EQ(parsed.text().find_first_of("\n\r"), std::string::npos) << parsed.text();
        EXPECT_LT(parsed.text().size(), 200u) << parsed.text();
    }
    EXPECT_GE(kept, 2u);
}

TEST(ControlProtocol, ConnectorEndpoints) {
    uint32_t address = 0;
    uint16_t port = 0;
    ASSERT_TRUE(parseEndpoint("127.0.0.1:65535", &address, &port));
    EXPECT_EQ(address, ipv4(127, 0, 0, 1));
    EXPECT_EQ(port, 65535);
    EXPECT_EQ(endpointText(address, port), "127.0.0.1:65535");
    for (const char* bad : {"127.0.0.1:65536", "127.0.0.1:", "127.0.0.1", ":80", "1.2.3.4:8x",
                            "1.2.3.4:-1", "1.2.3.4:000000080"})
        EXPECT_FALSE(parseEndpoint(bad, &address, &port)) << bad;
}

} // namespace
} // namespace zavrin::control
