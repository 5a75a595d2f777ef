#include "support/test_support.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

namespace zavrin::test {

namespace {

int countDescriptorsOnce() {
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    if (!dir)
        return -1;
    while (dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.')
            ++count;
    closedir(dir);
    return count - 1; // the directory stream itself
}

} // namespace

int openDescriptorCount() {
    // The fewest of a few samples: a descriptor that another thread of the process holds for a
    // moment (the sanitizer runtime reading /proc, a file open for one write) is no leak, and
    // was seen to make a baseline one too high under load. A leaked descriptor stays in every
    // sample.
    int fewest = countDescriptorsOnce();
    for (int sample = 0; sample < 3; ++sample) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        fewest = std::min(fewest, countDescriptorsOnce());
    }
    return fewest;
}

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

uint32_t loopback() {
    return htonl(INADDR_LOOPBACK);
}

static uint16_t boundPort(const Socket& socket) {
    SocketAddress local;
    if (!socket.localAddress(&local).ok())
        return 0;
    return local.port;
}

Socket listenTcp(uint16_t* port, int backlog) {
    Socket socket = Socket::tcp();
    int one = 1;
    setsockopt(socket.fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (!socket.bind({loopback(), 0}).ok() || !socket.listen(backlog).ok())
        return Socket();
    *port = boundPort(socket);
    return socket;
}

Socket bindUdp(uint16_t* port) {
    Socket socket = Socket::udp();
    if (!socket.bind({loopback(), 0}).ok())
        return Socket();
    *port = boundPort(socket);
    return socket;
}

// A port the system never hands out by itself: one below its ephemeral range, free at the
// moment. A port 0 bind would come from that range, and once released it could go at once to a
// socket of a test running beside this one (ctest -j), which would then answer where nothing
// should. Random, so that tests running side by side rarely try the same port.
static uint16_t freePortOutsideEphemeralRange(Socket (*create)()) {
    int ephemeralLow = 32768;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> ephemeralLow;
    constexpr int lowest = 10000;
    if (ephemeralLow - 1 > lowest) {
        std::mt19937 random(std::random_device{}());
        std::uniform_int_distribution<int> pick(lowest, ephemeralLow - 1);
        for (int attempt = 0; attempt < 200; ++attempt) {
            const auto port = static_cast<uint16_t>(pick(random));
            Socket socket = create();
            if (socket.bind({loopback(), port}).ok())
                return port;
        }
    }
    Socket socket = create();
    if (!socket.bind({loopback(), 0}).ok())
        return 0;
    return boundPort(socket);
}

uint16_t unusedTcpPort() {
    return freePortOutsideEphemeralRange(&Socket::tcp);
}

uint16_t unusedUdpPort() {
    return freePortOutsideEphemeralRange(&Socket::udp);
}

Socket connectTcp(uint16_t port) {
    Socket socket = Socket::tcp();
    if (!socket.connect({loopback(), port}).ok())
        return Socket();
    return socket;
}

void setReceiveTimeout(const Socket& socket, std::chrono::milliseconds timeout) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    setsockopt(socket.fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

std::string receiveExactly(const Socket& socket, size_t length) {
    std::string out;
    char buffer[65536];
    while (out.size() < length) {
        ssize_t n = socket.receive(buffer, std::min(sizeof buffer, length - out.size()));
        if (n <= 0)
            break;
        out.append(buffer, static_cast<size_t>(n));
    }
    return out;
}

bool peerClosed(const Socket& socket, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char buffer[4096];
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{socket.fd(), POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        ssize_t n = ::recv(socket.fd(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (n <= 0)
            return true;
    }
    return false;
}

TemporaryDirectory::TemporaryDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zavrin-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool fileExists(const std::string& path) {
    return std::filesystem::exists(path);
}

} // namespace zavrin::test
