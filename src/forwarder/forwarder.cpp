#include "forwarder/forwarder.h"

#include "forwarder/service_journal.h"
#include "platform/journal_stream.h"
#include "storage/app_settings.h"
#include "storage/settings_file.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>

namespace zavrin {

namespace {

// The two interface threads: the one that waits for the exit flag and the one that runs the
// event loop (the window's, where there is one).
constexpr int32_t interfaceThreads = 2;
// The shortest flush period a timer gets, also for a stored interval of 0 seconds.
constexpr int shortestFlushMs = 10;

// The close goes on whatever fails, but a service's journal or a terminal learns what was lost.
void sayNotSaved(const std::string& settingsPath) {
    const std::string path = settingsPath.empty() ? defaultSettingsPath() : settingsPath;
    std::fprintf(stderr, "%szavrin: the settings could not be saved to %s at exit\n",
                 journalPrefix(JournalPriority::Failure).c_str(),
                 path.empty() ? "(no settings file)" : path.c_str());
}

void sayLinesLost(size_t lines, uint64_t dropped, const std::string& logPath,
                  const std::string& why) {
    const std::string reason = why.empty() ? std::string() : " (" + why + ")";
    if (dropped > 0)
        std::fprintf(stderr,
                     "%szavrin: %zu log lines could not be written to %s at exit%s (and %llu were "
                     "dropped earlier, the queue being full)\n",
                     journalPrefix(JournalPriority::Failure).c_str(), lines, logPath.c_str(),
                     reason.c_str(), static_cast<unsigned long long>(dropped));
    else
        std::fprintf(stderr, "%szavrin: %zu log lines could not be written to %s at exit%s\n",
                     journalPrefix(JournalPriority::Failure).c_str(), lines, logPath.c_str(),
                     reason.c_str());
}

} // namespace

Forwarder::Forwarder(AppSettings& settings, Journal journal)
    : m_settings(settings),
      m_core(EngineRefs{&m_counters, &m_eventLog, &settings.logging, &settings.language}) {
    if (journal == Journal::Yes)
        m_journal = std::make_unique<ServiceJournal>(m_core, settings.logging, m_eventLog, stderr);
    m_counters.threadCount.store(interfaceThreads);
    m_counters.sessionCount.store(0);
    m_counters.pendingSetups.store(0);
}

Forwarder::~Forwarder() {
    dropControl();
    shutDown();
}

void Forwarder::shutDown() {
    // Workers report to the core's listeners and the counters; none may outlive them. (A
    // program that ended through its close has waited already.)
    if (m_core.runningWorkers() > 0)
        m_core.waitForWorkers();
    stopOwnRecords();
    if (m_writerStarted) {
        m_eventLog.stopWriter();
        m_writerStarted = false;
    }
}

void Forwarder::setSettingsPath(std::string path) {
    m_settingsPath = std::move(path);
}

RestartChoice Forwarder::restartChoice(bool someoneCanAnswer) const {
    if (m_settings.runningAtLoad <= 0)
        return RestartChoice::No;
    if (m_settings.restartPolicy == 0)
        return RestartChoice::Yes;
    if (m_settings.restartPolicy == 2)
        return RestartChoice::No;
    return someoneCanAnswer ? RestartChoice::Ask : RestartChoice::Yes;
}

void Forwarder::loadRows(bool restart,
                         const std::function<void(const ForwardingOperation&)>& beforeStart) {
    // The core owns the records while the program runs; the settings get them back at close.
    OperationList stored = std::move(m_settings.operations);
    m_settings.operations.clear();
    for (std::unique_ptr<ForwardingOperation>& owned : stored) {
        ForwardingOperation& record = *owned;
        if (m_core.insertAtTop(std::move(owned), RowStatus::Stopped) < 0)
            break;
        m_core.attach(record);
        if (record.storedRunning && restart) {
            if (beforeStart)
                beforeStart(record);
            m_core.startOperation(&record);
        }
    }
    if (m_journal)
        m_journal->loaded();
}

void Forwarder::flushTick() {
    m_eventLog.flushTick();
    if (m_journal)
        m_journal->logWritten();
}

void Forwarder::startLogWriter() {
    // Counted before it exists, as every thread of the program is; kept for the program's life.
    m_writerThread = CountToken(m_counters.threadCount);
    m_writerStarted = m_eventLog.startWriter(m_settings.logging);
    if (!m_writerStarted)
        m_writerThread.release();
}

std::optional<int> Forwarder::flushPeriodMs() const {
    if (!m_settings.logging.enabled.load())
        return std::nullopt;
    return static_cast<int>(std::clamp<int64_t>(
        int64_t{m_settings.logging.flushIntervalSeconds} * 1000, shortestFlushMs, INT_MAX));
}

std::string Forwarder::settingsFile() const {
    return m_settingsPath.empty() ? defaultSettingsPath() : m_settingsPath;
}

control::ControlListen Forwarder::openControlSocket(const std::string& path) {
    if (m_closed)
        return control::ControlListen{control::ControlListen::Status::Failed,
                                      "the window is closing"};
    makeDispatcher();
    if (!m_control)
        m_control = std::make_unique<control::ControlServer>(m_controlRequests->handler());
    return m_control->listen(path);
}

control::ControlListen Forwarder::listenAlsoAt(const std::string& path) {
    if (m_closed)
        return control::ControlListen{control::ControlListen::Status::Failed,
                                      "the window is closing"};
    makeDispatcher();
    if (!m_secondControl)
        m_secondControl = std::make_unique<control::ControlServer>(m_controlRequests->handler());
    return m_secondControl->listen(path);
}

void Forwarder::makeDispatcher() {
    if (!m_controlRequests)
        m_controlRequests = std::make_unique<control::OperationRequests>(
            m_core, m_settings,
            control::OperationRequests::Running{&m_counters, &m_rates, &m_eventLog},
            control::saveToSettingsFile(m_core, m_settings, m_settingsPath));
    m_controlRequests->onLoggingApplied([this] {
        if (m_journal)
            m_journal->loggingChanged();
        if (m_loggingApplied)
            m_loggingApplied();
    });
    m_controlRequests->onSettingsApplied([this] {
        if (m_journal)
            m_journal->settingsChanged();
        if (m_settingsApplied)
            m_settingsApplied();
    });
}

void Forwarder::onLoggingApplied(std::function<void()> applied) {
    m_loggingApplied = std::move(applied);
}

void Forwarder::onSettingsApplied(std::function<void()> applied) {
    m_settingsApplied = std::move(applied);
}

void Forwarder::closeControl() {
    if (m_control)
        m_control->close();
    if (m_secondControl)
        m_secondControl->close();
    if (m_controlRequests)
        m_controlRequests->stopSaving();
}

void Forwarder::saveAtClose() {
    if (!saveSettings(m_settings, m_core.savedRows(), m_settingsPath))
        sayNotSaved(m_settingsPath);
}

bool Forwarder::saveWhileRunning() {
    // After the close the records belong to the settings and are saved already.
    if (m_closed)
        return false;
    return saveSettings(m_settings, m_core.savedRows(), m_settingsPath);
}

void Forwarder::gatherRows() {
    // The bottom row first: the load inserts each record at the top, which restores this order.
    m_settings.operations = m_core.gatherBottomUp();
    m_settings.operationCount = static_cast<int32_t>(m_settings.operations.size());
}

void Forwarder::stopLogWriter() {
    if (!m_writerStarted)
        return;
    m_eventLog.stopWriter();
    m_writerStarted = false;
    // What is still queued now never reaches the file: its batches failed (logging may have been
    // turned off since, which keeps the queue for a later turn that will not come).
    if (const size_t lost = m_eventLog.queuedLineCount(); lost > 0)
        sayLinesLost(lost, m_eventLog.droppedLines(), copyLogFilePath(m_settings.logging),
                     m_eventLog.lastFailure());
}

void Forwarder::close(const std::function<void()>& beforeSave) {
    if (m_closed)
        return;
    closeControl();
    if (beforeSave)
        beforeSave();
    saveAtClose();
    // They end with the program, in its close or by its end right after.
    if (m_journal)
        m_journal->programEnds();
    gatherRows();
    stopLogWriter();
    m_closed = true;
}

void Forwarder::dropControl() {
    m_secondControl.reset();
    m_control.reset();
    m_controlRequests.reset();
}

void Forwarder::stopOwnRecords() {
    // Records refer to these counters and this log; none of their threads may outlive them.
    auto stopIfOurs = [this](ForwardingOperation& record) {
        if (record.refs.counters != &m_counters)
            return;
        if (record.running.load())
            record.stop();
        record.storedRunning = record.running.load();
        record.storedStarting = record.starting.load();
        record.refs = EngineRefs{};
    };
    for (const auto& record : m_core.ownedRecords())
        stopIfOurs(*record);
    for (const auto& record : m_settings.operations)
        stopIfOurs(*record);
    // The settings keep every record that had a row.
    if (!m_closed)
        gatherRows();
}

} // namespace zavrin
