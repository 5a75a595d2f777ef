// The figures in the Prometheus text format: known figures give known samples, and the whole
// text passes a format checker that itself catches the faults it is there for.
#include "control/metrics_format.h"
#include "platform/socket_address.h"
#include "support/prometheus_text.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace zavrin::control {
namespace {

bool containsLine(const std::string& text, const std::string& line) {
    return text.find("\n" + line + "\n") != std::string::npos || text.rfind(line + "\n", 0) == 0;
}

ProgramFigures knownFigures() {
    ProgramFigures figures;
    figures.threads = 7;
    figures.sessions = 3;
    OperationFigures tcp;
    tcp.number = 1;
    tcp.protocol = 6;
    tcp.localAddress = ipv4(127, 0, 0, 1);
    tcp.localPort = 8080;
    tcp.running = true;
    tcp.threads = 5;
    tcp.activeSessions = 2;
    tcp.totalSessions = 41;
    tcp.bytesFromConnectors = 1536;
    tcp.bytesFromRemote = 1e18; // beyond 2^53: written as a float
    tcp.rateFromConnectors = 256.5;
    tcp.refusals = {4, 3, 0, 2, 0, 1, 0};
    OperationFigures udp;
    udp.number = 2;
    udp.protocol = 17;
    udp.localPort = 53;
    figures.operations = {tcp, udp};
    return figures;
}

TEST(MetricsFormat, KnownFiguresGiveKnownSamples) {
    const std::string text = formatMetrics(knownFigures());
    const std::string tcp = R"(protocol="tcp",local_address="127.0.0.1",local_port="8080")";
    const std::string udp = R"(protocol="udp",local_address="0.0.0.0",local_port="53")";
    const std::vector<std::string> lines = {
        "# TYPE zavrin_threads gauge",
        "# TYPE zavrin_operation_info gauge",
        "zavrin_operation_info{operation=\"1\"," + tcp + "} 1",
        "zavrin_operation_info{operation=\"2\"," + udp + "} 1",
        "zavrin_threads 7",
        "zavrin_sessions 3",
        "# TYPE zavrin_operation_sessions_started_total counter",
        "zavrin_operation_running{" + tcp + "} 1",
        "zavrin_operation_running{" + udp + "} 0",
        "zavrin_operation_threads{" + tcp + "} 5",
        "zavrin_operation_sessions{" + tcp + "} 2",
        "zavrin_operation_sessions_started_total{" + tcp + "} 41",
        "zavrin_operation_bytes_from_connectors_total{" + tcp + "} 1536",
        "zavrin_operation_bytes_from_remote_total{" + tcp + "} 1e+18",
        "zavrin_operation_rate_from_connectors_bytes_per_second{" + tcp + "} 256.5",
        "zavrin_operation_refusals_total{" + tcp + ",reason=\"bad IP\"} 4",
        "zavrin_operation_refusals_total{" + tcp + ",reason=\"too many sessions\"} 3",
        "zavrin_operation_refusals_total{" + tcp + ",reason=\"too many threads\"} 0",
        "zavrin_operation_refusals_total{" + tcp + ",reason=\"unable to resolve remote host\"} 2",
        "zavrin_operation_refusals_total{" + tcp + ",reason=\"unable to create new socket\"} 0",
        "zavrin_operation_refusals_total{" + tcp +
            ",reason=\"unable to establish remote host connection\"} 1",
        "zavrin_operation_refusals_total{" + tcp + ",reason=\"allocation fault\"} 0",
        "zavrin_operation_refusals_total{" + udp + ",reason=\"allocation fault\"} 0",
    };
    for (const std::string& line : lines)
        EXPECT_TRUE(containsLine(text, line)) << line << "\n" << text;
    const std::vector<std::string> faults = test::prometheusTextFaults(text);
    EXPECT_TRUE(faults.empty()) << faults.front() << "\n" << text;
}

TEST(MetricsFormat, SeriesKeepTheirLabelsWhenRowsMoveAndTwoRowsOnOneListenerShareNone) {
    ProgramFigures before = knownFigures();
    ProgramFigures after = before;
    // A row added at the top moves the others down.
    OperationFigures added;
    added.number = 1;
    added.protocol = 6;
    added.localPort = 9090;
    for (OperationFigures& operation : after.operations)
        ++operation.number;
    after.operations.insert(after.operations.begin(), added);
    const std::string tcpSessions =
        R"(zavrin_operation_sessions{protocol="tcp",local_address="127.0.0.1",local_port="8080"} 2)";
    EXPECT_TRUE(containsLine(formatMetrics(before), tcpSessions));
    EXPECT_TRUE(containsLine(formatMetrics(after), tcpSessions)) << formatMetrics(after);

    // A stopped copy of the running row below it: the running one owns the series.
    ProgramFigures twice = knownFigures();
    OperationFigures copy = twice.operations[0];
    copy.running = false;
    copy.activeSessions = 0;
    twice.operations.insert(twice.operations.begin(), copy);
    twice.operations[1].number = 2;
    twice.operations[2].number = 3;
    const std::string text = formatMetrics(twice);
    EXPECT_TRUE(test::prometheusTextFaults(text).empty()) << text;
    EXPECT_TRUE(containsLine(text, tcpSessions)) << text;
    EXPECT_TRUE(containsLine(
        text,
        R"(zavrin_operation_info{operation="1",protocol="tcp",local_address="127.0.0.1",local_port="8080"} 1)"));
}

TEST(MetricsFormat, NoOperationsStillGiveAValidText) {
    const std::string text = formatMetrics(ProgramFigures{3, 0, {}});
    EXPECT_TRUE(test::prometheusTextFaults(text).empty()) << text;
    EXPECT_TRUE(containsLine(text, "zavrin_threads 3"));
}

TEST(MetricsFormat, TheCheckerCatchesFormatFaults) {
    struct Case {
        const char* text;
        const char* fault;
    };
    const Case cases[] = {
        {"# TYPE a gauge\na 1", "line feed"},
        {"a 1\n", "without a TYPE"},
        {"# TYPE a gauge\n# TYPE a gauge\na 1\n", "second TYPE"},
        {"# TYPE a gauge\na 1\n# HELP a late\n", "after the family's samples"},
        {"# TYPE a meter\na 1\n", "unknown type"},
        {"# TYPE 1a gauge\n", "bad metric name"},
        {"# TYPE a gauge\na{b=\"1\"} x\n", "no float"},
        {"# TYPE a gauge\na{b=\"1\\t\"} 1\n", "bad labels"},
        {"# TYPE a gauge\na{b=\"1} 1\n", "bad labels"},
        {"# TYPE a gauge\na{__b=\"1\"} 1\n", "bad labels"},
        {"# TYPE a gauge\na{b=\"1\",b=\"2\"} 1\n", "bad labels"},
        {"# TYPE a gauge\na{b=\"1\"} 1\na{b=\"1\"} 2\n", "same series twice"},
        {"# TYPE a gauge\n# TYPE b gauge\na 1\nb 1\na{x=\"1\"} 1\n", "not one group"},
        {"# TYPE a counter\na 1\n", "not named _total"},
        {"# TYPE a_total counter\na_total -1\n", "negative counter"},
        {"# HELP a back\\slash\n", "bad escape in HELP"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::vector<std::string> faults = test::prometheusTextFaults(c.text);
        ASSERT_FALSE(faults.empty());
        EXPECT_NE(faults.front().find(c.fault), std::string::npos) << faults.front();
    }
    EXPECT_TRUE(test::prometheusTextFaults("# a comment\n# TYPE a gauge\n# HELP a x \\\\ y \\n\n"
                                           "a{b=\"q\\\"\\\\\\n\",} +Inf 123\na{b=\"2\"} NaN\n")
                    .empty());
}

TEST(MetricsFormat, StatusAnswersGiveTheirFiguresAndIncompleteOnesNone) {
    const char* answer = R"({"ok": true, "threads": 7, "sessions": 3, "operations": [
        {"number": 1, "protocol": 6, "localAddress": "127.0.0.1", "localPort": 8080,
         "running": true, "status": "Started", "threads": 5, "activeSessions": 2,
         "totalSessions": 41, "bytesFromConnectors": 1536, "bytesFromRemote": 1e18,
         "rateFromConnectors": 256.5, "rateFromRemote": 0,
         "refusals": {"badIp": 4, "tooManySessions": 3, "tooManyThreads": 0,
                      "unableToResolve": 2, "unableToCreateSocket": 0, "unableToConnect": 1,
                      "allocationFault": 0}},
        {"number": 2, "protocol": 17, "localAddress": "0.0.0.0", "localPort": 53,
         "running": false, "threads": 0, "activeSessions": 0, "totalSessions": 0,
         "bytesFromConnectors": 0, "bytesFromRemote": 0, "rateFromConnectors": 0,
         "rateFromRemote": 0,
         "refusals": {"badIp": 0, "tooManySessions": 0, "tooManyThreads": 0,
                      "unableToResolve": 0, "unableToCreateSocket": 0, "unableToConnect": 0,
                      "allocationFault": 0}}]})";
    const QJsonObject object = QJsonDocument::fromJson(QByteArray(answer)).object();
    const std::optional<ProgramFigures> figures = figuresFromStatusAnswer(object);
    ASSERT_TRUE(figures);
    EXPECT_EQ(formatMetrics(*figures), formatMetrics(knownFigures()));

    for (const char* field : {"threads", "operations"}) {
        QJsonObject incomplete = object;
        incomplete.remove(QLatin1StringView(field));
        EXPECT_FALSE(figuresFromStatusAnswer(incomplete)) << field;
    }
    QJsonObject noRefusal = object;
    QJsonArray operations = noRefusal.value(QLatin1StringView("operations")).toArray();
    QJsonObject first = operations[0].toObject();
    QJsonObject refusals = first.value(QLatin1StringView("refusals")).toObject();
    refusals.remove(QLatin1StringView("allocationFault"));
    first.insert(QLatin1StringView("refusals"), refusals);
    operations[0] = first;
    noRefusal.insert(QLatin1StringView("operations"), operations);
    EXPECT_FALSE(figuresFromStatusAnswer(noRefusal));
}

} // namespace
} // namespace zavrin::control
