// Load generators and servers for the forwarder benchmark. Every subcommand talks to 127.0.0.1
// only, is bounded in time, and prints one JSON object on standard output.
//
//   serve ECHOPORT ONCEPORT SINKPORT   TCP servers until SIGTERM/SIGINT: echo on ECHOPORT; on
//                                      ONCEPORT echo the first bytes, then close; on SINKPORT
//                                      count bytes until EOF, answer with the count, close
//   bulk PORT STREAMS SECONDS          STREAMS connections at once send for SECONDS to a sink;
//                                      throughput counted at the sink
//   connrate PORT CLIENTS SECONDS      connect, 1-byte echo, wait for the server's close, close;
//                                      CLIENTS threads at once; against ONCEPORT
//   pingpong PORT SECONDS [CONNECTIONS]
//                                      1-byte round trips, over CONNECTIONS connections one
//                                      after another (1 by default), pooled: p50/p99
//   udprate PORT SINKPORT SIZE SECONDS RATE
//                                      datagrams sent to PORT at RATE per second (0: as fast
//                                      as possible), counted at SINKPORT
//   hold PORT COUNT                    opens COUNT echoed sessions, prints "ready", holds them
//                                      until standard input closes

#include "platform/socket.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using zavrin::Socket;
using zavrin::SocketAddress;

