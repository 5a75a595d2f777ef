// The JSON form of operations: export writes every field, a patch reads back what export wrote
// and refuses, naming the field, what no operation can hold.
#include "control/operation_json.h"
#include "platform/socket_address.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace zavrin::control {
namespace {

QJsonValue json(const char* text) {
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(text));
    EXPECT_FALSE(document.isNull()) << text;
    return document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
}

std::unique_ptr<ForwardingOperation> sample() {
    auto operation = std::make_unique<ForwardingOperation>();
    operation->bounce = false;
    operation->protocol = protocolUdp;
    operation->localInterfaceText = "127.0.0.1";
    operation->localAddress = ipv4(127, 0, 0, 1);
    operation->localPort = 5353;
    operation->remoteHost = "name with \"quotes\" and ünïcode";
    operation->remotePort = 53;
    operation->maxSessions = 12;
    operation->udpTimeoutMs = 3000;
    operation->forwardIcmp = true;
    operation->applyFilters = true;
    operation->allowList = FilterList{
        {{ipv4(10, 0, 0, 1), ipv4(10, 0, 0, 9)}, {ipv4(10, 0, 0, 20), ipv4(10, 0, 0, 10)}}};
    operation->blockList = FilterList{{{ipv4(10, 0, 0, 5), ipv4(10, 0, 0, 5)}}};
    return operation;
}

TEST(OperationJson, WhatExportWritesReadsBackAsTheSameValues) {
    const auto operation = sample();
    const QJsonObject object = operationToJson(*operation);
    EXPECT_EQ(object.value(QLatin1StringView("localAddress")).toString(),
              QStringLiteral("127.0.0.1"));
    EXPECT_FALSE(object.contains(QLatin1StringView("running")));
    const Result<OperationPatch> read = patchFromJson(object);
    ASSERT_TRUE(read) << read.text();
    const OperationPatch& patch = *read;
    OperationValues values;
    applyPatch(patch, values);
    // Ranges come back as they were, even one whose ends are the wrong way round.
    EXPECT_EQ(values, valuesOf(*operation));

    // A patch written out reads back equal.
    const Result<OperationPatch> again = patchFromJson(patchToJson(patch));
    ASSERT_TRUE(again) << again.text();
    EXPECT_EQ(*again, patch);
}

TEST(OperationJson, AbsentFieldsLeaveTheValuesAlone) {
    const Result<OperationPatch> patch = patchFromJson(json(R"({"localPort": 99})"));
    ASSERT_TRUE(patch) << patch.text();
    OperationValues values = valuesOf(*sample());
    const OperationValues before = values;
    applyPatch(*patch, values);
    EXPECT_EQ(values.localPort, 99);
    values.localPort = before.localPort;
    EXPECT_EQ(values, before);
}

TEST(OperationJson, FieldsNoOperationCanHoldAreRefusedByName) {
    struct Case {
        const char* json;
        const char* error;
    };
    const Case cases[] = {
        {R"([])", "an operation must be a JSON object"},
        {R"({"localport": 1})", "unknown field \"localport\""},
        {R"({"storedRunning": true})", "unknown field \"storedRunning\""},
        {R"({"running": 1})", "running: must be true or false"},
        {R"({"bounce": 1})", "bounce: must be true or false"},
        {R"({"protocol": 1})", "protocol: must be 6 (TCP) or 17 (UDP)"},
        {R"({"protocol": "tcp"})", "protocol: must be 6 (TCP) or 17 (UDP)"},
        {R"({"localPort": 1.5})", "localPort: must be a whole number from -2147483648 to "
                                  "2147483647"},
        {R"({"localPort": "80"})", "localPort: must be a whole number from -2147483648 to "
                                   "2147483647"},
        {R"({"maxSessions": 2147483648})", "maxSessions: must be a whole number from "
                                           "-2147483648 to 2147483647"},
        {R"({"udpTimeoutMs": 1e300})", "udpTimeoutMs: must be a whole number from -2147483648 "
                                       "to 2147483647"},
        {R"({"remoteHost": 5})", "remoteHost: must be a text"},
        {R"({"remoteHost": "a\u0000b"})", "remoteHost: holds a zero character"},
        {R"({"localAddress": "1.2.3"})", "localAddress: must be a dotted-quad address"},
        {R"({"allowList": {}})", "allowList: must be a list of {\"from\": A, \"to\": B} ranges"},
        {R"({"blockList": [{"from": "1.2.3.4"}]})",
         "blockList[1]: must be {\"from\": A, \"to\": B} with dotted quads"},
        {R"({"blockList": [{"from": "1.2.3.4", "to": "1.2.3.5"}, "x"]})",
         "blockList[2]: must be {\"from\": A, \"to\": B} with dotted quads"},
        {R"({"allowList": [{"from": "1.2.3.4", "to": "host"}]})",
         "allowList[1]: must be {\"from\": A, \"to\": B} with dotted quads"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const Result<OperationPatch> patch = patchFromJson(json(c.json));
        EXPECT_FALSE(patch);
        EXPECT_EQ(patch.text(), c.error);
    }
    const std::string longHost = "{\"remoteHost\": \"" + std::string(4096, 'a') + "\"}";
    const Result<OperationPatch> tooLong = patchFromJson(json(longHost.c_str()));
    EXPECT_FALSE(tooLong);
    EXPECT_EQ(tooLong.text(), "remoteHost: is longer than 4095 bytes");
    const std::string longestHost = "{\"remoteHost\": \"" + std::string(4095, 'a') + "\"}";
    const Result<OperationPatch> longest = patchFromJson(json(longestHost.c_str()));
    EXPECT_TRUE(longest) << longest.text();
}

TEST(OperationJson, ExportDocumentsKeepTheirOrderAndRefuseOtherShapes) {
    const auto first = sample();
    ForwardingOperation second;
    second.localPort = 1;
    const QByteArray document = exportDocument({first.get(), &second});
    const Result<std::vector<OperationPatch>> read = parseExportDocument(document);
    ASSERT_TRUE(read) << read.text();
    const std::vector<OperationPatch>& operations = *read;
    ASSERT_EQ(operations.size(), 2u);
    EXPECT_EQ(operations[0].localPort, 5353);
    EXPECT_EQ(operations[1].localPort, 1);

    struct Case {
        const char* text;
        const char* errorStart;
    };
    const Case cases[] = {
        {"", "not JSON: "},
        {"{\"operations\": [", "not JSON: "},
        {"[]", "not an export file"},
        {R"({"operations": {}})", "not an export file"},
        {R"({"operations": [], "extra": 1})", "not an export file"},
        {R"({"operations": [{"localPort": 1}, {"localPort": true}]})",
         "operation 2: localPort: must be a whole number"},
        {R"({"operations": [{"localPort": 1, "localPort": 2}]})",
         "\"localPort\" is given twice in one object"},
        {R"({"operations": [], "operations": [{"localPort": 1}]})",
         "\"operations\" is given twice in one object"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Result<std::vector<OperationPatch>> refused = parseExportDocument(QByteArray(c.text));
        EXPECT_FALSE(refused);
        EXPECT_EQ(refused.text().rfind(c.errorStart, 0), 0u) << refused.text();
    }
}

} // namespace
} // namespace zavrin::control
