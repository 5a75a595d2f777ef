// The live sessions of an operation as snapshots show them, and a disconnect of one of them.
#include "engine/forwarding_operation.h"
#include "platform/clock.h"
#include "support/engine_support.h"
#include "support/test_support.h"
#include "support/udp_support.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <poll.h>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace zavrin::test {
namespace {

using namespace std::chrono_literals;

// Both event texts are 16 characters long. The trailing blanks of the second belong to the text
// that is searched for in the log.
const std::string accepted = "Session accepted";
const std::string ended = "Session ended   ";

// Returns a copy, so the result stays usable after the snapshot it came from is gone. The address
// and the port must both match.
std::optional<LiveSession> sessionOf(const std::vector<LiveSession>& sessions,
                                     SocketAddress connector) {
    for (const LiveSession& session : sessions)
        if (session.connector == connector)
            return session;
    return std::nullopt;
}

// What the test expects of one session after its transfer.
struct Expected {
    // The byte figures are totals over the whole life of the session, not those of its latest
    // transfer.
    SocketAddress connector;
    uint64_t fromConnector;
    uint64_t fromRemote;
};

// Every expected session listed with its figures, and nothing else; the clocks lie between
// the moment before the first session started and now.
void expectListed(const std::vector<LiveSession>& sessions, uint32_t protocol, SocketAddress remote,
                  const std::vector<Expected>& expected, int64_t wallBefore,
                  int64_t monotonicBefore) {
    // Equal sizes together with every expected connector being found rule out an extra entry, as
    // long as the expected connectors differ from each other.
    EXPECT_EQ(sessions.size(), expected.size());
    for (const Expected& e : expected) {
        SCOPED_TRACE("connector port " + std::to_string(e.connector.port));
        const std::optional<LiveSession> session = sessionOf(sessions, e.connector);
        ASSERT_TRUE(session.has_value());
        EXPECT_EQ(session->protocol, protocol);
        EXPECT_EQ(session->remote, remote);
        EXPECT_EQ(session->bytesFromConnector, e.fromConnector);
        EXPECT_EQ(session->bytesFromRemote, e.fromRemote);
        EXPECT_GE(session->startedWallMs, wallBefore);
        EXPECT_LE(session->startedWallMs, wallClockMs());
        EXPECT_GE(session->startedMonotonicMs, monotonicBefore);
        EXPECT_GE(session->lastByteMonotonicMs, session->startedMonotonicMs);
        EXPECT_LE(session->lastByteMonotonicMs, monotonicMs());
        // Compared exactly, without tolerance: both pairs of clock values must span the same time.
        // A session started at wall 1000 and monotonic 50 whose last byte came at monotonic 80
        // must show wall 1030. Two separate readings of the wall clock could differ from that by a
        // millisecond or by a clock adjustment.
        EXPECT_EQ(session->lastByteWallMs - session->startedWallMs,
                  session->lastByteMonotonicMs - session->startedMonotonicMs);
    }
}

// Sends `fromConnector` bytes one way and `fromRemote` the other, each received whole.
bool transfer(const SessionEnds& ends, size_t fromConnector, size_t fromRemote) {
    // One thread plays both ends, and each direction is sent completely before reading begins. The
    // sizes must therefore fit into what the sockets and the relay buffer between them. The chain
    // stops at the first step that fails.
    const std::string up(fromConnector, 'u');
    const std::string down(fromRemote, 'd');
    return sendAll(ends.connector, up.data(), up.size()) &&
           receiveExactly(ends.remote, up.size()) == up &&
           sendAll(ends.remote, down.data(), down.size()) &&
           receiveExactly(ends.connector, down.size()) == down;
}

class TcpLiveSessionsTest : public TcpEngineTest {
protected:
    // The format is set before any test body starts an operation, and under the lock that guards
    // the logging settings. The tests that read ended sessions back with endedLines depend on the
    // lines being written in it.
    TcpLiveSessionsTest() {
        std::lock_guard lock(engine.logging.loggingLock);
        engine.logging.entryFormat = sessionFiguresFormat;
    }
};

TEST_F(TcpLiveSessionsTest, SnapshotListsEachSessionWithItsAddressesAndBytes) {
    auto operation = engine.tcpOperation("127.0.0.1", remotePort);
    ASSERT_TRUE(operation->start());
    EXPECT_TRUE(operation->liveSessions().empty());
    // Both clocks are read before the first connection, so they are lower bounds for the start of
    // either session.
    const int64_t wallBefore = wallClockMs();
    const int64_t monotonicBefore = monotonicMs();
    SessionEnds a = openSession(listenPort(*operation), remoteListener);
    SessionEnds b = openSession(listenPort(*operation), remoteListener);
    ASSERT_TRUE(transfer(a, 1000, 2000));
    ASSERT_TRUE(transfer(b, 3000, 70000));
    // A second transfer on the same session shows that figures add up and are not replaced: 3000 +
    // 1 from the connector and 70000 + 1 from the remote side.
    ASSERT_TRUE(transfer(b, 1, 1));
    const SocketAddress connectorA{loopback(), localPortOf(a.connector)};
    const SocketAddress connectorB{loopback(), localPortOf(b.connector)};
    const SocketAddress remote{loopback(), remotePort};

    // Counted before they are sent on, so they are there once they have arrived.
    expectListed(operation->liveSessions(), protocolTcp, remote,
                 {{connectorA, 1000, 2000}, {connectorB, 3001, 70001}}, wallBefore,
                 monotonicBefore);

    // Assigning an empty value closes both sockets of the session. The operation notices this in
    // its own time, hence the wait before the list is examined again.
    a = SessionEnds();
    EXPECT_TRUE(waitFor([&] { return operation->liveSessions().size() == 1; }));
    expectListed(operation->liveSessions(), protocolTcp, remote, {{connectorB, 3001, 70001}},
                 wallBefore, monotonicBefore);
    b = SessionEnds();
    EXPECT_TRUE(waitFor([&] { return operation->sessionCount.load() == 0; }));
    EXPECT_TRUE(operation->liveSessions().empty());
    const std::vector<std::string> lines = stopAndCheck(*operation);
    EXPECT_TRUE(operation->liveSessions().empty());
    EXPECT_EQ(LoggedEngine::countEvent(lines, ended), 2u);
}

// A bounced session goes back to its connector's own address, not to anything configured; the
// list shows where it went.
TEST_F(TcpLiveSessionsTest, SnapshotShowsTheRemoteAddressActuallyUsed) {
    const uint32_t otherLoopback = ipv4(127, 0, 0, 2);
    Socket bounceListener = Socket::tcp();
    ASSERT_TRUE(bounceListener.bind({otherLoopback, 0}).ok());
    ASSERT_TRUE(bounceListener.listen(4).ok());
    const uint16_t bouncePort = localPortOf(bounceListener);
    auto operation = engine.tcpOperation("127.0.0.1", bouncePort);
    operation->bounce = true;
    ASSERT_TRUE(operation->start());
    {
        SessionEnds ends;
        ends.connector = Socket::tcp();
        ASSERT_TRUE(ends.connector.bind({otherLoopback, 0}).ok());
        ASSERT_TRUE(ends.connector.connect({loopback(), listenPort(*operation)}).ok());
        ends.remote = acceptWithin(bounceListener);
        setReceiveTimeout(ends.connector, 10s);
        setReceiveTimeout(ends.remote, 10s);
        ASSERT_TRUE(pingBothWays(ends));
        const std::vector<LiveSession> sessions = operation->liveSessions();
        ASSERT_EQ(sessions.size(), 1u);
        EXPECT_EQ(sessions[0].remote, (SocketAddress{otherLoopback, bouncePort}));
        EXPECT_EQ(sessions[0].connector,
                  (SocketAddress{otherLoopback, localPortOf(ends.connector)}));
    }
    // The inner block has closed both ends by now, so the session ends by itself before the
    // operation is stopped.
    EXPECT_TRUE(waitFor([&] { return operation->sessionCount.load() == 0; }));
    bounceListener.close();
    stopAndCheck(*operation);
}

TEST_F(TcpLiveSessionsTest, DisconnectEndsThatSessionAloneAndTheOperationGoesOn) {
    auto operation = engine.tcpOperation("127.0.0.1", remotePort);
    ASSERT_TRUE(operation->start());
    const uint16_t port = listenPort(*operation);
    SessionEnds a = openSession(port, remoteListener);
    SessionEnds b = openSession(port, remoteListener);
    ASSERT_TRUE(pingBothWays(a));
    ASSERT_TRUE(pingBothWays(b));
    const SocketAddress connectorA{loopback(), localPortOf(a.connector)};
    const SocketAddress connectorB{loopback(), localPortOf(b.connector)};

    // Two near misses come first: a port that no connector has, then connector A's port with
    // another address. Neither may end a session, which the checks after the real disconnect
    // confirm by still finding B.
    EXPECT_FALSE(operation->disconnect({loopback(), unusedTcpPort()})) << "no such session";
    EXPECT_FALSE(operation->disconnect({ipv4(127, 0, 0, 2), connectorA.port}))
        << "the address must match too";
    EXPECT_TRUE(operation->disconnect(connectorA));
    // Done when it answers: unlisted and uncounted, its end logged, without waiting.
    EXPECT_EQ(operation->sessionCount.load(), 1);
    EXPECT_EQ(operation->activeSessions.load(), 1);
    EXPECT_EQ(engine.counters.sessionCount.load(), 1);
    ASSERT_EQ(operation->liveSessions().size(), 1u);
    EXPECT_EQ(operation->liveSessions().front().connector, connectorB);
    EXPECT_FALSE(operation->disconnect(connectorA)) << "already ended";
    // The disconnect has to close both sides of the relay, so the connector and the remote end
    // each see their connection finish.
    EXPECT_TRUE(peerClosed(a.connector));
    EXPECT_TRUE(peerClosed(a.remote));
    EXPECT_TRUE(engine.waitForEvent(ended));

    EXPECT_TRUE(pingBothWays(b)) << "the other session relays on";
    EXPECT_TRUE(operation->running.load());
    {
        SessionEnds c = openSession(port, remoteListener);
        EXPECT_TRUE(pingBothWays(c)) << "and new connectors are served";
    }
    a = SessionEnds();
    b = SessionEnds();
    EXPECT_TRUE(waitFor([&] { return operation->sessionCount.load() == 0; }));
    const std::vector<std::string> lines = stopAndCheck(*operation);
    // The three are a, b and c. A disconnected session is logged as accepted and ended just like
    // the others.
    EXPECT_EQ(LoggedEngine::countEvent(lines, accepted), 3u);
    EXPECT_EQ(LoggedEngine::countEvent(lines, ended), 3u);
    const std::vector<EndedLine> endedSessions = endedLines(lines);
    ASSERT_FALSE(endedSessions.empty());
    // Session a heads the list because its end was already logged before any other session was
    // closed. Exactly one line may carry D, so the ends of b and c must show another letter.
    EXPECT_EQ(endedSessions.front().connectorPort, connectorA.port);
    EXPECT_EQ(endedSessions.front().end, "D");
    EXPECT_EQ(std::count_if(endedSessions.begin(), endedSessions.end(),
                            [](const EndedLine& line) { return line.end == "D"; }),
              1);
}

// The UDP counterpart, with the test itself acting as the remote side through one bound socket.
// The source address seen there identifies a session: replies sent to it travel back to that
// session's connector.
class UdpLiveSessionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        descriptorsBefore = openDescriptorCount();
        remote = bindUdp(&remotePort);
        setReceiveTimeout(remote, 10s);
        engine.attach(operation);
        configureUdp(operation, remotePort);
    }

    void TearDown() override {
        // DisconnectEndsThatSessionAloneAndTheOperationGoesOn has stopped the operation already to
        // read its log, so this may be a second stop.
        stopOperation(operation);
        expectQuiet(operation, engine.counters);
        EXPECT_TRUE(operation.liveSessions().empty());
        remote.close();
        EXPECT_EQ(openDescriptorCount(), descriptorsBefore);
    }

    // Sends `data` from `connector` and returns where the remote side saw it come from.
    SocketAddress sendThrough(const Socket& connector, const std::string& data) {
        // Any failure gives an empty address with port 0, which is why the tests check the port
        // before they use the result as a session.
        if (connector.send(data.data(), data.size()) != static_cast<ssize_t>(data.size()))
            return {};
        const Datagram datagram = receiveDatagram(remote);
        return datagram.data == data ? datagram.source : SocketAddress{};
    }

    // Replies from the remote socket itself, so the session sees them come from the address it
    // relays to. True only if the connector then receives exactly the same data.
    bool reply(const Socket& connector, SocketAddress session, const std::string& data) {
        return remote.sendTo(data.data(), data.size(), session) ==
                   static_cast<ssize_t>(data.size()) &&
               receiveDatagram(connector).data == data;
    }

    // Declared before the operation, so the log and counters it is attached to are destroyed after
    // it.
    LoggedEngine engine{sessionFiguresFormat};
    ForwardingOperation operation;
    Socket remote;
    uint16_t remotePort = 0;
    int descriptorsBefore = 0;
};

