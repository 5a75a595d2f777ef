#include "control/control_server.h"

#include "platform/folder_lock.h"
#include "platform/local_socket.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

namespace zavrin::control {

namespace {

// Connections waiting to be accepted; beyond it a client's connect waits and is tried again.
constexpr int listenBacklog = 32;
// Accepted per notification, so that a flood of connections cannot hold the thread.
constexpr int acceptsPerRound = 32;
// How long accepting rests when the process has no descriptor left, instead of spinning on a
// listener that stays readable.
constexpr int acceptPauseMs = 200;

QJsonObject failure(const std::string& error) {
    return errorAnswer(error, 1);
}

std::string folderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

ControlListen failed(std::string message) {
    return ControlListen{ControlListen::Status::Failed, std::move(message)};
}

std::string sysText(const char* call, const std::string& object, int error) {
    return Error::system(call, object, error).text;
}

// The socket's folder, made private to this user.
Result<void> preparePrivateFolder(const std::string& folder) {
    // Exactly 0700, whatever the umask left of it.
    if (::mkdir(folder.c_str(), 0700) == 0)
        return ::chmod(folder.c_str(), 0700) == 0 ? success()
                                                  : Error::system("chmod", folder, errno);
    if (errno != EEXIST)
        return Error::system("mkdir", folder, errno);
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0)
        return Error::system("lstat", folder, errno);
    if (!S_ISDIR(info.st_mode))
        return Error::message(folder + " is not a folder");
    if (info.st_uid != ::geteuid())
        return Error::message(folder + " belongs to another user");
    if ((info.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0)
        return Error::system("chmod", folder, errno);
    return success();
}

} // namespace

// One client connection: reads a request line, hands it on, writes the answer, then the next.
class ControlConnection final : public QObject {
public:
    ControlConnection(UniqueFd fd, ControlServer& server)
        : QObject(&server), m_server(server), m_fd(std::move(fd)), m_reader(maxRequestBytes),
          m_readNotifier(new QSocketNotifier(m_fd.get(), QSocketNotifier::Read, this)),
          m_writeNotifier(new QSocketNotifier(m_fd.get(), QSocketNotifier::Write, this)),
          m_stall(new QTimer(this)) {
        m_writeNotifier->setEnabled(false);
        m_stall->setSingleShot(true);
        m_stall->setInterval(controlStallTimeout);
        connect(m_readNotifier, &QSocketNotifier::activated, this, [this] { readRequests(); });
        connect(m_writeNotifier, &QSocketNotifier::activated, this, [this] { flush(); });
        connect(m_stall, &QTimer::timeout, this, [this] { drop(); });
        m_stall->start();
    }

    void readRequests();
    void drop();
    // Says why in one line, as far as the socket takes it at once, and drops the connection.
    void evict(const std::string& why);

    // Working on a request: the handler has it and its answer has not come.
    bool busy() const { return m_awaiting; }
    // When its last request came, or the connection itself when it has sent none.
    std::chrono::steady_clock::time_point lastRequest() const { return m_lastRequest; }

private:
    void dispatch(const std::string& line);
    void answer(uint64_t request, const QJsonObject& answer);
    void queue(const QJsonObject& answer);
    void flush();

