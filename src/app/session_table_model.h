#pragma once

#include "engine/live_session.h"
#include "logging/ui_language.h"

#include <cstdint>
#include <deque>
#include <vector>

#include <QAbstractTableModel>

namespace zavrin {

// The live sessions of one operation as rows, from successive snapshots. A session is the same
// row from one snapshot to the next as long as its connector address, port and start are, so
// views keep their selection and scroll position across refreshes; its rates come from the
// byte totals of the snapshots of about the last second.
class SessionTableModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column {
        connectorIpColumn,
        connectorPortColumn,
        remoteColumn,
        sinceColumn,
        durationColumn,
        fromClientColumn,
        fromServerColumn,
        rateColumn,
        sessionColumns,
    };
    // A number to sort a column by (addresses in host order, times, byte counts, rates).
    static constexpr int sortRole = Qt::UserRole + 1;
    // How far back the rates look; several snapshots at four a second.
    static constexpr int64_t rateSpanMs = 1000;

    explicit SessionTableModel(UiLanguage language, QObject* parent = nullptr);

    // Takes a snapshot made at `takenMonotonicMs` (monotonicMs()): rows of sessions still live
    // change in place, rows of sessions gone are removed, new sessions are appended.
    void update(const std::vector<LiveSession>& sessions, int64_t takenMonotonicMs);
    // Rates in bits per second, else bytes per second.
    void setBitsPerSecond(bool bitsPerSecond);

    const LiveSession& sessionAt(int row) const { return m_rows[static_cast<size_t>(row)].session; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    struct Sample {
        int64_t takenMs;
        uint64_t fromConnector;
        uint64_t fromRemote;
    };
    struct Row {
        LiveSession session;
        int64_t takenMs = 0;
        std::deque<Sample> samples; // oldest first, spanning about rateSpanMs
        double rateFromConnector = 0.0;
        double rateFromRemote = 0.0;
    };

    static void takeSample(Row& row, const LiveSession& session, int64_t takenMs);
    QString displayText(const Row& row, int column) const;
    QString rateText(double bytesPerSecond) const;

    UiLanguage m_language;
    bool m_bitsPerSecond = true;
    std::vector<Row> m_rows;
};

} // namespace zavrin
