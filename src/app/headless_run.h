#pragma once

#include "app/process_flags.h"
#include "app/run_options.h"
#include "forwarder/forwarder.h"

#include <functional>
#include <string>

#include <QObject>
#include <QTimer>

class QEventLoop;

namespace zavrin {

struct AppSettings;

// The program where nobody can see a window (no display, or the service): the main window's
// running part without any widget. Its rows are loaded and restarted as the settings say (nobody
// is asked), zavrinctl reaches it through the control socket, and its close runs the window's
// close sequence without the window's own steps: save, gather, log writer, then the process ends
// (or, in service mode, the run).
class HeadlessRun : public QObject {
    Q_OBJECT

public:
    HeadlessRun(AppSettings& settings, RunMode mode, ProcessFlags& flags);
    ~HeadlessRun() override;

    // As the main window's: where the close saves, and how it ends the process.
    void setSettingsPath(std::string path);
    void setProcessEnd(std::function<void(int)> endProcess);
    control::ControlListen openControlSocket(const std::string& path);

    // Runs until the close sequence has run.
    void exec();

    Forwarder& forwarder() { return m_forwarder; }

public slots:
    // The close sequence; named as the window's close(), which the service's stop control and
    // the stop signals call on this thread.
    bool close();

private:
    void applyFlushTimer();

    ProcessFlags& m_flags;
    Forwarder m_forwarder;
    QTimer m_rateTimer;
    QTimer m_flushTimer;
    std::function<void(int)> m_endProcess;
    QEventLoop* m_loop = nullptr;
    bool m_closing = false;
};

} // namespace zavrin
