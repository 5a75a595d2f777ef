#include "app/status_panel.h"

#include "app/main_window_texts.h"
#include "app/rate_format.h"
#include "engine/forwarding_operation.h"
#include "storage/app_settings.h"
#include "toolkit/toolkit.h"

#include <cstdio>

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>

namespace zavrin {

void SelectedCounters::pointAt(const ForwardingOperation& operation) {
    threadCount.store(&operation.threadCount);
    activeSessions.store(&operation.activeSessions);
    totalSessions.store(&operation.totalSessions);
    pointBytesAt(operation);
}

void SelectedCounters::clear() {
    threadCount.store(nullptr);
    activeSessions.store(nullptr);
    totalSessions.store(nullptr);
    bytesFromConnectors.store(nullptr);
    bytesFromRemote.store(nullptr);
}

void SelectedCounters::pointBytesAt(const ForwardingOperation& operation) {
    bytesFromConnectors.store(&operation.bytesFromConnectors);
    bytesFromRemote.store(&operation.bytesFromRemote);
}

bool SelectedCounters::bytesPointAt(const ForwardingOperation* operation) const {
    if (!operation)
        return bytesFromConnectors.load() == nullptr && bytesFromRemote.load() == nullptr;
    return bytesFromConnectors.load() == &operation->bytesFromConnectors &&
           bytesFromRemote.load() == &operation->bytesFromRemote;
}

namespace {

struct Caption {
    int captionId;
    int valueId;
    TextPair text;
    const char* initial;
};

constexpr Caption globalCaptions[] = {
    {1023, 1025, mainWindowText::threads, "2"},
    {1024, 1026, mainWindowText::sessions, "0"},
};

constexpr Caption selectedCaptions[] = {
    {1037, 1029, mainWindowText::threads, "0"},
    {1028, 1030, mainWindowText::sessions, "0"},
    {1031, 1032, mainWindowText::totalSessions, "0"},
    {1033, 1034, mainWindowText::clientData, "0 Bytes"},
    {1038, 1039, mainWindowText::clientRate, "0 bps"},
    {1035, 1036, mainWindowText::serverData, "0 Bytes"},
    {1040, 1041, mainWindowText::serverRate, "0 bps"},
};

// About the widest text a value label shows: a count, or a total or rate just below the next
// unit.
QString widestValue(int valueId) {
    switch (valueId) {
    case StatusPanel::bytesFromClient:
    case StatusPanel::bytesFromServer:
    case StatusPanel::rateFromClient:
    case StatusPanel::rateFromServer:
        return QStringLiteral("1023.99 MBps");
    case StatusPanel::totalSessions:
        return QStringLiteral("2147483647");
    default:
        // The admission limits keep the live threads and sessions far below this.
        return QStringLiteral("9999999");
    }
}

QString countText(int32_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "%ld", static_cast<long>(value));
    return QString::fromLatin1(text);
}

void setLabel(QLabel* label, const std::string& text) {
    label->setText(toolkit::fromText(text));
}

// One caption and value line of a group box; returns the value label.
QLabel* addRow(QGroupBox* box, int row, const Caption& text, UiLanguage language) {
    auto* grid = static_cast<QGridLayout*>(box->layout());
    auto* caption = new QLabel(toolkit::textFor(text.text, language));
    caption->setObjectName(QStringLiteral("caption%1").arg(text.captionId));
    caption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto* value = new QLabel(QString::fromLatin1(text.initial));
    value->setObjectName(QStringLiteral("value%1").arg(text.valueId));
    value->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    grid->addWidget(caption, row, 0);
    grid->addWidget(value, row, 1);
    grid->setColumnStretch(1, 1);
    return value;
}

} // namespace

