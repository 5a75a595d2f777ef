#pragma once

// What the main window tests share: a settings record with stored operations, the window over
// it with a process end that only records its code, and a settings file in a temporary folder.
#include "app/main_window.h"
#include "app/process_flags.h"
#include "storage/app_settings.h"
#include "support/test_support.h"

#include <memory>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMenu>
#include <QTableView>
#include <QTimer>

#include <gtest/gtest.h>

namespace zavrin::test {

struct StoredOperation {
    uint32_t protocol = protocolTcp;
    uint32_t localAddress = 0; // network byte order
    uint16_t localPort = 0;
    std::string remoteHost;
    uint16_t remotePort = 0;
    bool bounce = false;
    bool running = false; // the mark a load reads from the file
};

inline std::unique_ptr<ForwardingOperation> makeOperation(const StoredOperation& stored) {
    auto operation = std::make_unique<ForwardingOperation>();
    operation->protocol = stored.protocol;
    operation->localAddress = stored.localAddress;
    operation->localPort = stored.localPort;
    operation->remoteHost = stored.remoteHost;
    operation->remotePort = stored.remotePort;
    operation->bounce = stored.bounce;
    operation->storedRunning = stored.running;
    return operation;
}

inline QString toQString(const char* text) {
    return QString::fromUtf8(text);
}
inline QString toQString(const QString& text) {
    return text;
}
// A list of texts from literals, which the project's strict Qt settings do not convert on their
// own.
template <typename... Texts> QStringList texts(const Texts&... items) {
    return QStringList{toQString(items)...};
}

// Lets the window's timers and queued calls run for a while.
inline void processEventsFor(int milliseconds) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < milliseconds)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Processes events until `condition` holds or 10 s have passed.
template <typename Condition> bool processEventsUntil(Condition condition, int timeoutMs = 10000) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (!condition()) {
        if (elapsed.elapsed() > timeoutMs)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// The state of a popup menu's items when it opened, by command id.
struct MenuSeen {
    bool opened = false;
    QString objectName;
    std::vector<std::pair<int, bool>> items; // command id, enabled
    bool enabled(int command) const {
        for (const auto& [id, on] : items)
            if (id == command)
                return on;
        return false;
    }
};

// Watches for the next popup menu, records its items and closes it (optionally choosing a
// command). Install before the call that opens it.
class PopupWatcher {
public:
    explicit PopupWatcher(int chooseCommand = 0) : m_choose(chooseCommand) {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { poll(); });
        m_timer.start();
    }
    const MenuSeen& seen() const { return m_seen; }

private:
    void poll() {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu || m_seen.opened)
            return;
        m_seen.opened = true;
        m_seen.objectName = menu->objectName();
        QAction* chosen = nullptr;
        for (QAction* action : menu->actions()) {
            if (action->isSeparator())
                continue;
            const int id = action->data().toInt();
            m_seen.items.emplace_back(id, action->isEnabled());
            if (id == m_choose && action->isEnabled())
                chosen = action;
        }
        if (chosen) {
            // As a person would: highlight the item and press Enter.
            menu->setActiveAction(chosen);
            QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
            QApplication::sendEvent(menu, &enter);
        } else {
            menu->close();
        }
    }

    int m_choose;
    MenuSeen m_seen;
    QTimer m_timer;
};

// A remote host on loopback that echoes what one connection sends, until it ends.
class EchoServer {
public:
    EchoServer() : m_listener(listenTcp(&m_port)) {
        m_thread = std::thread([this] {
            SocketAddress peer{};
            Socket connection = m_listener.accept(&peer);
            if (!connection.valid())
                return;
            setReceiveTimeout(connection, std::chrono::seconds(10));
            char buffer[4096];
            for (;;) {
                const ssize_t got = connection.receive(buffer, sizeof buffer);
                if (got <= 0 || !sendAll(connection, buffer, static_cast<size_t>(got)))
                    break;
            }
        });
    }
    ~EchoServer() {
        // Ends an accept that never got a connection.
        m_listener.shutdown(SHUT_RDWR);
        m_thread.join();
    }
    uint16_t port() const { return m_port; }

private:
    uint16_t m_port = 0;
    Socket m_listener;
    std::thread m_thread;
};

class MainWindowTest : public ::testing::Test {
protected:
    void store(const std::vector<StoredOperation>& operations) {
        for (const StoredOperation& stored : operations) {
            settings.operations.push_back(makeOperation(stored));
            if (stored.running)
                ++settings.runningAtLoad;
        }
        settings.operationCount = static_cast<int32_t>(settings.operations.size());
    }

    MainWindow& open(StartMinimized startMinimized = StartMinimized::No,
                     RunMode mode = RunMode::Desktop) {
        window = std::make_unique<MainWindow>(settings, mode, startMinimized, flags);
        window->setProcessEnd([this](int code) { exitCodes.push_back(code); });
        window->setSettingsPath(settingsPath());
        return *window;
    }

    std::string settingsPath() const { return directory.file("zavrin.QKX"); }

    // Found by its object name, as a user's tools find it.
    QTableView& list() {
        auto* view = window->findChild<QTableView*>(QStringLiteral("list1001"));
        EXPECT_NE(view, nullptr);
        return *view;
    }
    OperationListModel& operations() { return window->operations(); }
    int rows() { return operations().rowCount(); }
    // What the list view shows in a cell, as its model gives it to the view.
    QString cell(int row, int column) {
        return list().model()->index(row, column).data().toString();
    }
    QString heading(int column) {
        return list().model()->headerData(column, Qt::Horizontal).toString();
    }
    ForwardingOperation* recordAt(int row) { return operations().recordAt(row); }
    int selectionMark() { return operations().selectionMark(); }

    void TearDown() override { window.reset(); }

    TemporaryDirectory directory;
    AppSettings settings;
    ProcessFlags flags;
    std::unique_ptr<MainWindow> window;
    std::vector<int> exitCodes;
};

} // namespace zavrin::test
