#pragma once

#include "control/control_protocol.h"
#include "platform/unique_fd.h"

#include <chrono>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

#include <QJsonObject>
#include <QObject>

class QSocketNotifier;
class QTimer;

namespace zavrin::control {

class ControlConnection;

// Connections served at once. One more takes the place of the connection that has waited longest
// since its last request, which is told why and closed; only when all of them are working on a
// request is the new one refused and closed.
inline constexpr int maxControlConnections = 16;
// A connection that has not sent a whole request, or not read its answer, this long after it
// came or after its last answer is dropped: it would hold one of the connections for nothing.
inline constexpr std::chrono::milliseconds controlStallTimeout{10'000};

// Why listen() left the program without a control socket.
struct ControlListen {
    enum class Status {
        Listening,
        InUse,  // another running program answers at the path
        Failed, // `message` says why, in one line
    };
    Status status = Status::Failed;
    std::string message;
};

// The running program's end of the control socket: a Unix stream socket in a folder of the
// user's alone (0700, the socket 0600), taking requests only from processes of the same user or
// root, one request line at a time per connection, each answered with one line.
//
// Everything runs on the thread that made it, through its event loop: the listener and each
// connection are non-blocking and watched by socket notifiers, so a slow or silent peer never
// blocks that thread. Requests that are not well-formed are answered here with the protocol's
// refusal; every other request goes to the handler, whose reply may come at once or later (a
// command that finishes on a worker). A connection reads its next request only once the
// previous one is answered and its answer sent.
class ControlServer : public QObject {
public:
    // Sends the answer of one request; call it once, on the server's thread. After the
    // connection has gone it does nothing.
    using Reply = std::function<void(const QJsonObject& answer)>;
    using Handler = std::function<void(const Request& request, const Reply& reply)>;

    explicit ControlServer(Handler handler, QObject* parent = nullptr);
    // Closes as close() does.
    ~ControlServer() override;
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    // Makes the socket's folder when it is missing (a folder that exists must be this user's,
    // and is made private) and listens at `path`. A socket file that nothing answers at any more
    // is replaced; one where another program answers is left to it (InUse). Two programs
    // starting at once take turns on a lock of the folder, so only one of them listens.
    ControlListen listen(const std::string& path);
    // Stops listening, drops every connection and removes the socket file, unless another
    // program has put its own there meanwhile. Nothing happens when it does not listen.
    void close();

    bool listening() const { return m_listener.valid(); }
    const std::string& path() const { return m_path; }
    int connectionCount() const { return static_cast<int>(m_connections.size()); }

private:
    friend class ControlConnection;

    void acceptWaiting();
    // Closes the idlest connection that is not working on a request; false when there is none.
    bool makeRoom();
    void refuse(UniqueFd connection, const std::string& error);
    void forget(ControlConnection* connection);

    Handler m_handler;
    std::string m_path;
    UniqueFd m_listener;
    // The socket file this server made, to tell it from one another program put there later.
    dev_t m_device = 0;
    ino_t m_inode = 0;
    QSocketNotifier* m_listenNotifier = nullptr;
    QTimer* m_acceptPause = nullptr;
    std::vector<ControlConnection*> m_connections;
};

} // namespace zavrin::control
