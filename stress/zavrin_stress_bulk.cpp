// Both ends of one bulk TCP session for the stress harness: each end sends BYTES of a
// deterministic pattern while it receives and checks the other end's pattern, so both directions
// run at once through one session and every byte is compared where it arrives. Neither end
// half-closes: each closes only once it has sent and received everything.
//
//   zavrin_stress_bulk serve BYTES             listens on 127.0.0.1 (port 0), prints {"port":P}
//   zavrin_stress_bulk connect HOST PORT BYTES
//
// Each prints one JSON line: bytes sent and received, whether they were exact, the offset of the
// first wrong byte (-1 when none), the seconds taken. Exit code 0 only when everything was exact.
// A stall of 30 s in any call ends the run.

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t blockBytes = 1 << 20;
constexpr int stallSeconds = 30;
// The client sends the first pattern, the server the second.
constexpr uint64_t clientSeed = 0x5a17'0001'c0ff'ee00ULL;
constexpr uint64_t serverSeed = 0x5a17'0002'dead'beefULL;

uint64_t patternWord(uint64_t seed, uint64_t index) {
    uint64_t z = seed + index * 0x9e37'79b9'7f4a'7c15ULL;
    z = (z ^ (z >> 30)) * 0xbf58'476d'1ce4'e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d0'49bb'1331'11ebULL;
    return z ^ (z >> 31);
}

// The pattern's bytes [offset, offset + length) into `out`, which has room for length + 16.
void fillPattern(uint64_t seed, uint64_t offset, size_t length, std::vector<uint8_t>& scratch,
                 uint8_t* out) {
    const uint64_t firstWord = offset / 8;
    const size_t skip = offset % 8;
    const size_t words = (skip + length + 7) / 8;
    scratch.resize(words * 8);
    for (size_t i = 0; i < words; ++i) {
        const uint64_t word = patternWord(seed, firstWord + i);
        std::memcpy(scratch.data() + i * 8, &word, 8);
    }
    std::memcpy(out, scratch.data() + skip, length);
}

struct Result {
    uint64_t sent = 0;
    uint64_t received = 0;
    int64_t firstMismatch = -1;
    int error = 0;
};

void sendPattern(int fd, uint64_t seed, uint64_t total, Result* result) {
    std::vector<uint8_t> block(blockBytes);
    std::vector<uint8_t> scratch;
    while (result->sent < total) {
        const size_t length =
            static_cast<size_t>(std::min<uint64_t>(blockBytes, total - result->sent));
        fillPattern(seed, result->sent, length, scratch, block.data());
        size_t done = 0;
        while (done < length) {
            const ssize_t n = ::send(fd, block.data() + done, length - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                result->error = n < 0 ? errno : EPIPE;
                return;
            }
            done += static_cast<size_t>(n);
            result->sent += static_cast<uint64_t>(n);
        }
    }
}

void receivePattern(int fd, uint64_t seed, uint64_t total, Result* result) {
    std::vector<uint8_t> block(blockBytes);
    std::vector<uint8_t> expected(blockBytes + 16);
    std::vector<uint8_t> scratch;
    while (result->received < total) {
        const size_t want =
            static_cast<size_t>(std::min<uint64_t>(blockBytes, total - result->received));
        const ssize_t n = ::recv(fd, block.data(), want, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            result->error = n < 0 ? errno : 0;
            return;
        }
        const size_t got = static_cast<size_t>(n);
        if (result->firstMismatch < 0) {
            fillPattern(seed, result->received, got, scratch, expected.data());
            if (std::memcmp(block.data(), expected.data(), got) != 0) {
                size_t at = 0;
                while (block[at] == expected[at])
                    ++at;
                result->firstMismatch = static_cast<int64_t>(result->received + at);
            }
        }
        result->received += got;
    }
}

void setStallLimit(int fd) {
    timeval limit{stallSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

int run(int fd, uint64_t sendSeed, uint64_t receiveSeed, uint64_t total) {
    setStallLimit(fd);
    const auto began = std::chrono::steady_clock::now();
    Result sent;
    Result received;
    std::thread sender(sendPattern, fd, sendSeed, total, &sent);
    receivePattern(fd, receiveSeed, total, &received);
    sender.join();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    ::close(fd);
    const bool exact =
        sent.sent == total && received.received == total && received.firstMismatch < 0;
    std::printf("{\"sent\":%llu,\"received\":%llu,\"exact\":%s,\"first_mismatch\":%lld,"
                "\"send_error\":\"%s\",\"receive_error\":\"%s\",\"seconds\":%.3f}\n",
                static_cast<unsigned long long>(sent.sent),
                static_cast<unsigned long long>(received.received), exact ? "true" : "false",
                static_cast<long long>(received.firstMismatch),
                sent.error ? std::strerror(sent.error) : "",
                received.error ? std::strerror(received.error) : "", seconds);
    return exact ? 0 : 1;
}

uint64_t parseBytes(const char* text) {
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (*text == '\0' || *end != '\0' || value == 0) {
        std::fprintf(stderr, "zavrin_stress_bulk: bad byte count %s\n", text);
        std::exit(2);
    }
    return value;
}

int serve(uint64_t total) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) ||
        ::listen(listener, 1) ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length)) {
        std::perror("zavrin_stress_bulk: listen");
        return 2;
    }
    std::printf("{\"port\":%u}\n", ntohs(address.sin_port));
    std::fflush(stdout);
    pollfd waiting{listener, POLLIN, 0};
    if (::poll(&waiting, 1, stallSeconds * 4 * 1000) != 1) {
        std::fprintf(stderr, "zavrin_stress_bulk: nobody connected\n");
        return 2;
    }
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
    if (fd < 0) {
        std::perror("zavrin_stress_bulk: accept");
        return 2;
    }
    return run(fd, serverSeed, clientSeed, total);
}

int connectTo(const char* host, const char* port, uint64_t total) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(std::atoi(port)));
    if (inet_pton(AF_INET, host, &address.sin_addr) != 1) {
        std::fprintf(stderr, "zavrin_stress_bulk: bad address %s\n", host);
        return 2;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address)) {
        std::perror("zavrin_stress_bulk: connect");
        return 2;
    }
    return run(fd, clientSeed, serverSeed, total);
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "serve") == 0)
        return serve(parseBytes(argv[2]));
    if (argc == 5 && std::strcmp(argv[1], "connect") == 0)
        return connectTo(argv[2], argv[3], parseBytes(argv[4]));
    std::fprintf(stderr, "usage: zavrin_stress_bulk serve BYTES | connect HOST PORT BYTES\n");
    return 2;
}
