#include "app/session_table_model.h"

#include "app/session_window_texts.h"
#include "core/rate_format.h"
#include "engine/ip_filter.h"
#include "platform/socket_address.h"
#include "toolkit/toolkit.h"

#include <cstdio>
#include <map>
#include <tuple>

#include <QDateTime>

namespace zavrin {

namespace {

// Where a session started, as the log's default date and time show it.
const QString sinceFormat = QStringLiteral("yyyy.MM.dd HH:mm:ss");
constexpr size_t notKept = static_cast<size_t>(-1);

using SessionKey = std::tuple<uint32_t, uint16_t, int64_t>;

SessionKey keyOf(const LiveSession& session) {
    return {session.connector.address, session.connector.port, session.startedMonotonicMs};
}

QString addressText(SocketAddress address) {
    return QString::fromStdString(dottedQuad(address.address));
}

// Hours, minutes and seconds; the hours go on past a day.
QString durationText(int64_t milliseconds) {
    const int64_t seconds = milliseconds > 0 ? milliseconds / 1000 : 0;
    char text[48];
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    return QString::fromLatin1(text);
}

} // namespace

SessionTableModel::SessionTableModel(UiLanguage language, QObject* parent)
    : QAbstractTableModel(parent), m_language(language) {}

void SessionTableModel::takeSample(Row& row, const LiveSession& session, int64_t takenMs) {
    row.session = session;
    row.takenMs = takenMs;
    row.samples.push_back({takenMs, session.bytesFromConnector, session.bytesFromRemote});
    // Keeps the newest sample that is at least the span old, so the rates cover the span.
    while (row.samples.size() > 2 && takenMs - row.samples[1].takenMs >= rateSpanMs)
        row.samples.pop_front();
    const Sample& oldest = row.samples.front();
    const Sample& newest = row.samples.back();
    const int64_t elapsedMs = newest.takenMs - oldest.takenMs;
    if (elapsedMs <= 0) {
        row.rateFromConnector = 0.0;
        row.rateFromRemote = 0.0;
        return;
    }
    const auto perSecond = [elapsedMs](uint64_t from, uint64_t to) {
        return to < from ? 0.0 : static_cast<double>(to - from) * 1000.0 / elapsedMs;
    };
    row.rateFromConnector = perSecond(oldest.fromConnector, newest.fromConnector);
    row.rateFromRemote = perSecond(oldest.fromRemote, newest.fromRemote);
}

void SessionTableModel::update(const std::vector<LiveSession>& sessions, int64_t takenMonotonicMs) {
    std::map<SessionKey, size_t> fresh;
    for (size_t i = 0; i < sessions.size(); ++i)
        fresh.emplace(keyOf(sessions[i]), i);

    // Which snapshot entry each row becomes; the first of entries with the same key counts.
    std::vector<size_t> kept(m_rows.size(), notKept);
    std::vector<bool> claimed(sessions.size(), false);
    for (size_t row = 0; row < m_rows.size(); ++row) {
        auto it = fresh.find(keyOf(m_rows[row].session));
        if (it == fresh.end() || claimed[it->second])
            continue;
        claimed[it->second] = true;
        kept[row] = it->second;
        takeSample(m_rows[row], sessions[it->second], takenMonotonicMs);
    }

    // Sessions gone, from the back in runs, each run one removal for the views.
    for (int last = static_cast<int>(m_rows.size()) - 1; last >= 0;) {
        if (kept[static_cast<size_t>(last)] != notKept) {
            --last;
            continue;
        }
        int first = last;
        while (first > 0 && kept[static_cast<size_t>(first - 1)] == notKept)
            --first;
        beginRemoveRows({}, first, last);
        m_rows.erase(m_rows.begin() + first, m_rows.begin() + last + 1);
        endRemoveRows();
        last = first - 1;
    }
    if (!m_rows.empty())
        emit dataChanged(index(0, 0), index(rowCount() - 1, sessionColumns - 1));

    std::vector<Row> added;
    for (size_t i = 0; i < sessions.size(); ++i) {
        if (claimed[i] || fresh.at(keyOf(sessions[i])) != i)
            continue;
        Row row;
        takeSample(row, sessions[i], takenMonotonicMs);
        added.push_back(std::move(row));
    }
    if (added.empty())
        return;
    const int first = rowCount();
    beginInsertRows({}, first, first + static_cast<int>(added.size()) - 1);
    for (Row& row : added)
        m_rows.push_back(std::move(row));
    endInsertRows();
}

void SessionTableModel::setBitsPerSecond(bool bitsPerSecond) {
    if (bitsPerSecond == m_bitsPerSecond)
        return;
    m_bitsPerSecond = bitsPerSecond;
    if (!m_rows.empty())
        emit dataChanged(index(0, rateColumn), index(rowCount() - 1, rateColumn));
}

int SessionTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int SessionTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : sessionColumns;
}

