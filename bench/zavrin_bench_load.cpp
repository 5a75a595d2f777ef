// Load generators and servers for the forwarder benchmark. Every subcommand talks to 127.0.0.1
// only, is bounded in time, and prints one JSON object on standard output.
//
//   echo PORT                          TCP echo server until SIGTERM/SIGINT
//   connrate PORT CLIENTS SECONDS      connect, 1-byte echo, close, CLIENTS threads at once
//   pingpong PORT SECONDS              1-byte round trips over one connection: p50/p99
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

// ---- echo server: a few epoll loops on SO_REUSEPORT listeners, so the server is never the
// bottleneck of the connection-rate figure.

std::atomic<bool> stopRequested{false};

void onStopSignal(int) {
    stopRequested.store(true);
}

void echoLoop(uint16_t port) {
    Socket listener = Socket::tcp();
    int on = 1;
    setsockopt(listener.fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    setsockopt(listener.fd(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    if (!listener.bind(SocketAddress{loopback(), port}) || !listener.listen(4096)) {
        std::perror("echo: bind/listen");
        std::exit(2);
    }
    int poller = epoll_create1(EPOLL_CLOEXEC);
    Socket pollerOwner(poller);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = listener.fd();
    epoll_ctl(poller, EPOLL_CTL_ADD, listener.fd(), &event);
    std::vector<char> buffer(256 * 1024);
    epoll_event ready[64];
    while (!stopRequested.load()) {
        int count = epoll_wait(poller, ready, 64, 200);
        for (int i = 0; i < count; ++i) {
            int fd = ready[i].data.fd;
            if (fd == listener.fd()) {
                int client = accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (client < 0)
                    continue;
                setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                epoll_event clientEvent{};
                clientEvent.events = EPOLLIN;
                clientEvent.data.fd = client;
                epoll_ctl(poller, EPOLL_CTL_ADD, client, &clientEvent);
                continue;
            }
            ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            bool alive = n > 0;
            for (ssize_t sent = 0; alive && sent < n;) {
                ssize_t m =
                    send(fd, buffer.data() + sent, static_cast<size_t>(n - sent), MSG_NOSIGNAL);
                if (m > 0)
                    sent += m;
                else if (m < 0 && errno == EAGAIN)
                    std::this_thread::yield(); // echo clients read everything back; rare
                else
                    alive = false;
            }
            if (!alive)
                close(fd); // closing drops it from the epoll set
        }
    }
}

int runEcho(uint16_t port) {
    std::signal(SIGTERM, onStopSignal);
    std::signal(SIGINT, onStopSignal);
    std::vector<std::thread> loops;
    for (int i = 0; i < 4; ++i)
        loops.emplace_back(echoLoop, port);
    std::printf("{\"echo\":%u}\n", port);
    std::fflush(stdout);
    for (auto& loop : loops)
        loop.join();
    return 0;
}

// ---- connection rate

int runConnRate(uint16_t port, int clients, double seconds) {
    std::atomic<long> done{0};
    std::atomic<long> failed{0};
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::duration<double>(seconds);
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back([&] {
            // Bounded by the deadline; a hard count guards against a clock gone wrong.
            for (long round = 0; round < 50'000'000 && Clock::now() < deadline; ++round) {
                Socket socket = connectLoopback(port);
                if (socket.valid() && echoOnce(socket))
                    done.fetch_add(1);
                else
                    failed.fetch_add(1);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    const double elapsed = secondsSince(start);
    std::printf(
        "{\"connections_per_s\":%.1f,\"connections\":%ld,\"failed\":%ld,\"seconds\":%.3f}\n",
        static_cast<double>(done.load()) / elapsed, done.load(), failed.load(), elapsed);
    return 0;
}

// ---- ping-pong latency

int runPingPong(uint16_t port, double seconds) {
    Socket socket = connectLoopback(port);
    if (!socket.valid()) {
        std::fprintf(stderr, "pingpong: connect failed\n");
        return 1;
    }
    setNoDelay(socket);
    for (int i = 0; i < 1000; ++i) // warm-up: caches, session set-up, scheduler placement
        if (!echoOnce(socket))
            return 1;
    std::vector<double> micros;
    micros.reserve(2'000'000);
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::duration<double>(seconds);
    while (micros.size() < 2'000'000 && Clock::now() < deadline) {
        const auto before = Clock::now();
        if (!echoOnce(socket))
            return 1;
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - before).count());
    }
    std::sort(micros.begin(), micros.end());
    auto at = [&](double q) { return micros[static_cast<size_t>(q * (micros.size() - 1))]; };
    std::printf("{\"p50_us\":%.2f,\"p99_us\":%.2f,\"round_trips\":%zu}\n", at(0.50), at(0.99),
                micros.size());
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
    std::fprintf(stderr,
                 "usage: zavrin_bench_load echo PORT | connrate PORT CLIENTS SECONDS |\n"
                 "       pingpong PORT SECONDS | udprate PORT SINKPORT SIZE SECONDS RATE |\n"
                 "       hold PORT COUNT\n");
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
    if (command == "echo")
        return runEcho(port);
    if (command == "connrate" && argc == 5)
        return runConnRate(port, std::atoi(argv[3]), std::atof(argv[4]));
    if (command == "pingpong" && argc == 4)
        return runPingPong(port, std::atof(argv[3]));
    if (command == "udprate" && argc == 7)
        return runUdpRate(port, portArg(argv[3]), std::strtoul(argv[4], nullptr, 10),
                          std::atof(argv[5]), std::atof(argv[6]));
    if (command == "hold" && argc == 4)
        return runHold(port, std::atoi(argv[3]));
    return usage();
}
