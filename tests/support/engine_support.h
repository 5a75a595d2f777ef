#pragma once

// Helpers for end-to-end engine tests over TCP. Header-only, so that the support library keeps
// linking against the platform library alone.

#include "engine/engine_counters.h"
#include "engine/forwarding_operation.h"
#include "logging/event_log.h"
#include "logging/logging_settings.h"
#include "support/test_support.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <ostream>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <vector>

#include <gtest/gtest.h>

namespace zavrin {

// Test output names the relay path rather than dumping its bytes.
inline void PrintTo(RelayMode mode, std::ostream* out) {
    *out << (mode == RelayMode::Splice ? "Splice" : "Copy");
}

} // namespace zavrin

namespace zavrin::test {

// What the main window owns for every operation: counters, the event log with its writer, the
// logging settings and the language. By default every event becomes one line
// "<event text>|<remote host text>|<connector ip>|<connector port>|<protocol>", the event text
// with its padding; the format must start with the event text and a "|".
class LoggedEngine {
public:
    explicit LoggedEngine(const char* entryFormat = "%G%Z%E|%RHost|%CIP|%CPort|%P") {
        logging.enabled.store(true);
        logging.logFilePath = directory.file("events.log");
        logging.entryFormat = entryFormat;
        eventLog.startWriter(logging);
    }
    ~LoggedEngine() { eventLog.stopWriter(); }
    LoggedEngine(const LoggedEngine&) = delete;
    LoggedEngine& operator=(const LoggedEngine&) = delete;

    void attach(ForwardingOperation& operation) {
        operation.attach(counters, eventLog, logging, language);
    }

    // A TCP operation on 127.0.0.1 with an OS-chosen port (see listenPort), attached.
    std::unique_ptr<ForwardingOperation> tcpOperation(const std::string& remoteHost,
                                                      uint16_t remotePort) {
        auto operation = std::make_unique<ForwardingOperation>();
        operation->protocol = protocolTcp;
        operation->localAddress = loopback();
        operation->remoteHost = remoteHost;
        operation->remotePort = remotePort;
        operation->attach(counters, eventLog, logging, language);
        return operation;
    }

    // The lines written so far; marks the queued ones due for the writer's next tick.
    std::vector<std::string> lines() {
        eventLog.flushTick();
        std::vector<std::string> out;
        const std::string text = readFile(logging.logFilePath);
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find("\r\n", start);
            if (end == std::string::npos)
                end = text.size();
            if (end > start)
                out.push_back(text.substr(start, end - start));
            start = end + 2;
        }
        return out;
    }

    // Every line, once nothing can be queued any more: writes what is queued, then ends the
    // writer, which finishes its batch first. Later events are not written.
    std::vector<std::string> finalLines() {
        eventLog.flushTick();
        waitFor([this] { return !eventLog.flushDue(); });
        eventLog.stopWriter();
        return lines();
    }

    static size_t countEvent(const std::vector<std::string>& lines, const std::string& event) {
        return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const auto& l) {
            return l.compare(0, event.size() + 1, event + "|") == 0;
        }));
    }

    size_t countEvent(const std::string& event) { return countEvent(lines(), event); }

    bool waitForEvent(const std::string& event, size_t count = 1,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return waitFor([&] { return countEvent(event) >= count; }, timeout);
    }

    TemporaryDirectory directory;
    EngineCounters counters;
    LoggingSettings logging;
    EventLog eventLog;
    UiLanguage language = languageEnglish;
};

// An entry format that shows how each session went, "<event text>|<connector port>|<end
// letter>|<bytes from the connector>|<bytes from the remote>|<duration in ms>", for LoggedEngine.
inline constexpr const char* sessionFiguresFormat = "%G%Z%E|%CPort|%TS|%BC|%BR|%Dur";

// One "Session ended" line in sessionFiguresFormat.
struct EndedLine {
    uint16_t connectorPort = 0;
    std::string end;
    uint64_t fromConnector = 0;
    uint64_t fromRemote = 0;
    int64_t durationMs = -1;
};

// The "Session ended" lines among `lines`, in their order.
inline std::vector<EndedLine> endedLines(const std::vector<std::string>& lines) {
    const std::string prefix = "Session ended   |";
    std::vector<EndedLine> out;
    for (const std::string& line : lines) {
        if (line.compare(0, prefix.size(), prefix) != 0)
            continue;
        std::vector<std::string> fields;
        for (size_t start = prefix.size();;) {
            const size_t bar = line.find('|', start);
            fields.push_back(line.substr(start, bar - start));
            if (bar == std::string::npos)
                break;
            start = bar + 1;
        }
        EndedLine ended;
        EXPECT_EQ(fields.size(), 5u) << "not in sessionFiguresFormat: " << line;
        if (fields.size() == 5) {
            ended.connectorPort = static_cast<uint16_t>(std::stoul(fields[0]));
            ended.end = fields[1];
            ended.fromConnector = std::stoull(fields[2]);
            ended.fromRemote = std::stoull(fields[3]);
            ended.durationMs = std::stoll(fields[4]);
        }
        out.push_back(ended);
    }
    return out;
}

// The port a socket of the test is bound to.
inline uint16_t localPortOf(const Socket& socket) {
    SocketAddress local;
    if (!socket.localAddress(&local).ok())
        return 0;
    return local.port;
}