TEST_F(UdpLiveSessionsTest, SnapshotListsEachSessionWithItsAddressesAndBytes) {
    ASSERT_TRUE(operation.start());
    const int64_t wallBefore = wallClockMs();
    const int64_t monotonicBefore = monotonicMs();
    uint16_t portA = 0, portB = 0;
    Socket a = connectedUdp(operation.localPort, &portA);
    Socket b = connectedUdp(operation.localPort, &portB);
    const SocketAddress sessionA = sendThrough(a, std::string(10, 'a'));
    ASSERT_NE(sessionA.port, 0);
    // The same source address for the second datagram shows that it joined the existing session
    // and did not open another.
    ASSERT_EQ(sendThrough(a, std::string(5, 'a')), sessionA);
    const SocketAddress sessionB = sendThrough(b, std::string(1400, 'b'));
    ASSERT_NE(sessionB.port, 0);
    ASSERT_TRUE(reply(a, sessionA, std::string(20, 'r')));
    ASSERT_TRUE(reply(b, sessionB, std::string(30, 'r')));
    ASSERT_TRUE(reply(b, sessionB, std::string(3, 'r')));

    // The expected totals are sums over datagrams: 10 + 5 from connector A, and 30 + 3 back to
    // connector B.
    expectListed(operation.liveSessions(), protocolUdp, {loopback(), remotePort},
                 {{{loopback(), portA}, 15, 20}, {{loopback(), portB}, 1400, 33}}, wallBefore,
                 monotonicBefore);
}

