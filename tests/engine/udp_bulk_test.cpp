#include "engine/forwarding_operation.h"
#include "support/test_support.h"
#include "support/udp_support.h"

#include <atomic>
#include <cstring>
#include <sys/socket.h>
#include <thread>

#include <gtest/gtest.h>

namespace zavrin::test {
namespace {

constexpr int datagramCount = 10000;
constexpr size_t datagramSize = 1400;
// Datagrams in flight at most; far below what the socket buffers on the way can hold, so that
// loopback drops nothing however the threads are scheduled.
constexpr int window = 16;

void fillDatagram(char* buffer, uint32_t sequence) {
    for (size_t i = 0; i < datagramSize; ++i)
        buffer[i] = static_cast<char>((sequence * 131 + i) & 0xFF);
    std::memcpy(buffer, &sequence, sizeof sequence);
}

TEST(UdpBulk, PacedStreamThroughOneSessionArrivesWholeAndInOrder) {
    EngineHarness harness;
    uint16_t remotePort = 0;
    Socket remote = bindUdp(&remotePort);
    setReceiveTimeout(remote, std::chrono::seconds(10));
    ForwardingOperation operation;
    harness.attach(operation);
    configureUdp(operation, remotePort);
    ASSERT_TRUE(operation.start());
    Socket connector = connectedUdp(operation.localPort);

    // The remote side echoes every datagram back through the session.
    std::atomic<int> echoed{0};
    std::atomic<bool> remoteIntact{true};
    std::thread echo([&] {
        char buffer[65536];
        char expected[datagramSize];
        for (int i = 0; i < datagramCount; ++i) {
            SocketAddress source;
            const ssize_t n = remote.receiveFrom(buffer, sizeof buffer, &source);
            fillDatagram(expected, static_cast<uint32_t>(i));
            if (n != static_cast<ssize_t>(datagramSize) ||
                std::memcmp(buffer, expected, datagramSize) != 0) {
                remoteIntact.store(false);
                return;
            }
            (void)remote.sendTo(buffer, static_cast<size_t>(n), source);
            echoed.fetch_add(1);
        }
    });

    char out[datagramSize];
    char in[65536];
    int sent = 0;
    int received = 0;
    bool intact = true;
    while (received < datagramCount && intact) {
        while (sent < datagramCount && sent - received < window) {
            fillDatagram(out, static_cast<uint32_t>(sent));
            if (connector.send(out, datagramSize) != static_cast<ssize_t>(datagramSize))
                break;
            ++sent;
        }
        const ssize_t n = connector.receive(in, sizeof in);
        fillDatagram(out, static_cast<uint32_t>(received));
        intact = n == static_cast<ssize_t>(datagramSize) && std::memcmp(in, out, datagramSize) == 0;
        if (intact)
            ++received;
    }
    echo.join();

    EXPECT_TRUE(remoteIntact.load()) << "remote side got a datagram out of order or damaged";
    EXPECT_EQ(received, datagramCount) << "connector got datagram " << received << " wrong";
    const double totalBytes = double{datagramCount} * datagramSize;
    EXPECT_EQ(operation.bytesFromConnectors.load(), totalBytes);
    EXPECT_EQ(operation.bytesFromRemote.load(), totalBytes);
    EXPECT_EQ(operation.totalSessions.load(), 1);
    operation.stop();
    ASSERT_FALSE(operation.running.load());
    EXPECT_EQ(operation.threadCount.load(), 0);
}

} // namespace
} // namespace zavrin::test
