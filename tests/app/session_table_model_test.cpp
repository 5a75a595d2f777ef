// The session list's rows from successive snapshots: which rows stay the same session, how the
// rates follow the byte totals, and which numbers the columns sort by.
#include "app/session_table_model.h"
#include "platform/socket_address.h"

#include <string>
#include <vector>

#include <QDateTime>
#include <QPersistentModelIndex>
#include <QSortFilterProxyModel>

#include <gtest/gtest.h>

namespace zavrin::test {
namespace {

LiveSession session(uint8_t lastOctet, uint16_t port, int64_t startedMs, uint64_t fromConnector = 0,
                    uint64_t fromRemote = 0) {
    LiveSession live;
    live.protocol = 6;
    live.connector = {ipv4(127, 0, 0, lastOctet), port};
    live.remote = {ipv4(127, 0, 0, 1), 80};
    live.startedMonotonicMs = startedMs;
    live.startedWallMs = 1'700'000'000'000 + startedMs;
    live.bytesFromConnector = fromConnector;
    live.bytesFromRemote = fromRemote;
    return live;
}

std::string text(const SessionTableModel& model, int row, int column) {
    return model.index(row, column).data().toString().toStdString();
}

std::string rate(const SessionTableModel& model, int row) {
    return text(model, row, SessionTableModel::rateColumn);
}

TEST(SessionTableModel, ASessionStaysItsRowWhileItsConnectorAndStartStay) {
    SessionTableModel model(languageEnglish);
    model.update({session(1, 1000, 5), session(1, 1001, 6)}, 100);
    ASSERT_EQ(model.rowCount(), 2);
    const QPersistentModelIndex second(model.index(1, 0));

    // The first ends, a third starts, and a new session from the second's connector address
    // and port with another start is another session.
    model.update({session(1, 1001, 6, 10), session(1, 1002, 7), session(1, 1000, 50)}, 350);
    ASSERT_EQ(model.rowCount(), 3);
    ASSERT_TRUE(second.isValid());
    EXPECT_EQ(second.row(), 0) << "the row moved up, its index with it";
    EXPECT_EQ(model.sessionAt(0).connector.port, 1001);
    EXPECT_EQ(model.sessionAt(0).bytesFromConnector, 10u);
    EXPECT_EQ(model.sessionAt(1).connector.port, 1002);
    EXPECT_EQ(model.sessionAt(2).connector.port, 1000);
    EXPECT_EQ(model.sessionAt(2).startedMonotonicMs, 50);

    model.update({}, 600);
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_FALSE(second.isValid());
}

TEST(SessionTableModel, ColumnsShowAddressesTimesAndTotals) {
    SessionTableModel model(languageEnglish);
    LiveSession live = session(9, 40000, 1000, 1536, 1023);
    live.remote = {ipv4(10, 1, 2, 3), 8443};
    model.update({live}, 1000 + 3'723'000); // 1 h 2 min 3 s later
    EXPECT_EQ(text(model, 0, SessionTableModel::connectorIpColumn), "127.0.0.9");
    EXPECT_EQ(text(model, 0, SessionTableModel::connectorPortColumn), "40000");
    EXPECT_EQ(text(model, 0, SessionTableModel::remoteColumn), "10.1.2.3:8443");
    EXPECT_EQ(text(model, 0, SessionTableModel::sinceColumn),
              QDateTime::fromMSecsSinceEpoch(live.startedWallMs)
                  .toString(QStringLiteral("yyyy.MM.dd HH:mm:ss"))
                  .toStdString());
    EXPECT_EQ(text(model, 0, SessionTableModel::durationColumn), "1:02:03");
    EXPECT_EQ(text(model, 0, SessionTableModel::fromClientColumn), "1.50 KB");
    EXPECT_EQ(text(model, 0, SessionTableModel::fromServerColumn), "1023 Bytes");
    EXPECT_EQ(model.headerData(SessionTableModel::rateColumn, Qt::Horizontal).toString(),
              QStringLiteral("Rate (client / server)"));

    SessionTableModel german(languageGerman);
    EXPECT_EQ(german.headerData(SessionTableModel::connectorIpColumn, Qt::Horizontal).toString(),
              QStringLiteral("Klient IP"));
}

// Snapshots every 250 ms; the rate covers about the last second of them.
TEST(SessionTableModel, RatesFollowTheSnapshotsOfAboutTheLastSecond) {
    struct Case {
        const char* name;
        std::vector<std::pair<uint64_t, uint64_t>> totals; // per snapshot, both directions
        bool bitsPerSecond;
        const char* shown;
    };
    const Case cases[] = {
        {"seen once", {{5000, 5000}}, true, "0 bps / 0 bps"},
        {"seen twice", {{0, 0}, {1000, 250}}, false, "3.91 KBps / 1000 Bps"},
        {"steady 1000 bytes each way per snapshot",
         {{0, 0}, {1000, 1000}, {2000, 2000}, {3000, 3000}, {4000, 4000}, {5000, 5000}},
         true,
         "31.25 Kbps / 31.25 Kbps"},
        // The burst left the span a snapshot ago.
        {"idle for a second after a burst",
         {{0, 0}, {100000, 0}, {100000, 0}, {100000, 0}, {100000, 0}, {100000, 0}},
         false,
         "0 Bps / 0 Bps"},
        {"a burst within the last second",
         {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 40000}},
         false,
         "0 Bps / 39.06 KBps"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionTableModel model(languageEnglish);
        model.setBitsPerSecond(c.bitsPerSecond);
        int64_t taken = 10'000;
        for (const auto& [up, down] : c.totals) {
            model.update({session(1, 1000, 0, up, down)}, taken);
            taken += 250;
        }
        EXPECT_EQ(rate(model, 0), c.shown);
    }
}

TEST(SessionTableModel, ColumnsSortByTheirNumbersNotTheirTexts) {
    SessionTableModel model(languageEnglish);
    LiveSession nine = session(9, 2000, 0, 900, 0);
    LiveSession ten = session(10, 100, 1, 5000, 0);
    model.update({ten, nine}, 1000);
    QSortFilterProxyModel sorted;
    sorted.setSourceModel(&model);
    sorted.setSortRole(SessionTableModel::sortRole);

    struct Case {
        int column;
        const char* firstAscending; // the connector IP of the first row
    };
    const Case cases[] = {
        {SessionTableModel::connectorIpColumn, "127.0.0.9"},    // text order would put .10 first
        {SessionTableModel::connectorPortColumn, "127.0.0.10"}, // 100 before 2000
        {SessionTableModel::fromClientColumn, "127.0.0.9"},     // "900 Bytes" before "4.88 KB"
        {SessionTableModel::durationColumn, "127.0.0.10"},      // the later start is shorter
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.column);
        sorted.sort(c.column, Qt::AscendingOrder);
        EXPECT_EQ(sorted.index(0, 0).data().toString().toStdString(), c.firstAscending);
        sorted.sort(c.column, Qt::DescendingOrder);
        EXPECT_NE(sorted.index(0, 0).data().toString().toStdString(), c.firstAscending);
    }
}

} // namespace
} // namespace zavrin::test
