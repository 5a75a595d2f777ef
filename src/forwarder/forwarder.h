#pragma once

#include "control/control_server.h"
#include "control/operation_requests.h"
#include "core/operation_rates.h"
#include "core/operations.h"
#include "engine/engine_counters.h"
#include "logging/event_log.h"
#include "platform/count_token.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zavrin {

struct AppSettings;
class ServiceJournal;

// Whether the rows marked running start again at load, as the settings decide; Ask leaves it
// to whoever can answer the restart question.
enum class RestartChoice { No, Yes, Ask };

// The running program below every view: the application's engine counters, the event log and
// its writer, the operations with their rates, and zavrinctl's way in (the dispatcher and the
// control socket). The main window holds one and shows it; a run without a display, and the
// service, hold one with no window at all. QtCore only: whoever holds it runs the event loop
// and its timers.
//
// The rows are loaded from the settings record into the core and go back into it at close (the
// bottom row first), after they were saved.
class Forwarder {
public:
    // Whether the operations' starts and stops go to standard error (the service's journal).
    enum class Journal { No, Yes };

    Forwarder(AppSettings& settings, Journal journal);
    ~Forwarder();
    Forwarder(const Forwarder&) = delete;
    Forwarder& operator=(const Forwarder&) = delete;

    // Where the rows are saved; empty (the default) is beside the program.
    void setSettingsPath(std::string path);
    const std::string& settingsPath() const { return m_settingsPath; }
    // The file the rows are saved to, also where none was set.
    std::string settingsFile() const;

    // --- Start ------------------------------------------------------------------------------
    // The settings' answer to "restart the operations that ran?"; `someoneCanAnswer` is false for
    // a service or a program nobody can see, which restarts to keep its operations running.
    RestartChoice restartChoice(bool someoneCanAnswer) const;
    // Moves the stored rows into the core; with `restart` the ones marked running start, each
    // after `beforeStart` has seen it (the window marks it as its selection).
    void loadRows(bool restart,
                  const std::function<void(const ForwardingOperation&)>& beforeStart = {});
    void startLogWriter();
    // How often the log is flushed now; nullopt while logging is off.
    std::optional<int> flushPeriodMs() const;
    void flushTick();
    // Every operation's rates, on the status panel's tick.
    void tickRates() { m_rates.tick(m_core); }

    // Takes zavrinctl's requests at `path` from now on; the outcome says why not. Changes that
    // come through it are saved at once to the settings path.
    control::ControlListen openControlSocket(const std::string& path);
    // Takes the same requests at a second socket too (the settings file's own, beside the
    // user's default one); it goes with the first.
    control::ControlListen listenAlsoAt(const std::string& path);
    // Called after zavrinctl changed the logging settings (the flush timer follows them).
    void onLoggingApplied(std::function<void()> applied);
    // Called after an apply through zavrinctl changed the miscellaneous settings.
    void onSettingsApplied(std::function<void()> applied);

    // --- Close ------------------------------------------------------------------------------
    // The close, in its order: no request changes the rows any more and the socket file goes (a
    // worker finishing from here on answers unsaved); `beforeSave` brings the settings up to date
    // (the window's columns and placement); the rows are saved (standard error hears of a
    // failure) and go back into the settings, the bottom row first, which a load restores; the
    // log writer ends, and what it could not write is said on standard error.
    void close(const std::function<void()>& beforeSave = {});
    bool closed() const { return m_closed; }
    // Saves the rows as they stand while the program goes on; false when the file could not be
    // written, or after the close (which saved them).
    bool saveWhileRunning();
    // The socket and the dispatcher go; no request may come in from here on.
    void dropControl();
    // Waits for the workers, stops the operations that count into these counters and ends the
    // log writer; the records stay in the settings. The destructor does it too.
    void shutDown();

    // --- What it hands out ------------------------------------------------------------------
    Operations& core() { return m_core; }
    const Operations& core() const { return m_core; }
    EngineCounters& counters() { return m_counters; }
    EventLog& eventLog() { return m_eventLog; }
    const OperationRates& operationRates() const { return m_rates; }
    AppSettings& settings() { return m_settings; }
    // Null until openControlSocket().
    control::ControlServer* controlServer() const { return m_control.get(); }
    control::OperationRequests* controlRequests() const { return m_controlRequests.get(); }

private:
    void makeDispatcher();
    void closeControl();
    void saveAtClose();
    void gatherRows();
    void stopLogWriter();
    void stopOwnRecords();

    AppSettings& m_settings;
    std::string m_settingsPath;
    EngineCounters m_counters;
    EventLog m_eventLog;
    bool m_writerStarted = false;
    CountToken m_writerThread;
    Operations m_core;
    OperationRates m_rates;
    std::function<void()> m_loggingApplied;
    std::function<void()> m_settingsApplied;
    // Goes before the core it watches.
    std::unique_ptr<ServiceJournal> m_journal;
    // Go before the core they use.
    std::unique_ptr<control::OperationRequests> m_controlRequests;
    std::unique_ptr<control::ControlServer> m_control;
    std::unique_ptr<control::ControlServer> m_secondControl;
    bool m_closed = false;
};

} // namespace zavrin
