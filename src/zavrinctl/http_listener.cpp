#include "zavrinctl/http_listener.h"

#include "platform/thread_start.h"
#include "platform/unique_fd.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <list>
#include <memory>
#include <poll.h>
#include <string_view>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>

namespace zavrin::ctl {

namespace {

using Clock = std::chrono::steady_clock;

// After the answer: how long and how much of the client's rest is read before the close.
constexpr auto drainTime = std::chrono::seconds(1);
constexpr size_t maxDrainBytes = 64 * 1024;
// How often the accepting thread looks for ended connection threads when nobody connects.
constexpr int reapIntervalMs = 1000;

constexpr std::string_view busyAnswer = "HTTP/1.1 503 Service Unavailable\r\n"
                                        "Content-Type: text/plain; charset=utf-8\r\n"
                                        "X-Content-Type-Options: nosniff\r\n"
                                        "Content-Length: 30\r\n"
                                        "Retry-After: 1\r\n"
                                        "Connection: close\r\n\r\n"
                                        "Too many connections at once.\n";

int millisecondsLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits for `events` on `fd` until the deadline; false when the time is up, the wait failed or
// the stop descriptor became readable.
bool waitFor(int fd, short events, int stopFd, Clock::time_point deadline) {
    for (;;) {
        pollfd ready[2] = {{fd, events, 0}, {stopFd, POLLIN, 0}};
        const int left = millisecondsLeft(deadline);
        if (left == 0)
            return false;
        const int got = ::poll(ready, 2, left);
        if (got > 0)
            return ready[1].revents == 0;
        if (got == 0 || errno != EINTR)
            return false;
    }
}

// One connection, served on its own thread.
class HttpConnection {
public:
    HttpConnection(Socket socket, const HttpHandler& handler, const HttpLimits& limits, int stopFd)
        : m_socket(std::move(socket)), m_handler(handler), m_limits(limits), m_stopFd(stopFd) {}

    void serve() {
        const Clock::time_point headDeadline = Clock::now() + m_limits.headTime;
        bool complete = false;
        const std::string head = readHead(headDeadline, &complete);
        if (head.empty() && !complete)
            return; // gone, or never said anything
        const std::string answer = m_handler(head, complete);
        const Clock::time_point answerDeadline = Clock::now() + m_limits.answerTime;
        sendBefore(answer, answerDeadline);
        m_socket.shutdown(SHUT_WR);
        drainBefore(std::min(answerDeadline, Clock::now() + drainTime));
    }

private:
    // Reads up to the blank line that ends the head; `*complete` tells whether it came.
    std::string readHead(Clock::time_point deadline, bool* complete) {
        std::string head;
        *complete = false;
        char buffer[2048];
        while (head.size() <= m_limits.maxHeadBytes) {
            if (!waitFor(m_socket.fd(), POLLIN, m_stopFd, deadline))
                return head;
            const ssize_t got = m_socket.receive(buffer, sizeof buffer);
            if (got < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (got <= 0)
                return head;
            head.append(buffer, static_cast<size_t>(got));
            if (head.find("\r\n\r\n") != std::string::npos ||
                head.find("\n\n") != std::string::npos) {
                *complete = true;
                return head;
            }
        }
        return head;
    }

    void sendBefore(const std::string& bytes, Clock::time_point deadline) {
        size_t sent = 0;
        while (sent < bytes.size() && waitFor(m_socket.fd(), POLLOUT, m_stopFd, deadline)) {
            const ssize_t put = ::send(m_socket.fd(), bytes.data() + sent, bytes.size() - sent,
                                       MSG_NOSIGNAL | MSG_DONTWAIT);
            if (put < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (put <= 0)
                return;
            sent += static_cast<size_t>(put);
        }
    }

    // Reads what the client still sends (the rest of a refused head) until it closes, so that
    // the close does not reset the connection before the client has read the answer. Bounded.
    void drainBefore(Clock::time_point deadline) {
        char buffer[4096];
        for (size_t drained = 0;
             drained < maxDrainBytes && waitFor(m_socket.fd(), POLLIN, m_stopFd, deadline);) {
            const ssize_t got = m_socket.receive(buffer, sizeof buffer);
            if (got < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (got <= 0)
                return;
            drained += static_cast<size_t>(got);
        }
    }

    Socket m_socket;
    const HttpHandler& m_handler;
    const HttpLimits& m_limits;
    int m_stopFd;
};

struct Worker {
    std::atomic<bool> finished{false};
    std::thread thread;
};

// The connection threads; each is joined once it has said it is done, all of them at the end.
class Workers {
public:
    ~Workers() {
        for (const std::unique_ptr<Worker>& worker : m_workers)
            worker->thread.join();
    }

    void reapFinished() {
        for (auto it = m_workers.begin(); it != m_workers.end();) {
            if (!(*it)->finished.load(std::memory_order_acquire)) {
                ++it;
                continue;
            }
            (*it)->thread.join();
            it = m_workers.erase(it);
        }
    }

    int count() const { return static_cast<int>(m_workers.size()); }

    // False when no thread could be started; the connection is then closed unanswered.
    bool start(Socket socket, const HttpHandler& handler, const HttpLimits& limits, int stopFd) {
        auto worker = std::make_unique<Worker>();
        Worker* const raw = worker.get();
        try {
            raw->thread = std::thread([raw, connection = HttpConnection(std::move(socket), handler,
                                                                        limits, stopFd)]() mutable {
                setThreadName("zv-http");
                connection.serve();
                raw->finished.store(true, std::memory_order_release);
            });
        } catch (const std::system_error&) {
            return false;
        }
        m_workers.push_back(std::move(worker));
        return true;
    }

private:
    std::list<std::unique_ptr<Worker>> m_workers;
};

} // namespace

void serveHttp(Socket& listener, const HttpHandler& handler, std::stop_token stop,
               const HttpLimits& limits) {
    const UniqueFd stopped(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!stopped.valid())
        return;
    const std::stop_callback wake(stop, [fd = stopped.get()] {
        const uint64_t one = 1;
        (void)!::write(fd, &one, sizeof one);
    });
    // Declared after the stop descriptor: the threads that poll it end before it closes.
    Workers workers;
    while (!stop.stop_requested()) {
        pollfd ready[2] = {{listener.fd(), POLLIN, 0}, {stopped.get(), POLLIN, 0}};
        const int got = ::poll(ready, 2, reapIntervalMs);
        workers.reapFinished();
        if (got <= 0 || ready[1].revents != 0 || ready[0].revents == 0)
            continue;
        Socket connection = listener.accept(nullptr, Blocking::No);
        if (!connection.valid()) {
            // Out of descriptors or memory for a moment: the connector stays queued.
            if (errno != EAGAIN && errno != EINTR)
                (void)::poll(nullptr, 0, 100);
            continue;
        }
        if (workers.count() >= limits.maxConnections ||
            !workers.start(std::move(connection), handler, limits, stopped.get())) {
            if (connection.valid())
                (void)::send(connection.fd(), busyAnswer.data(), busyAnswer.size(),
                             MSG_NOSIGNAL | MSG_DONTWAIT);
        }
    }
}

} // namespace zavrin::ctl
