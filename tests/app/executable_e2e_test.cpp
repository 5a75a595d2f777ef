// The built program itself: a copy beside a prepared settings file, started as a user would,
// forwarding real TCP and UDP traffic on loopback and logging it.
#include "storage/settings_file.h"
#include "support/child_process.h"
#include "support/test_support.h"

#include <atomic>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

namespace zavrin {
namespace {

using namespace std::chrono_literals;

std::unique_ptr<ForwardingOperation> runningOperation(uint32_t protocol, uint16_t localPort,
                                                      uint16_t remotePort) {
    auto operation = std::make_unique<ForwardingOperation>();
    operation->protocol = protocol;
    operation->localInterfaceText = "127.0.0.1";
    operation->localAddress = test::loopback();
    operation->localPort = localPort;
    operation->remoteHost = "127.0.0.1";
    operation->remotePort = remotePort;
    operation->udpTimeoutMs = 1000;
    operation->storedRunning = true; // the mark a previous run left
    return operation;
}

// Echoes every TCP connection and every UDP datagram until stopped.
class EchoServers {
public:
    EchoServers() : m_tcp(test::listenTcp(&tcpPort)), m_udp(test::bindUdp(&udpPort)) {
        test::setReceiveTimeout(m_udp, 100ms);
        m_threads.emplace_back([this] { serveTcp(); });
        m_threads.emplace_back([this] { serveUdp(); });
    }
    ~EchoServers() {
        m_stop = true;
        m_tcp.shutdown(SHUT_RDWR);
        for (std::thread& thread : m_threads)
            thread.join();
    }
    uint16_t tcpPort = 0;
    uint16_t udpPort = 0;

private:
    void serveTcp() {
        while (!m_stop) {
            Socket connection = m_tcp.accept(nullptr);
            if (!connection.valid())
                return;
            test::setReceiveTimeout(connection, 5s);
            char buffer[4096];
            for (ssize_t got; (got = connection.receive(buffer, sizeof buffer)) > 0;)
                connection.send(buffer, static_cast<size_t>(got));
        }
    }
    void serveUdp() {
        char buffer[2048];
        while (!m_stop) {
            SocketAddress from;
            const ssize_t got = m_udp.receiveFrom(buffer, sizeof buffer, &from);
            if (got > 0)
                m_udp.sendTo(buffer, static_cast<size_t>(got), from);
        }
    }

    Socket m_tcp;
    Socket m_udp;
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

// The started program in a world of its own (as "nobody" when the tests run as root, so that
// its control socket is the world's and not the machine's); killed on the way out whatever
// happened.
class Program {
public:
    Program(const test::ChildWorld& world, const std::string& path, const std::string& output)
        : m_child({path, "-noinstall"}, world.environment({"QT_QPA_PLATFORM=offscreen"}), output) {}
    bool started() const { return m_child.pid() > 0; }
    bool running() {
        if (!m_exit)
            m_exit = m_child.waitForExit(1ms);
        return !m_exit;
    }
    // Asks the program to end, and forces it after a grace period.
    bool stop() {
        ::kill(m_child.pid(), SIGTERM);
        if (test::waitFor([this] { return !running(); }, 10s))
            return true;
        ::kill(m_child.pid(), SIGKILL);
        return test::waitFor([this] { return !running(); }, 10s);
    }

private:
    test::ChildProcess m_child;
    std::optional<int> m_exit;
};

bool tcpRoundTrip(uint16_t port, const std::string& payload) {
    Socket client = test::connectTcp(port);
    if (!client.valid())
        return false;
    test::setReceiveTimeout(client, 5s);
    if (client.send(payload.data(), payload.size()) != static_cast<ssize_t>(payload.size()))
        return false;
    return test::receiveExactly(client, payload.size()) == payload;
}

bool udpRoundTrip(uint16_t port, const std::string& payload) {
    uint16_t ownPort = 0;
    Socket client = test::bindUdp(&ownPort);
    test::setReceiveTimeout(client, 2s);
    client.sendTo(payload.data(), payload.size(), {test::loopback(), port});
    char buffer[2048];
    SocketAddress from;
    const ssize_t got = client.receiveFrom(buffer, sizeof buffer, &from);
    return got > 0 && std::string(buffer, static_cast<size_t>(got)) == payload && from.port == port;
}

size_t countMatches(const std::string& text, const std::regex& line) {
    size_t count = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), line);
         it != std::sregex_iterator(); ++it)
        ++count;
    return count;
}