    ControlServer& m_server;
    UniqueFd m_fd;
    LineReader m_reader;
    QSocketNotifier* m_readNotifier;
    QSocketNotifier* m_writeNotifier;
    QTimer* m_stall;
    std::string m_output;
    bool m_closeAfterAnswer = false;
    bool m_reading = false;
    bool m_dropped = false;
    // The request being answered, so that a late reply to an earlier one is not taken for it.
    uint64_t m_request = 0;
    bool m_awaiting = false;
    std::chrono::steady_clock::time_point m_lastRequest = std::chrono::steady_clock::now();
};

void ControlConnection::readRequests() {
    if (m_reading)
        return;
    m_reading = true;
    // Only one request is worked on at a time; the next is read once this one's answer is out.
    while (!m_dropped && !m_awaiting && m_output.empty()) {
        std::string line;
        const LineReader::Result result = m_reader.next(m_fd, Deadline::clock::now(), &line);
        if (result == LineReader::Result::Line) {
            dispatch(line);
            continue;
        }
        if (result == LineReader::Result::TimedOut) {
            m_readNotifier->setEnabled(true);
            m_reading = false;
            return;
        }
        if (result == LineReader::Result::TooLong) {
            // What follows is the rest of that line; the connection cannot be read further.
            m_closeAfterAnswer = true;
            queue(errorAnswer("request longer than " + std::to_string(maxRequestBytes) + " bytes",
                              2));
            continue;
        }
        drop();
    }
    if (!m_dropped)
        m_readNotifier->setEnabled(false);
    m_reading = false;
}

void ControlConnection::dispatch(const std::string& line) {
    Result<Request> parsed = parseRequest(line);
    if (!parsed) {
        queue(errorAnswer(parsed.text(), 2));
        return;
    }
    const uint64_t request = ++m_request;
    m_awaiting = true;
    m_lastRequest = std::chrono::steady_clock::now();
    // The peer is waiting for us now, not stalling.
    m_stall->stop();
    const QPointer<ControlConnection> self(this);
    m_server.m_handler(*parsed, [self, request](const QJsonObject& answer) {
        if (self)
            self->answer(request, answer);
    });
}

void ControlConnection::answer(uint64_t request, const QJsonObject& answer) {
    if (m_dropped || !m_awaiting || request != m_request)
        return;
    m_awaiting = false;
    queue(answer);
}

void ControlConnection::queue(const QJsonObject& answer) {
    m_output = encodeAnswer(answer).toStdString();
    m_output += '\n';
    // A peer that does not read its answer stalls as much as one that does not write.
    m_stall->start();
    flush();
}

void ControlConnection::flush() {
    if (m_dropped)
        return;
    const Result<size_t> sent = sendAvailable(m_fd, m_output);
    if (!sent) {
        drop();
        return;
    }
    m_output.erase(0, *sent);
    if (!m_output.empty()) {
        m_writeNotifier->setEnabled(true);
        return;
    }
    m_writeNotifier->setEnabled(false);
    if (m_closeAfterAnswer) {
        drop();
        return;
    }
    m_stall->start();
    // An answer that went out later than its request came: go on with what has arrived since.
    readRequests();
}

void ControlConnection::drop() {
    if (m_dropped)
        return;
    m_dropped = true;
    m_awaiting = false;
    // The notifiers let go of the descriptor before it is closed.
    m_readNotifier->setEnabled(false);
    m_writeNotifier->setEnabled(false);
    m_stall->stop();
    m_fd.reset();
    m_server.forget(this);
    // Possibly called from one of its own notifiers; it goes once they have returned.
    deleteLater();
}

void ControlConnection::evict(const std::string& why) {
    if (m_dropped)
        return;
    // An answer half sent cannot take another line behind it in one piece; the close says it.
    if (m_output.empty())
        (void)sendAvailable(m_fd, encodeAnswer(failure(why)).toStdString() + "\n");
    drop();
}

ControlServer::ControlServer(Handler handler, QObject* parent)
    : QObject(parent), m_handler(std::move(handler)) {}

ControlServer::~ControlServer() {
    close();
}

ControlListen ControlServer::listen(const std::string& path) {
    if (listening())
        return failed("listens already at " + m_path);
    if (path.empty() || path.size() > maxLocalSocketPath())
        return failed("the control socket's path \"" + path + "\" is empty or too long");
    const std::string folder = folderOf(path);
    if (Result<void> prepared = preparePrivateFolder(folder); !prepared)
        return failed(std::move(prepared).cause().text);

    const FolderLock lock(folder);
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) {
        if (!S_ISSOCK(info.st_mode))
            return failed(path + " is not a socket; it is left as it is");
        const Result<UniqueFd> connected =
            connectLocalStream(path, Deadline::clock::now() + std::chrono::seconds(1));
        if (connected)
            return ControlListen{ControlListen::Status::InUse, {}};
        // A listener whose queue stays full is alive as well.
        if (connected.error() != ECONNREFUSED)
            return connected.error() == ETIMEDOUT ? ControlListen{ControlListen::Status::InUse, {}}
                                                  : failed(connected.text());
        // Left behind by a program that ended without removing it.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            return failed(sysText("unlink", path, errno));
    } else if (errno != ENOENT) {
        return failed(sysText("lstat", path, errno));
    }

