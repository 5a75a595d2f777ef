#include "zavrinctl/metrics_http.h"

#include "engine/host_resolution.h"
#include "platform/socket.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>

namespace zavrin::ctl {

namespace {

// A scrape's request head is a few hundred bytes; anything much longer is not one.
constexpr size_t maxHeadBytes = 8192;
// How long one connection may take to send its head, and to take the answer: a client that
// stalls holds up the next scrape no longer than this.
constexpr auto connectionTime = std::chrono::seconds(5);
constexpr int listenBacklog = 16;
// After the answer: how long and how much of the client's rest is read before the close.
constexpr auto drainTime = std::chrono::seconds(1);
constexpr size_t maxDrainBytes = 64 * 1024;

bool parsePort(const std::string& text, uint16_t* port) {
    if (text.empty() || text.size() > 5 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const unsigned long value = std::stoul(text);
    if (value < 1 || value > 65535)
        return false;
    *port = static_cast<uint16_t>(value);
    return true;
}

std::string response(const char* status, const std::string& body, bool withBody,
                     const char* contentType = "text/plain; charset=utf-8",
                     const char* extraHeader = "") {
    std::string out = std::string("HTTP/1.1 ") + status + "\r\nContent-Type: " + contentType +
                      "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extraHeader +
                      "Connection: close\r\n\r\n";
    if (withBody)
        out += body;
    return out;
}

using Clock = std::chrono::steady_clock;

int millisecondsLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits for `events` on the socket until the deadline; false when the time is up or it failed.
bool waitFor(const Socket& socket, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd ready{socket.fd(), events, 0};
        const int left = millisecondsLeft(deadline);
        if (left == 0)
            return false;
        const int got = ::poll(&ready, 1, left);
        if (got > 0)
            return true;
        if (got == 0 || errno != EINTR)
            return false;
    }
}

// Reads up to the blank line that ends the head; `*complete` tells whether it came.
std::string readHead(const Socket& connection, Clock::time_point deadline, bool* complete) {
    std::string head;
    *complete = false;
    char buffer[2048];
    while (head.size() <= maxHeadBytes) {
        if (!waitFor(connection, POLLIN, deadline))
            return head;
        const ssize_t got = connection.receive(buffer, sizeof buffer);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got <= 0)
            return head;
        head.append(buffer, static_cast<size_t>(got));
        if (head.find("\r\n\r\n") != std::string::npos || head.find("\n\n") != std::string::npos) {
            *complete = true;
            return head;
        }
    }
    return head;
}

void sendBefore(const Socket& connection, const std::string& bytes, Clock::time_point deadline) {
    size_t sent = 0;
    while (sent < bytes.size() && waitFor(connection, POLLOUT, deadline)) {
        const ssize_t put = ::send(connection.fd(), bytes.data() + sent, bytes.size() - sent,
                                   MSG_NOSIGNAL | MSG_DONTWAIT);
        if (put < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (put <= 0)
            return;
        sent += static_cast<size_t>(put);
    }
}

// Reads what the client still sends (the rest of a refused head) until it closes, so that the
// close does not reset the connection before the client has read the answer. Bounded.
void drainBefore(const Socket& connection, Clock::time_point deadline) {
    char buffer[4096];
    for (size_t drained = 0; drained < maxDrainBytes && waitFor(connection, POLLIN, deadline);) {
        const ssize_t got = connection.receive(buffer, sizeof buffer);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got <= 0)
            return;
        drained += static_cast<size_t>(got);
    }
}

} // namespace

bool parseListenAddress(const std::string& text, SocketAddress* out) {
    const size_t colon = text.rfind(':');
    const std::string host = colon == std::string::npos ? std::string() : text.substr(0, colon);
    const std::string port = colon == std::string::npos ? text : text.substr(colon + 1);
    SocketAddress address{ipv4(127, 0, 0, 1), 0};
    if (!parsePort(port, &address.port))
        return false;
    if (!host.empty() && !parseDottedQuad(host, &address.address))
        return false;
    *out = address;
    return true;
}

std::string metricsResponse(const std::string& head, bool headComplete,
                            const MetricsSource& source) {
    if (!headComplete) {
        if (head.size() > maxHeadBytes)
            return response("431 Request Header Fields Too Large",
                            "The request head is longer than 8192 bytes.\n", true);
        return response("400 Bad Request", "The request head did not end.\n", true);
    }
    const size_t lineEnd = head.find_first_of("\r\n");
    const std::string line = head.substr(0, lineEnd);
    const size_t first = line.find(' ');
    const size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
    if (second == std::string::npos || line.find(' ', second + 1) != std::string::npos ||
        line.compare(second + 1, 7, "HTTP/1.") != 0 || line.size() != second + 9)
        return response("400 Bad Request", "Not an HTTP/1 request line.\n", true);
    const std::string method = line.substr(0, first);
    std::string target = line.substr(first + 1, second - first - 1);
    target = target.substr(0, target.find('?'));
    const bool headOnly = method == "HEAD";
    if (method != "GET" && !headOnly)
        return response("405 Method Not Allowed", "Only GET and HEAD are served.\n", true,
                        "text/plain; charset=utf-8", "Allow: GET, HEAD\r\n");
    if (target != "/metrics")
        return response("404 Not Found", "Only /metrics is served here.\n", !headOnly);
    const Result<std::string> text = source();
    if (!text)
        return response("503 Service Unavailable", text.text() + "\n", !headOnly);
    return response("200 OK", *text, !headOnly, "text/plain; version=0.0.4; charset=utf-8");
}

int serveMetrics(SocketAddress where, const MetricsSource& source, std::ostream& err,
                 std::optional<int> maxConnections) {
    const std::string shown = dottedQuad(where.address) + ":" + std::to_string(where.port);
    Socket listener = Socket::tcp();
    int one = 1;
    if (listener.valid())
        ::setsockopt(listener.fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    SysResult result =
        listener.valid() ? listener.bind(where) : SysResult::failure("socket", shown, errno);
    if (result.ok())
        result = listener.listen(listenBacklog);
    if (!result.ok()) {
        err << "zavrinctl: metrics: --listen " << shown << ": " << result.text() << "\n";
        return 1;
    }
    err << "zavrinctl: metrics: serving http://" << shown << "/metrics\n" << std::flush;
    for (int served = 0; !maxConnections || served < *maxConnections;) {
        Socket connection = listener.accept(nullptr, Blocking::No);
        if (!connection.valid()) {
            // Out of descriptors or memory for a moment: the connector stays queued.
            (void)::poll(nullptr, 0, 100);
            continue;
        }
        ++served;
        const Clock::time_point deadline = Clock::now() + connectionTime;
        bool complete = false;
        const std::string head = readHead(connection, deadline, &complete);
        if (head.empty() && !complete)
            continue; // gone, or never said anything
        sendBefore(connection, metricsResponse(head, complete, source), deadline);
        connection.shutdown(SHUT_WR);
        drainBefore(connection, std::min(deadline, Clock::now() + drainTime));
    }
    return 0;
}

} // namespace zavrin::ctl