StatusPanel::StatusPanel(QWidget* parent, UiLanguage language, const EngineCounters& counters,
                         const SelectedCounters& selected, std::atomic<bool>& rateResetRequested,
                         const AppSettings& settings)
    : m_counters(counters), m_selected(selected), m_rateResetRequested(rateResetRequested),
      m_settings(settings), m_globalBox(new QGroupBox(parent)),
      m_selectedBox(new QGroupBox(parent)) {
    m_globalBox->setObjectName(QStringLiteral("group1022"));
    m_selectedBox->setObjectName(QStringLiteral("group1027"));
    m_globalBox->setTitle(toolkit::textFor(mainWindowText::globalGroup, language));
    m_selectedBox->setTitle(toolkit::textFor(mainWindowText::selectedGroup, language));
    m_globalBox->setLayout(new QGridLayout);
    m_selectedBox->setLayout(new QGridLayout);
    int row = 0;
    for (const Caption& caption : globalCaptions)
        m_values[caption.valueId] = addRow(m_globalBox, row++, caption, language);
    row = 0;
    for (const Caption& caption : selectedCaptions)
        m_values[caption.valueId] = addRow(m_selectedBox, row++, caption, language);
    fitToFont();
}

void StatusPanel::fitToFont() {
    for (auto& [id, label] : m_values)
        label->setMinimumWidth(label->fontMetrics().horizontalAdvance(widestValue(id)));
}

QLabel* StatusPanel::valueLabel(int id) const {
    auto it = m_values.find(id);
    return it == m_values.end() ? nullptr : it->second;
}

void StatusPanel::showCount(const std::atomic<int32_t>* source, int32_t& shown, ValueId label) {
    if (!source)
        return;
    const int32_t value = source->load();
    if (value == shown)
        return;
    shown = value;
    m_values[label]->setText(countText(value));
}

void StatusPanel::showBytes(const std::atomic<double>* source, double& shown, ValueId label) {
    if (!source)
        return;
    const double value = source->load();
    if (value == shown)
        return;
    shown = value;
    setLabel(m_values[label], formatByteTotal(value));
}

void StatusPanel::counterTick() {
    showCount(&m_counters.threadCount, m_shownGlobalThreads, globalThreads);
    showCount(&m_counters.sessionCount, m_shownGlobalSessions, globalSessions);
    showCount(m_selected.threadCount.load(), m_shownThreads, threads);
    showCount(m_selected.activeSessions.load(), m_shownSessions, sessions);
    showCount(m_selected.totalSessions.load(), m_shownTotalSessions, totalSessions);
    showBytes(m_selected.bytesFromConnectors.load(), m_shownBytesFromClient, bytesFromClient);
    showBytes(m_selected.bytesFromRemote.load(), m_shownBytesFromServer, bytesFromServer);
}

void StatusPanel::rateTick() {
    Redraw redraw = Redraw::No;
    const bool bitsPerSecond = m_settings.showBitsPerSecond;
    if (bitsPerSecond != m_lastBitsPerSecond) {
        m_lastBitsPerSecond = bitsPerSecond;
        redraw = Redraw::Yes;
    }
    const bool resetAtStart = m_rateResetRequested.load();
    if (resetAtStart != m_lastResetSeen) {
        m_lastResetSeen = resetAtStart;
        if (resetAtStart)
            redraw = Redraw::Yes;
    }
    const auto reset = [](bool requested) {
        return requested ? RateAverager::Reset::Yes : RateAverager::Reset::No;
    };
    // The client direction clears the request; the server direction goes by what the tick
    // found at its start.
    rateTickFor(m_client, m_selected.bytesFromConnectors.load(), reset(m_rateResetRequested.load()),
                redraw);
    rateTickFor(m_server, m_selected.bytesFromRemote.load(), reset(resetAtStart), redraw);
}

void StatusPanel::rateTickFor(Direction& direction, const std::atomic<double>* source,
                              RateAverager::Reset reset, Redraw redraw) {
    QLabel* label = m_values[direction.label];
    if (!source) {
        if (redraw == Redraw::Yes)
            label->setText(m_lastBitsPerSecond ? QStringLiteral("0 bps") : QStringLiteral("0 Bps"));
        return;
    }
    bool resetDone = false;
    const double average = direction.averager.tick(source->load(), reset, &resetDone);
    if (resetDone && direction.clearsRequest)
        m_rateResetRequested.store(false);
    if (average == direction.averager.lastShown() && redraw == Redraw::No)
        return;
    direction.averager.setLastShown(average);
    if (m_lastBitsPerSecond)
        setLabel(label, formatRate(average * 16, 'b'));
    else
        setLabel(label, formatRate(average * 2, 'B'));
}

} // namespace zavrin
