#pragma once

// Helpers for engine tests of UDP operations. Header-only, so that the support library keeps
// linking against the platform library alone.

#include "engine/engine_counters.h"
#include "engine/forwarding_operation.h"
#include "logging/event_log.h"
#include "logging/logging_settings.h"
#include "support/engine_support.h"
#include "support/test_support.h"

#include <algorithm>
#include <cstdint>
#include <dirent.h>
#include <fstream>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

namespace zavrin::test {

// The engine's surroundings for UDP tests; every event becomes one line
// "<event text>|<connector ip>|<port>|<proto>".
class EngineHarness : public LoggedEngine {
public:
    EngineHarness() : LoggedEngine("%G%Z%E|%CIP|%CPort|%P") {}
};

// A UDP operation on 127.0.0.1 with an OS-chosen listening port (found by binding first).
inline void configureUdp(ForwardingOperation& operation, uint16_t remotePort) {
    operation.protocol = protocolUdp;
    operation.localAddress = loopback();
    operation.localPort = unusedUdpPort();
    operation.remoteHost = "127.0.0.1";
    operation.remotePort = remotePort;
}

// A UDP operation forwarding 127.0.0.1:localPort to a remote socket of the test, not started.
// At the end it is stopped and must have left nothing behind: no session, no thread, no
// descriptor.
class UdpOperationTest : public ::testing::Test {
protected:
    void SetUp() override {
        descriptorsBefore = openDescriptorCount();
        remote = bindUdp(&remotePort);
        setReceiveTimeout(remote, std::chrono::seconds(10));
        harness.attach(operation);
        configureUdp(operation, remotePort);
    }

    void TearDown() override {
        operation.stop();
        ASSERT_FALSE(operation.running.load());
        EXPECT_EQ(operation.sessionCount.load(), 0);
        EXPECT_EQ(operation.activeSessions.load(), 0);
        EXPECT_EQ(operation.threadCount.load(), 0);
        EXPECT_EQ(harness.counters.threadCount.load(), 0);
        EXPECT_EQ(harness.counters.sessionCount.load(), 0);
        closeSockets();
        remote.close();
        EXPECT_EQ(openDescriptorCount(), descriptorsBefore);
    }

    // The test's own sockets beside `remote`, closed before the descriptors are counted.
    virtual void closeSockets() {}

    EngineHarness harness;
    ForwardingOperation operation;
    Socket remote;
    uint16_t remotePort = 0;
    int descriptorsBefore = 0;
};

// A UDP socket bound to 127.0.0.1 and connected to 127.0.0.1:port, with a receive timeout.
inline Socket connectedUdp(uint16_t port, uint16_t* localPort = nullptr) {
    uint16_t bound = 0;
    Socket socket = bindUdp(&bound);
    if (!socket.connect({loopback(), port}).ok())
        return Socket();
    setReceiveTimeout(socket, std::chrono::seconds(10));
    if (localPort)
        *localPort = bound;
    return socket;
}

// One datagram received with its source; empty text and port 0 when none arrived in time.
struct Datagram {
    std::string data;
    SocketAddress source;
};
inline Datagram receiveDatagram(const Socket& socket) {
    char buffer[65536];
    Datagram datagram;
    ssize_t n = socket.receiveFrom(buffer, sizeof buffer, &datagram.source);
    if (n > 0)
        datagram.data.assign(buffer, static_cast<size_t>(n));
    else
        datagram.source = {};
    return datagram;
}

// Socket inodes of this process's descriptors that are raw sockets.
inline std::set<std::string> rawSocketInodes() {
    std::set<std::string> raw;
    std::ifstream table("/proc/net/raw");
    std::string line;
    std::getline(table, line); // header
    while (std::getline(table, line)) {
        std::vector<std::string> fields;
        size_t pos = 0;
        while (pos < line.size()) {
            size_t start = line.find_first_not_of(' ', pos);
            if (start == std::string::npos)
                break;
            size_t end = line.find(' ', start);
            fields.push_back(line.substr(start, end - start));
            pos = end == std::string::npos ? line.size() : end;
        }
        if (fields.size() > 9)
            raw.insert(fields[9]);
    }
    return raw;
}

// How many of this process's open descriptors are raw sockets.
inline int ownRawSocketCount() {
    const std::set<std::string> raw = rawSocketInodes();
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    if (!dir)
        return -1;
    while (dirent* entry = readdir(dir)) {
        char target[256];
        const std::string path = std::string("/proc/self/fd/") + entry->d_name;
        ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
        if (n <= 0)
            continue;
        const std::string link(target, static_cast<size_t>(n));
        if (link.rfind("socket:[", 0) == 0 && raw.count(link.substr(8, link.size() - 9)))
            ++count;
    }
    closedir(dir);
    return count;
}

// Whether this process may open raw sockets (root or CAP_NET_RAW).
inline bool canOpenRawSockets() {
    Socket probe = Socket::rawIcmp();
    return probe.valid();
}

} // namespace zavrin::test