TEST_F(UdpLiveSessionsTest, DisconnectEndsThatSessionAloneAndTheOperationGoesOn) {
    ASSERT_TRUE(operation.start());
    uint16_t portA = 0, portB = 0;
    Socket a = connectedUdp(operation.localPort, &portA);
    Socket b = connectedUdp(operation.localPort, &portB);
    const SocketAddress sessionA = sendThrough(a, "a");
    const SocketAddress sessionB = sendThrough(b, "b");
    // A datagram arriving at the remote side does not by itself show that its session is counted,
    // so the count is waited for before it is used as the starting point.
    ASSERT_TRUE(waitFor([&] { return operation.activeSessions.load() == 2; }));

    EXPECT_FALSE(operation.disconnect({loopback(), unusedUdpPort()})) << "no such session";
    EXPECT_TRUE(operation.disconnect({loopback(), portA}));
    // Done when it answers, long before the default 60 s of silence and without waiting for the
    // timer's next step: unlisted and uncounted, its end logged.
    EXPECT_EQ(operation.activeSessions.load(), 1);
    EXPECT_EQ(operation.sessionCount.load(), 1);
    EXPECT_EQ(engine.counters.sessionCount.load(), 1);
    ASSERT_EQ(operation.liveSessions().size(), 1u);
    EXPECT_EQ(operation.liveSessions().front().connector, (SocketAddress{loopback(), portB}));
    EXPECT_FALSE(operation.disconnect({loopback(), portA})) << "already ended";
    // So the disconnected connector's very next datagram is a new session, not the old one's.
    const SocketAddress again = sendThrough(a, "a2");
    EXPECT_NE(again.port, 0);
    // Connector a keeps its socket and port, so only a new session can account for a different
    // source address at the remote side. Together with b this brings the active sessions back to
    // 2.
    EXPECT_NE(again, sessionA);
    EXPECT_TRUE(waitFor([&] { return operation.activeSessions.load() == 2; }));
    EXPECT_TRUE(reply(a, again, "back"));
    EXPECT_TRUE(engine.waitForEvent(ended));

    EXPECT_EQ(sendThrough(b, "b2"), sessionB) << "the other session relays on";
    EXPECT_TRUE(reply(b, sessionB, "back"));
    EXPECT_TRUE(operation.running.load());

    stopOperation(operation);
    const std::vector<std::string> lines = engine.finalLines();
    EXPECT_EQ(LoggedEngine::countEvent(lines, accepted), 3u);
    EXPECT_EQ(LoggedEngine::countEvent(lines, ended), 3u);
    const std::vector<EndedLine> endedSessions = endedLines(lines);
    ASSERT_EQ(endedSessions.size(), 3u);
    // The disconnected session ended first and is listed first with D. The other two, b and the
    // second session of a, were still alive at the stop above and carry S.
    EXPECT_EQ(endedSessions[0].connectorPort, portA);
    EXPECT_EQ(endedSessions[0].end, "D");
    EXPECT_EQ(endedSessions[1].end, "S");
    EXPECT_EQ(endedSessions[2].end, "S");
}