// The port a started operation listens on.
inline uint16_t listenPort(const ForwardingOperation& operation) {
    SocketAddress local;
    if (!operation.listenSocket.socket().localAddress(&local).ok())
        return 0;
    return local.port;
}

// Accepts one connection within `timeout`; invalid when none arrived.
inline Socket acceptWithin(Socket& listener,
                           std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    pollfd p{listener.fd(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0)
        return Socket();
    return listener.accept(nullptr);
}

// Stops the way the main window's stop worker does: marks `stopping` first.
inline void stopOperation(ForwardingOperation& operation) {
    operation.stopping.store(true);
    operation.stop();
    EXPECT_FALSE(operation.running.load());
}

// After a stop: every count back to 0, nothing listed, no flag left set.
inline void expectQuiet(const ForwardingOperation& operation, const EngineCounters& counters) {
    EXPECT_FALSE(operation.running.load());
    EXPECT_FALSE(operation.starting.load());
    EXPECT_FALSE(operation.stopping.load());
    EXPECT_EQ(operation.threadCount.load(), 0);
    EXPECT_EQ(operation.sessionCount.load(), 0);
    EXPECT_EQ(operation.activeSessions.load(), 0);
    EXPECT_TRUE(operation.tcpSessions.empty());
    EXPECT_EQ(counters.threadCount.load(), 0);
    EXPECT_EQ(counters.sessionCount.load(), 0);
    EXPECT_EQ(counters.pendingSetups.load(), 0);
}

// One established session as the test sees it: its connector end and its remote end.
struct SessionEnds {
    Socket connector;
    Socket remote;
};

// Sends `fromConnector` bytes one way and `fromRemote` the other, each received whole.
inline bool transfer(const SessionEnds& ends, size_t fromConnector, size_t fromRemote) {
    const std::string up(fromConnector, 'u');
    const std::string down(fromRemote, 'd');
    return sendAll(ends.connector, up.data(), up.size()) &&
           receiveExactly(ends.remote, up.size()) == up &&
           sendAll(ends.remote, down.data(), down.size()) &&
           receiveExactly(ends.connector, down.size()) == down;
}

// Connects a connector through the operation and accepts the session's remote side.
inline SessionEnds openSession(uint16_t operationPort, Socket& remoteListener) {
    SessionEnds ends;
    ends.connector = connectTcp(operationPort);
    if (ends.connector.valid())
        ends.remote = acceptWithin(remoteListener);
    setReceiveTimeout(ends.connector, std::chrono::seconds(10));
    setReceiveTimeout(ends.remote, std::chrono::seconds(10));
    return ends;
}

// A short message each way, so the session is known to relay in both directions.
inline bool pingBothWays(const SessionEnds& ends) {
    return sendAll(ends.connector, "ping", 4) && receiveExactly(ends.remote, 4) == "ping" &&
           sendAll(ends.remote, "pong", 4) && receiveExactly(ends.connector, 4) == "pong";
}

// Sends from `sender` until nothing more goes out for a while: every buffer between it and a
// peer that does not read is full, so whoever relays toward that peer is stuck sending. False
// when that did not happen within 64 MiB.
inline bool sendUntilStalled(const Socket& sender) {
    const std::string block(65536, 's');
    for (int i = 0; i < 1024; ++i) {
        if (::send(sender.fd(), block.data(), block.size(), MSG_DONTWAIT | MSG_NOSIGNAL) > 0)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return false;
        pollfd p{sender.fd(), POLLOUT, 0};
        if (::poll(&p, 1, 500) == 0)
            return true;
    }
    return false;
}

// Ends the connection with a reset rather than in order, as a peer that crashed would.
inline void resetAndClose(Socket& socket) {
    linger abort{1, 0};
    setsockopt(socket.fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    socket.close();
}

// A remote whose connects never complete: it listens with a backlog of 0, one connection fills
// its accept queue, and it never accepts, so the kernel drops every further handshake and the
// connecting side keeps retrying. Closing it makes the retries fail.
class StalledRemote {
public:
    StalledRemote() {
        listener = listenTcp(&port, 0);
        if (listener.valid())
            filler = connectTcp(port);
    }
    bool valid() const { return listener.valid() && filler.valid(); }
    // Lets the waiting connects complete: the next retried handshake finds room.
    Socket acceptFiller() { return acceptWithin(listener); }
    void refuse() {
        listener.close();
        filler.close();
    }

    Socket listener;
    Socket filler;
    uint16_t port = 0;
};

// What every end-to-end TCP test starts from: a logged engine, a remote listener on loopback,
// and the descriptor count before, which a stop must bring back.
class TcpEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        descriptorsBefore = openDescriptorCount();
        remoteListener = listenTcp(&remotePort);
        ASSERT_TRUE(remoteListener.valid());
    }

    // Stops, checks that nothing of the operation is left, and returns the lines written.
    std::vector<std::string> stopAndCheck(ForwardingOperation& operation) {
        stopOperation(operation);
        expectQuiet(operation, engine.counters);
        std::vector<std::string> lines = engine.finalLines();
        remoteListener.close();
        EXPECT_EQ(openDescriptorCount(), descriptorsBefore);
        return lines;
    }

    LoggedEngine engine;
    int descriptorsBefore = 0;
    Socket remoteListener;
    uint16_t remotePort = 0;
};

} // namespace zavrin::test