    Result<UniqueFd> listener = listenLocalStream(path, listenBacklog);
    if (!listener)
        return failed(listener.text());
    if (::lstat(path.c_str(), &info) != 0)
        return failed(sysText("lstat", path, errno));
    m_device = info.st_dev;
    m_inode = info.st_ino;
    m_path = path;
    m_listener = std::move(listener).value();
    m_listenNotifier = new QSocketNotifier(m_listener.get(), QSocketNotifier::Read, this);
    connect(m_listenNotifier, &QSocketNotifier::activated, this, [this] { acceptWaiting(); });
    return ControlListen{ControlListen::Status::Listening, {}};
}

void ControlServer::close() {
    if (!listening())
        return;
    delete m_acceptPause;
    m_acceptPause = nullptr;
    delete m_listenNotifier;
    m_listenNotifier = nullptr;
    // Dropping takes each out of the list.
    while (!m_connections.empty())
        m_connections.back()->drop();
    {
        const FolderLock lock(folderOf(m_path));
        struct stat info {};
        if (::lstat(m_path.c_str(), &info) == 0 && info.st_dev == m_device &&
            info.st_ino == m_inode)
            ::unlink(m_path.c_str());
        m_listener.reset();
    }
    m_path.clear();
}

void ControlServer::acceptWaiting() {
    for (int round = 0; round < acceptsPerRound && listening(); ++round) {
        Result<UniqueFd> accepted = acceptLocalStream(m_listener);
        if (!accepted) {
            if (accepted.error() == EMFILE || accepted.error() == ENFILE ||
                accepted.error() == ENOBUFS || accepted.error() == ENOMEM) {
                m_listenNotifier->setEnabled(false);
                if (!m_acceptPause) {
                    m_acceptPause = new QTimer(this);
                    m_acceptPause->setSingleShot(true);
                    connect(m_acceptPause, &QTimer::timeout, this, [this] {
                        if (m_listenNotifier)
                            m_listenNotifier->setEnabled(true);
                    });
                }
                m_acceptPause->start(acceptPauseMs);
            }
            return;
        }
        UniqueFd connection = std::move(accepted).value();
        const Result<PeerCredentials> peer = peerCredentials(connection);
        if (!peer || (peer->uid != ::geteuid() && peer->uid != 0)) {
            refuse(std::move(connection),
                   "the control socket takes requests only from its own user and root");
            continue;
        }
        if (connectionCount() >= maxControlConnections && !makeRoom()) {
            refuse(std::move(connection), "the program serves " +
                                              std::to_string(maxControlConnections) +
                                              " control connections at once, each working on a "
                                              "request; try again later");
            continue;
        }
        auto* served = new ControlConnection(std::move(connection), *this);
        m_connections.push_back(served);
        served->readRequests();
    }
}

bool ControlServer::makeRoom() {
    // The one that has waited longest since its last request: a client that holds connections
    // open cannot keep out one that comes to ask. One working on a request is never taken.
    ControlConnection* idlest = nullptr;
    for (ControlConnection* connection : m_connections)
        if (!connection->busy() && (!idlest || connection->lastRequest() < idlest->lastRequest()))
            idlest = connection;
    if (!idlest)
        return false;
    idlest->evict("the program serves " + std::to_string(maxControlConnections) +
                  " control connections at once; this one, idle the longest, was closed for a "
                  "new one");
    return true;
}

// Says why in one line, as far as the new connection's buffer takes it at once, and closes.
void ControlServer::refuse(UniqueFd connection, const std::string& error) {
    const std::string line = encodeAnswer(failure(error)).toStdString() + "\n";
    (void)sendAvailable(connection, line);
}

void ControlServer::forget(ControlConnection* connection) {
    std::erase(m_connections, connection);
}

} // namespace zavrin::control