// Snapshots and disconnects from other threads, in tight loops, while sessions start, relay and
// end on their own. Every session is still announced and ended once, counters come back to 0,
// and every snapshot is made of consistent figures. Under ThreadSanitizer this is the race check
// of the list, the figures and the disconnect against a session's own end.
using ConcurrentViewTest = TcpLiveSessionsTest;

// Echoes every connection on its own thread until the connection ends.
class ThreadedEcho {
public:
    // The thread is started in the constructor's body, when all members exist, including m_echoes,
    // which is declared after m_acceptor and is filled by that thread. The listener is held by
    // reference and must outlive this object.
    explicit ThreadedEcho(Socket& listener) : m_listener(listener) {
        m_acceptor = std::thread([this] { acceptAll(); });
    }
    // The acceptor is joined first because it alone adds to m_echoes; after that the vector can be
    // walked without a lock. Each echo thread ends when its connection does, or after 10 s without
    // data, so this destructor can block while clients stay connected.
    ~ThreadedEcho() {
        m_stop = true;
        m_acceptor.join();
        for (std::thread& thread : m_echoes)
            thread.join();
    }

private:
    void acceptAll() {
        while (!m_stop) {
            // The short poll lets the loop notice m_stop within about 20 ms when no connection
            // arrives. A blocking accept could keep the destructor waiting forever.
            pollfd p{m_listener.fd(), POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            Socket connection = m_listener.accept(nullptr);
            if (!connection.valid())
                continue;
            // The socket moves into the thread's own function object, so it stays open for as long
            // as that thread echoes and is closed when the thread is finished.
            m_echoes.emplace_back([connection = std::move(connection)] {
                setReceiveTimeout(connection, 10s);
                char buffer[4096];
                for (ssize_t got; (got = connection.receive(buffer, sizeof buffer)) > 0;)
                    if (!sendAll(connection, buffer, static_cast<size_t>(got)))
                        break;
            });
        }
    }

    Socket& m_listener;
    std::atomic<bool> m_stop{false};
    std::thread m_acceptor;
    std::vector<std::thread> m_echoes;
};

// Checks every snapshot it takes; counts what it saw wrong.
struct SnapshotChecker {
    uint32_t protocol;
    uint16_t remotePort;
    // Upper limit for the bytes of one session in one direction. Snapshots are taken in the middle
    // of transfers, so only a limit can be checked, not an exact figure.
    uint64_t mostBytes;
    std::atomic<int> faults{0};
    std::atomic<int> nonEmpty{0};