// Saves beside the program settings that log to events.log, flushed every second, and run a UDP
// and a TCP operation to the echo servers at once; `adjust` changes them before they are saved.
bool saveRunningSettings(const test::ChildWorld& dir, const EchoServers& echo, uint16_t tcpPort,
                         uint16_t udpPort, const std::function<void(AppSettings&)>& adjust) {
    AppSettings settings;
    settings.language = languageEnglish;
    applyDefaultSettings(settings);
    settings.restartPolicy = 0;
    settings.logging.enabled = true;
    settings.logging.logFilePath = dir.file("events.log");
    settings.logging.flushIntervalSeconds = 1;
    // The file lists the bottom row first.
    settings.operations.push_back(runningOperation(protocolUdp, udpPort, echo.udpPort));
    settings.operations.push_back(runningOperation(protocolTcp, tcpPort, echo.tcpPort));
    settings.operationCount = 2;
    adjust(settings);
    const bool saved = saveSettings(settings, dir.file("zavrin.QKX"));
    discardOperations(settings);
    return saved;
}

TEST(ExecutableEndToEnd, RestartsStoredOperationsForwardsTrafficAndLogs) {
#ifndef ZAVRIN_EXECUTABLE
    GTEST_SKIP() << "needs the built program (the zavrin target)";
#else
    test::ChildWorld dir;
    EchoServers echo;
    const uint16_t tcpPort = test::unusedTcpPort();
    const uint16_t udpPort = test::unusedUdpPort();

    const std::string program = dir.file("zavrin");
    std::filesystem::copy_file(ZAVRIN_EXECUTABLE, program);
    ASSERT_TRUE(saveRunningSettings(dir, echo, tcpPort, udpPort, [](AppSettings& settings) {
        settings.agreementAccepted = false; // "-noinstall" never asks for it
    }));

    dir.handOver();
    Program zavrin(dir, program, dir.file("output.txt"));
    ASSERT_TRUE(zavrin.started());
    // The restart policy starts both operations as soon as the main window opens.
    const bool tcpForwarded =
        test::waitFor([&] { return tcpRoundTrip(tcpPort, "through the forwarder"); }, 20s);
    EXPECT_TRUE(tcpForwarded) << test::readFile(dir.file("output.txt"));
    EXPECT_TRUE(test::waitFor([&] { return udpRoundTrip(udpPort, "datagram"); }, 20s));
    EXPECT_TRUE(zavrin.running());

    const std::string time = R"(Time: \[\d{4}\.\d{2}\.\d{2} - \d{2}:\d{2}:\d{2}\.\d{3}\])";
    const auto acceptedLine = [&](const char* protocol, uint16_t port) {
        return std::regex(R"(\[Session accepted\], Local IP: *127\.0\.0\.1, Local port: *)" +
                          std::to_string(port) + ", Protocol: " + protocol +
                          R"(, Connector's IP: *127\.0\.0\.1, Connector's port: *\d+, )" + time +
                          "\r\n");
    };
    const std::regex tcpAccepted = acceptedLine("TCP", tcpPort);
    const std::regex udpAccepted = acceptedLine("UDP", udpPort);
    std::string log;
    EXPECT_TRUE(test::waitFor(
        [&] {
            log = test::fileExists(dir.file("events.log")) ? test::readFile(dir.file("events.log"))
                                                           : std::string();
            return countMatches(log, tcpAccepted) >= 1 && countMatches(log, udpAccepted) >= 1;
        },
        20s))
        << log;
    // Every line is one entry in the default format; lines end with CR LF.
    const std::regex entry(R"(\[Session [a-z ]+\], Local IP: .*, )" + time);
    size_t entries = 0;
    for (size_t start = 0, end; (end = log.find("\r\n", start)) != std::string::npos;
         start = end + 2) {
        const std::string line = log.substr(start, end - start);
        if (line.empty())
            continue;
        ++entries;
        EXPECT_TRUE(std::regex_match(line, entry)) << line;
    }
    EXPECT_GE(entries, 2u);
    EXPECT_EQ(log.find('\n', log.rfind("\r\n") + 2), std::string::npos);
    // The run saved the settings before its window opened; the file is still this program's.
    EXPECT_TRUE(test::fileExists(dir.file("zavrin.QKX")));

    EXPECT_TRUE(zavrin.stop());
    EXPECT_EQ(test::readFile(dir.file("output.txt")).find("Sanitizer"), std::string::npos)
        << test::readFile(dir.file("output.txt"));
#endif
}

