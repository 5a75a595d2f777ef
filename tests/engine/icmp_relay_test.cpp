#include "engine/forwarding_operation.h"
#include "engine/icmp_message.h"
#include "engine/icmp_relay.h"
#include "engine/udp_session.h"
#include "support/test_support.h"
#include "support/udp_support.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <vector>

#include <gtest/gtest.h>

namespace zavrin::test {
namespace {

using namespace std::chrono_literals;

// ---- Session lookup, over a hand-filled table ----

std::shared_ptr<UdpSession> entry(uint32_t clientAddress, uint16_t clientPort,
                                  uint16_t sessionLocalPort) {
    auto session = std::make_shared<UdpSession>();
    session->clientAddress = clientAddress;
    session->clientPort = clientPort;
    session->sessionLocalPort = sessionLocalPort;
    return session;
}

IcmpError errorAbout(uint32_t destination, uint16_t sourcePort, uint16_t destinationPort) {
    IcmpError error;
    error.type = 3;
    error.code = 3;
    error.quotedSource = ipv4(10, 9, 9, 9);
    error.quotedDestination = destination;
    error.quotedSourcePort = sourcePort;
    error.quotedDestinationPort = destinationPort;
    return error;
}

struct LookupCase {
    const char* name;
    bool bounce;
    IcmpError error;
    std::optional<SocketAddress> expected;
};

// Shows the case by its name rather than as a dump of its bytes.
void PrintTo(const LookupCase& c, std::ostream* out) {
    *out << c.name;
}

const uint32_t remoteAddress = ipv4(10, 0, 0, 53);
const uint32_t connectorA = ipv4(192, 168, 1, 10);
const uint32_t connectorB = ipv4(192, 168, 1, 20);

class IcmpSessionLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(IcmpSessionLookup, FindsTheConnectorWhoseDatagramCausedTheError) {
    ForwardingOperation operation;
    operation.protocol = protocolUdp;
    operation.remoteHost = "10.0.0.53";
    operation.remotePort = 53;
    operation.bounce = GetParam().bounce;
    operation.udpSessions = {entry(connectorA, 1111, 40001), entry(connectorB, 2222, 40002),
                             entry(connectorB, 3333, 40001)};
    EXPECT_EQ(findIcmpConnector(operation, GetParam().error, remoteAddress), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IcmpSessionLookup,
    ::testing::Values(
        LookupCase{"RemoteHostFirstMatchingPort", false, errorAbout(remoteAddress, 40001, 53),
                   SocketAddress{connectorA, 1111}},
        LookupCase{"RemoteHostSecondSession", false, errorAbout(remoteAddress, 40002, 53),
                   SocketAddress{connectorB, 2222}},
        LookupCase{"RemoteHostOtherDestination", false, errorAbout(ipv4(10, 0, 0, 54), 40001, 53),
                   std::nullopt},
        LookupCase{"RemoteHostOtherRemotePort", false, errorAbout(remoteAddress, 40001, 54),
                   std::nullopt},
        LookupCase{"NoSessionsPort", false, errorAbout(remoteAddress, 49999, 53), std::nullopt},
        LookupCase{"BounceMatchesConnectorAddress", true, errorAbout(connectorB, 40001, 53),
                   SocketAddress{connectorB, 3333}},
        LookupCase{"BounceOtherAddress", true, errorAbout(ipv4(192, 168, 1, 30), 40001, 53),
                   std::nullopt},
        LookupCase{"BounceOtherRemotePort", true, errorAbout(connectorA, 40001, 54), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IcmpRoutingInterface, LoopbackIsReachedFromLoopback) {
    EXPECT_EQ(routingInterfaceFor(loopback()), loopback());
}

// ---- Relay on real raw sockets ----

// The ICMP part (after the outer IPv4 header) of the next message on `raw` that is an error
// quoting a UDP datagram to `quotedDestinationPort`; empty when none came in time.
std::optional<std::vector<uint8_t>> nextErrorAbout(const Socket& raw,
                                                   uint16_t quotedDestinationPort,
                                                   std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::vector<uint8_t> buffer(65536);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{raw.fd(), POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        const ssize_t n = ::recv(raw.fd(), buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n < 20)
            continue;
        const size_t outer = size_t{buffer[0] & 0x0Fu} * 4;
        if (static_cast<size_t>(n) < outer + icmpReplyLength)
            continue;
        const uint8_t* icmp = buffer.data() + outer;
        const uint16_t port = static_cast<uint16_t>(icmp[30] << 8 | icmp[31]);
        if (icmp[0] == 3 && port == quotedDestinationPort)
            return std::vector<uint8_t>(icmp, icmp + (n - static_cast<ssize_t>(outer)));
    }
    return std::nullopt;
}

uint16_t word(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

uint32_t address(const uint8_t* p) {
    uint32_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

// An ICMP error as a router or host would send it about a datagram sourcePort -> 127.0.0.1:
// destinationPort; the caller may spoil any byte before it is sent.
std::vector<uint8_t> craftError(uint16_t sourcePort, uint16_t destinationPort) {
    std::vector<uint8_t> icmp(36, 0);
    icmp[0] = 3;
    icmp[1] = 3;
    uint8_t* quoted = icmp.data() + 8;
    quoted[0] = 0x45;
    quoted[3] = 29;
    quoted[8] = 64;
    quoted[9] = 17;
    const uint32_t local = loopback();
    std::memcpy(quoted + 12, &local, 4);
    std::memcpy(quoted + 16, &local, 4);
    icmp[28] = static_cast<uint8_t>(sourcePort >> 8);
    icmp[29] = static_cast<uint8_t>(sourcePort);
    icmp[30] = static_cast<uint8_t>(destinationPort >> 8);
    icmp[31] = static_cast<uint8_t>(destinationPort);
    icmp[33] = 9;
    return icmp;
}

enum class Checksum { Correct, Wrong };

void sendIcmp(const Socket& raw, std::vector<uint8_t> icmp, Checksum checksum = Checksum::Correct) {
    icmp[2] = icmp[3] = 0;
    const uint16_t sum = internetChecksum(icmp);
    icmp[2] = static_cast<uint8_t>(sum >> 8);
    icmp[3] = static_cast<uint8_t>(sum ^ (checksum == Checksum::Wrong ? 0x01 : 0x00));
    ASSERT_EQ(raw.sendTo(icmp.data(), icmp.size(), {loopback(), 0}),
              static_cast<ssize_t>(icmp.size()));
}

class IcmpRelayTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!canOpenRawSockets())
            GTEST_SKIP() << "needs CAP_NET_RAW (run as root) for raw ICMP sockets";
        descriptorsBefore = openDescriptorCount();
        capture = Socket::rawIcmp();
        harness.attach(operation);
        configureUdp(operation, unusedUdpPort());
        operation.forwardIcmp = true;
    }

    void TearDown() override {
        if (!capture.valid())
            return;
        operation.stop();
        ASSERT_FALSE(operation.running.load());
        EXPECT_FALSE(operation.icmpRunning.load());
        EXPECT_EQ(operation.threadCount.load(), 0);
        EXPECT_EQ(harness.counters.threadCount.load(), 0);
        capture.close();
        EXPECT_EQ(openDescriptorCount(), descriptorsBefore);
    }

    EngineHarness harness;
    ForwardingOperation operation;
    Socket capture;
    int descriptorsBefore = 0;
};

TEST_F(IcmpRelayTest, ConnectorSeesPortUnreachableOfTheRemoteHost) {
    ASSERT_TRUE(operation.start());
    uint16_t connectorPort = 0;
    Socket connector = connectedUdp(operation.localPort, &connectorPort);
    setReceiveTimeout(connector, 10s);
    ASSERT_EQ(connector.send("anyone?", 7), 7);

    // The remote port has no listener: its port-unreachable comes back to us, relayed.
    char buffer[64];
    errno = 0;
    EXPECT_EQ(connector.receive(buffer, sizeof buffer), -1);
    EXPECT_EQ(errno, ECONNREFUSED);

    std::optional<std::vector<uint8_t>> relayed = nextErrorAbout(capture, operation.localPort, 10s);
    ASSERT_TRUE(relayed);
    ASSERT_EQ(relayed->size(), icmpReplyLength);
    const uint8_t* icmp = relayed->data();
    EXPECT_EQ(icmp[0], 3);
    EXPECT_EQ(icmp[1], 3);
    EXPECT_EQ(internetChecksum(*relayed), 0) << "ICMP checksum";
    EXPECT_EQ(internetChecksum(std::span<const uint8_t>(icmp + 8, 20)), 0) << "IPv4 checksum";
    EXPECT_EQ(icmp[8] >> 4, 4);
    EXPECT_EQ(icmp[8 + 9], 17);
    EXPECT_EQ(address(icmp + 8 + 12), loopback()) << "quoted source: the connector";
    EXPECT_EQ(address(icmp + 8 + 16), loopback()) << "quoted destination: our interface";
    EXPECT_EQ(word(icmp + 28), connectorPort);
    EXPECT_EQ(word(icmp + 30), operation.localPort);
    EXPECT_EQ(word(icmp + 32), 8 + 7) << "quoted UDP length";
    EXPECT_EQ(word(icmp + 34), 0);
    EXPECT_TRUE(operation.running.load());
}

TEST_F(IcmpRelayTest, WithoutRelayTheConnectorSeesNoError) {
    operation.forwardIcmp = false;
    ASSERT_TRUE(operation.start());
    Socket connector = connectedUdp(operation.localPort);
    setReceiveTimeout(connector, 1s);
    ASSERT_EQ(connector.send("anyone?", 7), 7);
    char buffer[64];
    errno = 0;
    EXPECT_EQ(connector.receive(buffer, sizeof buffer), -1);
    EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << "errno " << errno;
}

TEST_F(IcmpRelayTest, CraftedMessagesThatAreNotAboutASessionAreIgnored) {
    uint16_t remotePort = 0;
    Socket remote = bindUdp(&remotePort);
    setReceiveTimeout(remote, 10s);
    operation.remotePort = remotePort;
    ASSERT_TRUE(operation.start());
    Socket connector = connectedUdp(operation.localPort);
    ASSERT_EQ(connector.send("x", 1), 1);
    const Datagram datagram = receiveDatagram(remote);
    ASSERT_EQ(datagram.data, "x");
    const uint16_t sessionPort = datagram.source.port;
    ASSERT_TRUE(waitFor([&] { return operation.activeSessions.load() == 1; }));

    std::vector<uint8_t> echoReply = craftError(sessionPort, remotePort);
    echoReply[0] = 0;
    echoReply[1] = 0;
    std::vector<uint8_t> shortMessage = craftError(sessionPort, remotePort);
    shortMessage.resize(35);
    std::vector<uint8_t> quotedVersion6 = craftError(sessionPort, remotePort);
    quotedVersion6[8] = 0x65;
    std::vector<uint8_t> quotedOptions = craftError(sessionPort, remotePort);
    quotedOptions[8] = 0x46;
    for (const auto& message : {echoReply, shortMessage, quotedVersion6, quotedOptions,
                                craftError(static_cast<uint16_t>(sessionPort + 1), remotePort),
                                craftError(sessionPort, static_cast<uint16_t>(remotePort + 1))})
        sendIcmp(capture, message);
    sendIcmp(capture, craftError(sessionPort, remotePort), Checksum::Wrong);
    // The relay handles messages in order: once this one is relayed, the others were dropped.
    sendIcmp(capture, craftError(sessionPort, remotePort));

    int relayedCount = 0;
    while (nextErrorAbout(capture, operation.localPort, relayedCount == 0 ? 10s : 500ms))
        ++relayedCount;
    EXPECT_EQ(relayedCount, 1);
    EXPECT_TRUE(operation.running.load());
}

struct RawSocketCase {
    const char* name;
    bool forwardIcmp;
    int rawSockets;
};

// Shows the case by its name rather than as a dump of its bytes.
void PrintTo(const RawSocketCase& c, std::ostream* out) {
    *out << c.name;
}

class IcmpRawSocketUse : public IcmpRelayTest,
                         public ::testing::WithParamInterface<RawSocketCase> {};

TEST_P(IcmpRawSocketUse, OnlyARelayingOperationOpensARawSocket) {
    operation.forwardIcmp = GetParam().forwardIcmp;
    const int before = ownRawSocketCount();
    ASSERT_TRUE(operation.start());
    EXPECT_EQ(ownRawSocketCount(), before + GetParam().rawSockets);
    operation.stop();
    ASSERT_FALSE(operation.running.load());
    EXPECT_EQ(ownRawSocketCount(), before);
}

INSTANTIATE_TEST_SUITE_P(ForwardIcmp, IcmpRawSocketUse,
                         ::testing::Values(RawSocketCase{"Set", true, 1},
                                           RawSocketCase{"Clear", false, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace zavrin::test