    // A snapshot raises nonEmpty by one at most, but adds a fault for each unsound session in it.
    // The tests need nonEmpty above 0 at the end, because a run that saw only empty lists would
    // report no faults either.
    void check(const std::vector<LiveSession>& sessions) {
        if (!sessions.empty())
            nonEmpty.fetch_add(1);
        for (const LiveSession& s : sessions) {
            const bool sound =
                s.protocol == protocol && s.remote.port == remotePort &&
                s.connector.address == loopback() && s.bytesFromConnector <= mostBytes &&
                s.bytesFromRemote <= mostBytes && s.lastByteMonotonicMs >= s.startedMonotonicMs;
            if (!sound)
                faults.fetch_add(1);
        }
    }
};

// Runs `reader` and `disconnector` in loops until `done`, each at most `rounds` times.
template <typename Reader, typename Disconnector>
void whileRunning(const std::atomic<bool>& done, Reader reader, Disconnector disconnector,
                  int rounds = 200000) {
    // The limit on rounds ends the loops even if done is never set. Both threads are joined before
    // returning, so what they capture by reference stays valid while they run.
    std::thread readerThread([&] {
        for (int i = 0; i < rounds && !done.load(); ++i)
            reader();
    });
    std::thread disconnectThread([&] {
        for (int i = 0; i < rounds && !done.load(); ++i)
            disconnector(i);
    });
    readerThread.join();
    disconnectThread.join();
}

TEST_F(ConcurrentViewTest, TcpSnapshotsAndDisconnectsRaceSessionsSafely) {
    constexpr int clients = 4;
    constexpr int sessionsEach = 40;
    constexpr size_t payload = 2000;
    auto operation = engine.tcpOperation("127.0.0.1", remotePort);
    ASSERT_TRUE(operation->start());
    const uint16_t port = listenPort(*operation);
    std::atomic<int> disconnected{0};
    std::atomic<int> echoed{0};
    SnapshotChecker checker{protocolTcp, remotePort, payload};
    {
        // Lives in this inner block so that its destructor joins the echo threads only after the
        // clients are joined and the session count is back to 0.
        ThreadedEcho echo(remoteListener);
        std::atomic<bool> done{false};
        std::vector<std::thread> clientThreads;
        std::atomic<int> clientsLeft{clients};
        for (int c = 0; c < clients; ++c) {
            clientThreads.emplace_back([&] {
                const std::string data(payload, 'x');
                for (int i = 0; i < sessionsEach; ++i) {
                    Socket connector = connectTcp(port);
                    setReceiveTimeout(connector, 10s);
                    // A disconnect may cut the echo short; the session still ends once.
                    if (sendAll(connector, data.data(), data.size()) &&
                        receiveExactly(connector, payload) == data)
                        echoed.fetch_add(1);
                }
                // fetch_sub returns the value before the subtraction, so with 4 clients the calls
                // return 4, 3, 2 and 1, and only the last client to finish sets done.
                if (clientsLeft.fetch_sub(1) == 1)
                    done = true;
            });
        }
        whileRunning(
            done, [&] { checker.check(operation->liveSessions()); },
            [&](int i) {
                const std::vector<LiveSession> sessions = operation->liveSessions();
                // Only every third round tries a disconnect; the others just take another
                // snapshot. The session picked may have ended since the snapshot, in which case
                // disconnect returns false and is not counted.
                if (i % 3 == 0 && !sessions.empty() && operation->disconnect(sessions[0].connector))
                    disconnected.fetch_add(1);
            });
        for (std::thread& thread : clientThreads)
            thread.join();
        EXPECT_TRUE(waitFor([&] { return operation->sessionCount.load() == 0; }));
    }
    EXPECT_TRUE(operation->liveSessions().empty());
    const std::vector<std::string> lines = stopAndCheck(*operation);
    EXPECT_EQ(checker.faults.load(), 0);
    EXPECT_GT(checker.nonEmpty.load(), 0) << "no snapshot ever saw a session";
    // Exactly 4 * 40 = 160 of each: a disconnect may shorten a session but must neither hide it
    // nor have its end logged twice.
    EXPECT_EQ(LoggedEngine::countEvent(lines, accepted),
              static_cast<size_t>(clients * sessionsEach));
    EXPECT_EQ(LoggedEngine::countEvent(lines, ended), static_cast<size_t>(clients * sessionsEach));
    // A disconnect that found its session already ending on its own does not count; one that
    // did can still lose the letter to an end of stream that came first.
    const std::vector<EndedLine> endedSessions = endedLines(lines);
    const auto disconnectedLines =
        std::count_if(endedSessions.begin(), endedSessions.end(),
                      [](const EndedLine& line) { return line.end == "D"; });
    EXPECT_LE(disconnectedLines, disconnected.load());
    // Each of the 160 sessions must have echoed everything or been disconnected. One disconnected
    // after its echo was complete counts on both sides, so the sum may exceed 160.
    EXPECT_GE(echoed.load() + disconnected.load(), clients * sessionsEach);
}

TEST_F(ConcurrentViewTest, UdpSnapshotsAndDisconnectsRaceSessionsSafely) {
    constexpr int clients = 4;
    constexpr int sessionsEach = 25;
    constexpr int datagramsEach = 5;
    uint16_t udpRemotePort = 0;
    Socket udpRemote = bindUdp(&udpRemotePort);
    // Lets the echo thread look at done again at least every 100 ms when no datagrams come in.
    setReceiveTimeout(udpRemote, 100ms);
    ForwardingOperation operation;
    engine.attach(operation);
    configureUdp(operation, udpRemotePort);
    operation.udpTimeoutMs = 1000;
    // Well above the 4 * 25 = 100 connectors, leaving room for the additional sessions that
    // disconnects bring about.
    operation.maxSessions = 1000;
    ASSERT_TRUE(operation.start());
    std::atomic<bool> done{false};
    std::atomic<int> disconnected{0};
    // A connector sends 5 datagrams of 16 bytes, so no session may show more than 80 bytes either
    // way. The limit relies on no two connectors sharing a session.
    SnapshotChecker checker{protocolUdp, udpRemotePort, 16 * datagramsEach};
    // Echoes every datagram back to the session it came from.
    std::thread echo([&] {
        char buffer[2048];
        while (!done.load()) {
            SocketAddress from;
            const ssize_t got = udpRemote.receiveFrom(buffer, sizeof buffer, &from);
            if (got > 0)
                udpRemote.sendTo(buffer, static_cast<size_t>(got), from);
        }
    });
    std::vector<std::thread> clientThreads;
    std::atomic<int> clientsLeft{clients};
    // Every connector of every client kept open until all clients are done, so that no port
    // comes back to join a session still alive (one of a client that finished first): every
    // session then carries only its own datagrams.
    std::vector<std::vector<Socket>> connectors(clients);
    for (int c = 0; c < clients; ++c) {
        clientThreads.emplace_back([&, c] {
            // The outer vector has its full size before the threads start and each client uses
            // only its own element, so no lock is needed.
            std::vector<Socket>& used = connectors[static_cast<size_t>(c)];
            for (int i = 0; i < sessionsEach; ++i) {
                // The reference is used only within this round, since the next emplace_back may
                // move the sockets to new storage.
                Socket& connector = used.emplace_back(connectedUdp(operation.localPort));
                setReceiveTimeout(connector, 200ms);
                for (int d = 0; d < datagramsEach; ++d) {
                    // Neither the send nor the receive is checked, as a disconnect may cost a
                    // datagram its echo. A missing echo costs 200 ms, so a connector takes about 1
                    // s at worst.
                    connector.send("0123456789abcdef", 16);
                    char buffer[64];
                    (void)connector.receive(buffer, sizeof buffer);
                }
            }
            if (clientsLeft.fetch_sub(1) == 1)
                done = true;
        });
    }
    whileRunning(
        done, [&] { checker.check(operation.liveSessions()); },
        [&](int i) {
            const std::vector<LiveSession> sessions = operation.liveSessions();
            if (i % 3 == 0 && !sessions.empty() && operation.disconnect(sessions[0].connector))
                disconnected.fetch_add(1);
        });
    for (std::thread& thread : clientThreads)
        thread.join();
    // done was set by the last client, so the echo thread leaves its loop after its current
    // receive, within about 100 ms.
    echo.join();

    stopOperation(operation);
    connectors.clear();
    expectQuiet(operation, engine.counters);
    EXPECT_TRUE(operation.liveSessions().empty());
    const std::vector<std::string> lines = engine.finalLines();
    EXPECT_EQ(checker.faults.load(), 0);
    EXPECT_GT(checker.nonEmpty.load(), 0) << "no snapshot ever saw a session";
    // One session per connector, and one more after each disconnect that met a connector still
    // sending.
    const size_t acceptedLines = LoggedEngine::countEvent(lines, accepted);
    EXPECT_GT(acceptedLines, 0u);
    // At most one session per connector and one per successful disconnect: with 7 disconnects, no
    // more than 100 + 7. There is no exact figure, because a disconnect after a connector's last
    // datagram brings no new session.
    EXPECT_LE(acceptedLines, static_cast<size_t>(clients * sessionsEach + disconnected.load()));
    EXPECT_EQ(LoggedEngine::countEvent(lines, ended), acceptedLines);
    const std::vector<EndedLine> endedSessions = endedLines(lines);
    // Stricter than the TCP test: here each disconnect that returned true must appear as exactly
    // one line with D.
    EXPECT_EQ(std::count_if(endedSessions.begin(), endedSessions.end(),
                            [](const EndedLine& line) { return line.end == "D"; }),
              disconnected.load());
    // These sockets are the test's own and must be closed before descriptors are counted. The
    // connectors were released further up for the same reason.
    udpRemote.close();
    remoteListener.close();
    EXPECT_EQ(openDescriptorCount(), descriptorsBefore);
}

} // namespace
} // namespace zavrin::test