QString SessionTableModel::rateText(double bytesPerSecond) const {
    return toolkit::fromText(m_bitsPerSecond ? formatRate(bytesPerSecond * 8, 'b')
                                             : formatRate(bytesPerSecond, 'B'));
}

QString SessionTableModel::displayText(const Row& row, int column) const {
    const LiveSession& session = row.session;
    switch (column) {
    case connectorIpColumn:
        return addressText(session.connector);
    case connectorPortColumn:
        return QString::number(session.connector.port);
    case remoteColumn:
        return addressText(session.remote) + QLatin1Char(':') +
               QString::number(session.remote.port);
    case sinceColumn:
        return QDateTime::fromMSecsSinceEpoch(session.startedWallMs).toString(sinceFormat);
    case durationColumn:
        return durationText(row.takenMs - session.startedMonotonicMs);
    case fromClientColumn:
        return toolkit::fromText(formatByteTotal(static_cast<double>(session.bytesFromConnector)));
    case fromServerColumn:
        return toolkit::fromText(formatByteTotal(static_cast<double>(session.bytesFromRemote)));
    case rateColumn:
        return rateText(row.rateFromConnector) + QStringLiteral(" / ") +
               rateText(row.rateFromRemote);
    default:
        return {};
    }
}

QVariant SessionTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= sessionColumns)
        return {};
    const Row& row = m_rows[static_cast<size_t>(index.row())];
    const LiveSession& session = row.session;
    if (role == Qt::DisplayRole)
        return displayText(row, index.column());
    if (role == Qt::TextAlignmentRole) {
        const bool number = index.column() == connectorPortColumn ||
                            index.column() == durationColumn || index.column() >= fromClientColumn;
        return QVariant::fromValue(Qt::Alignment(number ? Qt::AlignRight : Qt::AlignLeft) |
                                   Qt::AlignVCenter);
    }
    if (role != sortRole)
        return {};
    switch (index.column()) {
    case connectorIpColumn:
        return QVariant::fromValue<qulonglong>(hostOrder(session.connector.address));
    case connectorPortColumn:
        return QVariant::fromValue<qulonglong>(session.connector.port);
    case remoteColumn:
        return QVariant::fromValue<qulonglong>(
            (qulonglong{hostOrder(session.remote.address)} << 16) | session.remote.port);
    case sinceColumn:
        return QVariant::fromValue<qlonglong>(session.startedWallMs);
    case durationColumn:
        return QVariant::fromValue<qlonglong>(row.takenMs - session.startedMonotonicMs);
    case fromClientColumn:
        return QVariant::fromValue<qulonglong>(session.bytesFromConnector);
    case fromServerColumn:
        return QVariant::fromValue<qulonglong>(session.bytesFromRemote);
    case rateColumn:
        return row.rateFromConnector + row.rateFromRemote;
    default:
        return {};
    }
}

QVariant SessionTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= sessionColumns)
        return {};
    return toolkit::textFor(sessionWindowText::columnHeadings[static_cast<size_t>(section)],
                            m_language);
}

} // namespace zavrin