// How each session went, in the log line of its end: a TCP session of a known size that its
// connector ends, and a UDP session that its inactivity timeout ends.
TEST(ExecutableEndToEnd, LogsHowEachSessionWent) {
#ifndef ZAVRIN_EXECUTABLE
    GTEST_SKIP() << "needs the built program (the zavrin target)";
#else
    test::ChildWorld dir;
    EchoServers echo;
    const uint16_t tcpPort = test::unusedTcpPort();
    const uint16_t udpPort = test::unusedUdpPort();

    const std::string program = dir.file("zavrin");
    std::filesystem::copy_file(ZAVRIN_EXECUTABLE, program);
    ASSERT_TRUE(saveRunningSettings(dir, echo, tcpPort, udpPort, [](AppSettings& settings) {
        settings.logging.entryFormat = "%E|%BC|%BR|%Dur|%TS";
    }));

    dir.handOver();
    Program zavrin(dir, program, dir.file("output.txt"));
    ASSERT_TRUE(zavrin.started());
    ASSERT_TRUE(test::waitFor([&] { return tcpRoundTrip(tcpPort, "up"); }, 20s))
        << test::readFile(dir.file("output.txt"));
    {
        // The echo server answers everything and closes once the connector has.
        Socket connector = test::connectTcp(tcpPort);
        test::setReceiveTimeout(connector, 10s);
        const std::string block(100000, 'z');
        ASSERT_TRUE(sendAll(connector, block.data(), block.size()));
        EXPECT_EQ(test::receiveExactly(connector, block.size()), block);
    }
    EXPECT_TRUE(test::waitFor([&] { return udpRoundTrip(udpPort, "datagram"); }, 20s));

    const std::regex tcpEnded(R"(\r\nSession ended   \|100000\|100000\|\d+\|C(?=\r\n|$))");
    const std::regex udpEnded(R"(\r\nSession ended   \|8\|8\|(\d+)\|T(?=\r\n|$))");
    std::string log;
    EXPECT_TRUE(test::waitFor(
        [&] {
            log = test::fileExists(dir.file("events.log")) ? test::readFile(dir.file("events.log"))
                                                           : std::string();
            return countMatches(log, tcpEnded) == 1 && countMatches(log, udpEnded) == 1;
        },
        20s))
        << log;
    std::smatch udpLine;
    ASSERT_TRUE(std::regex_search(log, udpLine, udpEnded)) << log;
    EXPECT_GT(std::stoll(udpLine[1].str()), 1000) << "ends only after its timeout";
    // Other events give no figures; the accepted ones of both sessions among them.
    EXPECT_GE(countMatches(log, std::regex(R"(\r\nSession accepted\|0\|0\|0\|(?=\r\n|$))")), 2u)
        << log;

    EXPECT_TRUE(zavrin.stop());
    EXPECT_EQ(test::readFile(dir.file("output.txt")).find("Sanitizer"), std::string::npos)
        << test::readFile(dir.file("output.txt"));
#endif
}

} // namespace
} // namespace zavrin