uint32_t loopback() {
    return zavrin::ipv4(127, 0, 0, 1);
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void setTimeouts(const Socket& socket, int milliseconds) {
    timeval timeout{milliseconds / 1000, (milliseconds % 1000) * 1000};
    setsockopt(socket.fd(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(socket.fd(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

void setNoDelay(const Socket& socket) {
    int on = 1;
    setsockopt(socket.fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

Socket connectLoopback(uint16_t port) {
    Socket socket = Socket::tcp();
    setTimeouts(socket, 3000);
    if (!socket.connect(SocketAddress{loopback(), port}))
        return Socket();
    return socket;
}

// One byte there and back; false when the path is broken.
bool echoOnce(const Socket& socket) {
    char byte = 'x';
    if (socket.send(&byte, 1) != 1)
        return false;
    return socket.receive(&byte, 1) == 1;
}

// ---- servers: a few epoll loops on SO_REUSEPORT listeners for echo, so the server is never
// the bottleneck of the connection-rate figure, and a thread per sink connection, so that every
// bulk stream has a core of its own at the receiving end.

std::atomic<bool> stopRequested{false};

void onStopSignal(int) {
    stopRequested.store(true);
}

Socket listenOn(uint16_t port, bool reusePort) {
    Socket listener = Socket::tcp();
    int on = 1;
    setsockopt(listener.fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (reusePort)
        setsockopt(listener.fd(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    if (!listener.bind(SocketAddress{loopback(), port}) || !listener.listen(4096)) {
        std::perror("serve: bind/listen");
        std::exit(2);
    }
    return listener;
}

// Epoll data of a connection: its descriptor, and whether it closes after its first reply.
constexpr uint64_t closesAfterReply = 1ULL << 32;

void addToPoller(int poller, int fd, uint64_t data) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = data;
    epoll_ctl(poller, EPOLL_CTL_ADD, fd, &event);
}

void acceptInto(int poller, int listenerFd, uint64_t flags) {
    int client = accept4(listenerFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (client < 0)
        return;
    int on = 1;
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    addToPoller(poller, client, static_cast<uint32_t>(client) | flags);
}

// Echoes what arrived; false when the connection is to be closed.
bool echoReady(int fd, std::vector<char>& buffer) {
    ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return true;
    bool alive = n > 0;
    for (ssize_t sent = 0; alive && sent < n;) {
        ssize_t m = send(fd, buffer.data() + sent, static_cast<size_t>(n - sent), MSG_NOSIGNAL);
        if (m > 0)
            sent += m;
        else if (m < 0 && errno == EAGAIN)
            std::this_thread::yield(); // echo clients read everything back; rare
        else
            alive = false;
    }
    return alive;
}

void echoLoop(uint16_t echoPort, uint16_t oncePort) {
    Socket echoListener = listenOn(echoPort, true);
    Socket onceListener = listenOn(oncePort, true);
    int poller = epoll_create1(EPOLL_CLOEXEC);
    Socket pollerOwner(poller);
    const uint64_t echoKey = 1ULL << 33;
    const uint64_t onceKey = 1ULL << 34;
    addToPoller(poller, echoListener.fd(), echoKey);
    addToPoller(poller, onceListener.fd(), onceKey);
    std::vector<char> buffer(256 * 1024);
    epoll_event ready[64];
    while (!stopRequested.load()) {
        int count = epoll_wait(poller, ready, 64, 200);
        for (int i = 0; i < count; ++i) {
            const uint64_t data = ready[i].data.u64;
            if (data == echoKey) {
                acceptInto(poller, echoListener.fd(), 0);
                continue;
            }
            if (data == onceKey) {
                acceptInto(poller, onceListener.fd(), closesAfterReply);
                continue;
            }
            const int fd = static_cast<int>(data & 0xffffffffULL);
            // The server closes first, so the TIME_WAIT state stays with it: no client or
            // forwarder runs out of ephemeral ports however many connections a run makes.
            if (!echoReady(fd, buffer) || (data & closesAfterReply))
                close(fd); // closing drops it from the epoll set
        }
    }
}

// A bulk stream opens with the length of its measuring window in microseconds. The sink counts
// what arrives within that window from the end of the opening, answers with the count while the
// sender still sends, and drains until the sender closes. No half-close is needed, which not
// every forwarder passes on.
bool receiveAll(int fd, void* buffer, size_t length) {
    for (size_t got = 0; got < length;) {
        ssize_t n = recv(fd, static_cast<char*>(buffer) + got, length - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

void sinkConnection(int fd) {
    Socket connection(fd);
    setTimeouts(connection, 30'000);
    uint64_t windowUs = 0;
    if (!receiveAll(fd, &windowUs, sizeof windowUs) || windowUs > 3'600'000'000ULL)
        return;
    std::vector<char> buffer(128 * 1024);
    const auto start = Clock::now();
    const auto end = start + std::chrono::microseconds(windowUs);
    uint64_t total = 0;
    bool answered = false;
    for (;;) {
        ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        if (answered)
            continue;
        if (Clock::now() >= end) {
            answered = true;
            if (send(fd, &total, sizeof total, MSG_NOSIGNAL) != sizeof total)
                break;
            continue;
        }
        total += static_cast<uint64_t>(n);
    }
}

void sinkLoop(uint16_t port) {
    Socket listener = listenOn(port, false);
    timeval tick{0, 200'000}; // accept wakes up to look at the stop flag
    setsockopt(listener.fd(), SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick);
    while (!stopRequested.load()) {
        int client = accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0)
            std::thread(sinkConnection, client).detach();
    }
}

int runServe(uint16_t echoPort, uint16_t oncePort, uint16_t sinkPort) {
    std::signal(SIGTERM, onStopSignal);
    std::signal(SIGINT, onStopSignal);
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<std::thread> loops;
    for (int i = 0; i < 4; ++i)
        loops.emplace_back(echoLoop, echoPort, oncePort);
    loops.emplace_back(sinkLoop, sinkPort);
    std::printf("{\"echo\":%u,\"once\":%u,\"sink\":%u}\n", echoPort, oncePort, sinkPort);
    std::fflush(stdout);
    for (auto& loop : loops)
        loop.join();
    return 0;
}

// ---- bulk throughput: blocks of 128 KiB, as iperf3 sends them, counted at the sink

int runBulk(uint16_t port, int streams, double seconds) {
    std::atomic<uint64_t> delivered{0};
    std::atomic<int> failed{0};
    const uint64_t windowUs = static_cast<uint64_t>(seconds * 1e6);
    std::vector<std::thread> threads;
    for (int i = 0; i < streams; ++i) {
        threads.emplace_back([&] {
            Socket socket = Socket::tcp();
            setTimeouts(socket, 3000);
            if (!socket.connect(SocketAddress{loopback(), port}) ||
                !zavrin::sendAll(socket, &windowUs, sizeof windowUs)) {
                failed.fetch_add(1);
                return;
            }
            std::atomic<bool> counted{false};
            uint64_t count = 0;
            std::thread reader([&] {
                // Bounded: each wait ends after the receive timeout.
                for (int tick = 0; tick < 100 && !counted.load(); ++tick) {
                    if (receiveAll(socket.fd(), &count, sizeof count))
                        counted.store(true);
                    else if (errno != EAGAIN)
                        break;
                }
                socket.shutdown(SHUT_RDWR); // wakes the sender if it is still blocked
            });
            std::vector<char> block(128 * 1024, 'b');
            // The sink's answer ends the stream; the hard deadline only a broken path.
            const auto deadline = Clock::now() + std::chrono::duration<double>(seconds + 20);
            while (!counted.load() && Clock::now() < deadline &&
                   zavrin::sendAll(socket, block.data(), block.size())) {
            }
            socket.shutdown(SHUT_RDWR);
            reader.join();
            if (counted.load())
                delivered.fetch_add(count);
            else
                failed.fetch_add(1);
        });
    }
    for (auto& thread : threads)
        thread.join();
    const double bytes = static_cast<double>(delivered.load());
    std::printf("{\"gbit_per_s\":%.4f,\"bytes\":%.0f,\"streams\":%d,\"failed\":%d,"
                "\"seconds\":%.3f}\n",
                bytes * 8 / seconds / 1e9, bytes, streams, failed.load(), seconds);
    return failed.load() == 0 ? 0 : 1;
}

// ---- connection rate

double percentile(const std::vector<double>& sorted, double q) {
    if (sorted.empty())
        return 0.0;
    return sorted[static_cast<size_t>(q * static_cast<double>(sorted.size() - 1))];
}

// One whole connection: connect, one byte there and back, the server's close seen, close.
bool connectionOnce(uint16_t port) {
    Socket socket = connectLoopback(port);
    if (!socket.valid() || !echoOnce(socket))
        return false;
    char byte;
    return socket.receive(&byte, 1) == 0;
}

int runConnRate(uint16_t port, int clients, double seconds) {
    std::atomic<long> done{0};
    std::atomic<long> failed{0};
    std::vector<std::vector<double>> times(static_cast<size_t>(clients));
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::duration<double>(seconds);
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back([&, i] {
            std::vector<double>& mine = times[static_cast<size_t>(i)];
            mine.reserve(200'000);
            // Bounded by the deadline; a hard count guards against a clock gone wrong.
            for (long round = 0; round < 50'000'000 && Clock::now() < deadline; ++round) {
                const auto before = Clock::now();
                if (connectionOnce(port)) {
                    done.fetch_add(1);
                    if (mine.size() < 2'000'000)
                        mine.push_back(
                            std::chrono::duration<double, std::micro>(Clock::now() - before)
                                .count());
                } else {
                    failed.fetch_add(1);
                }
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    const double elapsed = secondsSince(start);
    std::vector<double> all;
    for (auto& mine : times)
        all.insert(all.end(), mine.begin(), mine.end());
    std::sort(all.begin(), all.end());
    std::printf("{\"connections_per_s\":%.1f,\"connections\":%ld,\"failed\":%ld,\"seconds\":%.3f,"
                "\"p50_us\":%.1f,\"p99_us\":%.1f,\"max_us\":%.1f}\n",
                static_cast<double>(done.load()) / elapsed, done.load(), failed.load(), elapsed,
                percentile(all, 0.50), percentile(all, 0.99), all.empty() ? 0.0 : all.back());
    return 0;
}

// ---- ping-pong latency

// Round trips over one connection until the deadline; false when the path broke.
bool pingPongOver(uint16_t port, Clock::time_point deadline, std::vector<double>& micros) {
    Socket socket = connectLoopback(port);
    if (!socket.valid())
        return false;
    setNoDelay(socket);
    for (int i = 0; i < 200; ++i) // warm-up: caches, session set-up
        if (!echoOnce(socket))
            return false;
    while (micros.size() < 2'000'000 && Clock::now() < deadline) {
        const auto before = Clock::now();
        if (!echoOnce(socket))
            return false;
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - before).count());
    }
    return true;
}

// The time is shared among several connections one after another, and their round trips are
// pooled: where the scheduler happens to place the threads of one connection (the same core or
// cores that are asleep) moves its latency several-fold, so one connection alone is a lottery.
int runPingPong(uint16_t port, double seconds, int connections) {
    std::vector<double> micros;
    micros.reserve(2'000'000);
    const auto start = Clock::now();
    for (int i = 0; i < connections; ++i) {
        const auto deadline =
            start + std::chrono::duration_cast<Clock::duration>(
                        std::chrono::duration<double>(seconds * (i + 1) / connections));
        if (!pingPongOver(port, deadline, micros)) {
            std::fprintf(stderr, "pingpong: connection %d failed\n", i);
            return 1;
        }
    }
    std::sort(micros.begin(), micros.end());
    std::printf("{\"p50_us\":%.2f,\"p99_us\":%.2f,\"p999_us\":%.2f,\"round_trips\":%zu,"
                "\"connections\":%d}\n",
                percentile(micros, 0.50), percentile(micros, 0.99), percentile(micros, 0.999),
                micros.size(), connections);
    return 0;
}

// ---- UDP datagram rate and loss

int runUdpRate(uint16_t port, uint16_t sinkPort, size_t size, double seconds, double rate) {
    Socket sink = Socket::udp();
    int big = 8 * 1024 * 1024;
    setsockopt(sink.fd(), SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big);
    if (!sink.bind(SocketAddress{loopback(), sinkPort})) {
        std::perror("udprate: bind sink");
        return 2;
    }
    timeval tick{0, 100'000};
    setsockopt(sink.fd(), SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick);

    std::atomic<bool> sending{true};
    std::atomic<long> received{0};
    std::thread counter([&] {
        constexpr int batch = 64;
        std::vector<char> buffers(batch * 2048);
        mmsghdr messages[batch]{};
        iovec vectors[batch];
        // After the sender stops, keep draining until nothing arrives for half a second.
        auto quietSince = Clock::now();
        while (true) {
            for (int i = 0; i < batch; ++i) {
                vectors[i] = iovec{buffers.data() + i * 2048, 2048};
                messages[i].msg_hdr = msghdr{};
                messages[i].msg_hdr.msg_iov = &vectors[i];
                messages[i].msg_hdr.msg_iovlen = 1;
            }
            int n = recvmmsg(sink.fd(), messages, batch, MSG_WAITFORONE, nullptr);
            if (n > 0) {
                received.fetch_add(n);
                quietSince = Clock::now();
            } else if (!sending.load() &&
                       Clock::now() - quietSince > std::chrono::milliseconds(500)) {
                break;
            }
        }
    });

    Socket sender = Socket::udp();
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    target.sin_addr.s_addr = loopback();
    if (connect(sender.fd(), reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
        std::perror("udprate: connect");
        return 2;
    }
    std::vector<char> payload(size, 'u');
    constexpr int batch = 32;
    mmsghdr messages[batch]{};
    iovec vector{payload.data(), payload.size()};
    for (auto& message : messages) {
        message.msg_hdr.msg_iov = &vector;
        message.msg_hdr.msg_iovlen = 1;
    }
    long sent = 0;
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::duration<double>(seconds);
    // Paced in batches: the same offered load for every forwarder makes loss comparable.
    const auto batchInterval =
        rate > 0 ? std::chrono::duration<double>(batch / rate) : std::chrono::duration<double>(0);
    auto nextBatch = start;
    while (Clock::now() < deadline && sent < 2'000'000'000L) {
        if (rate > 0) {
            while (Clock::now() < nextBatch) {
            }
            nextBatch += std::chrono::duration_cast<Clock::duration>(batchInterval);
        }
        int n = sendmmsg(sender.fd(), messages, batch, 0);
        if (n > 0)
            sent += n;
        // ECONNREFUSED: nothing listened for a moment (a forwarder's session start); go on.
    }
    const double sendSeconds = secondsSince(start);
    sending.store(false);
    counter.join();
    const double total = static_cast<double>(received.load());
    std::printf("{\"received_per_s\":%.1f,\"sent_per_s\":%.1f,\"loss_pct\":%.3f,\"sent\":%ld,"
                "\"received\":%ld,\"size\":%zu,\"seconds\":%.3f}\n",
                total / sendSeconds, static_cast<double>(sent) / sendSeconds,
                sent > 0 ? 100.0 * (1.0 - total / static_cast<double>(sent)) : 100.0, sent,
                received.load(), size, sendSeconds);
    return 0;
}

// ---- idle sessions for the memory figure

int runHold(uint16_t port, int count) {
    std::vector<Socket> sessions;
    sessions.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        Socket socket = connectLoopback(port);
        if (!socket.valid() || !echoOnce(socket)) {
            std::fprintf(stderr, "hold: session %d failed\n", i);
            return 1;
        }
        sessions.push_back(std::move(socket));
    }
    std::printf("{\"ready\":%d}\n", count);
    std::fflush(stdout);
    char line[64];
    while (std::fgets(line, sizeof line, stdin) != nullptr) {
    }
    return 0;
}

int usage() {
    std::fprintf(stderr, "usage: zavrin_bench_load serve ECHOPORT ONCEPORT SINKPORT |\n"
                         "       bulk PORT STREAMS SECONDS | connrate PORT CLIENTS SECONDS |\n"
                         "       pingpong PORT SECONDS [CONNECTIONS] |\n"
                         "       udprate PORT SINKPORT SIZE SECONDS RATE | hold PORT COUNT\n");
    return 2;
}

uint16_t portArg(const char* text) {
    return static_cast<uint16_t>(std::strtoul(text, nullptr, 10));
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3)
        return usage();
    const std::string command = argv[1];
    const uint16_t port = portArg(argv[2]);
    if (command == "serve" && argc == 5)
        return runServe(port, portArg(argv[3]), portArg(argv[4]));
    if (command == "bulk" && argc == 5)
        return runBulk(port, std::atoi(argv[3]), std::atof(argv[4]));
    if (command == "connrate" && argc == 5)
        return runConnRate(port, std::atoi(argv[3]), std::atof(argv[4]));
    if (command == "pingpong" && (argc == 4 || argc == 5))
        return runPingPong(port, std::atof(argv[3]), argc == 5 ? std::atoi(argv[4]) : 1);
    if (command == "udprate" && argc == 7)
        return runUdpRate(port, portArg(argv[3]), std::strtoul(argv[4], nullptr, 10),
                          std::atof(argv[5]), std::atof(argv[6]));
    if (command == "hold" && argc == 4)
        return runHold(port, std::atoi(argv[3]));
    return usage();
}
