// Runs forwarding operations of the engine without a display, for the stress harness: each
// operation with its own session limit, filters and UDP timeout; optionally the event log with
// its writer and a flush ticker that does what the main window's flush timer does. The harness
// steers it through one command per line on standard input and gets one JSON line back:
//
//   status         counters of the engine and of every operation, and the peak load
//   peak-reset     starts a new peak of sessions + setups
//   flush          one flush tick now; answers once the writer has taken the batch
//   stop NAME      stops one operation (answers when it has fully stopped)
//   quit           stops everything, stops the log writer, ends (also on EOF, SIGTERM, SIGINT)
//
// SIGUSR1 prints a status line as well.
//
//   zavrin_stress_driver [--log PATH] [--flush-seconds N] [--skip-blocked] [--entry-format F]
//       [--relay splice|copy] --op NAME,proto=tcp,listen=127.0.0.1:0,remote=127.0.0.1:9001
//       [,max=N][,allow=A-B][,block=A-B][,udp-timeout=MS][,tcp-quiet=MS][,bounce] ...
//
// tcp-quiet shortens the silence after which a half-closed or stalled TCP session ends (60 s).
//
// Once every operation runs it prints {"started":N,"pid":P,"ports":{"NAME":PORT,...}}: listen
// ports of 0 are chosen by the system, so the harness needs no free-port guessing.

#include "engine/engine_counters.h"
#include "engine/forwarding_operation.h"
#include "logging/event_log.h"
#include "logging/logging_settings.h"
#include "logging/ui_language.h"
#include "platform/process_limits.h"
#include "platform/thread_start.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <memory>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The engine splices through a pipe and copies through its buffer only when it gets no pipe.
// With --relay copy the driver, which defines pipe2 for the whole executable, refuses pipes as a
// process at its descriptor limit would, so every pump takes the copy path.
std::atomic<bool> refusePipes{false};

} // namespace

extern "C" int pipe2(int fds[2], int flags) {
    if (refusePipes.load(std::memory_order_relaxed)) {
        errno = EMFILE;
        return -1;
    }
    // The next definition is the C library's, or a sanitizer's that tracks the descriptors.
    using Pipe2 = int (*)(int*, int);
    static const auto next = reinterpret_cast<Pipe2>(dlsym(RTLD_NEXT, "pipe2"));
    if (!next)
        return static_cast<int>(syscall(SYS_pipe2, fds, flags));
    return next(fds, flags);
}

namespace {

struct OperationArgs {
    std::string name;
    uint32_t protocol = zavrin::protocolTcp;
    uint32_t listenAddress = 0;
    uint16_t listenPort = 0;
    std::string remoteHost;
    uint16_t remotePort = 0;
    int32_t maxSessions = 100'000;
    int32_t udpTimeoutMs = 60000;
    int tcpQuietMs = zavrin::TcpTimeouts{}.quietMs;
    bool bounce = false;
    std::optional<zavrin::IpRange> allow;
    std::optional<zavrin::IpRange> block;
};

struct DriverArgs {
    std::string logPath;
    uint32_t flushSeconds = 1;
    bool skipBlocked = false;
    std::string entryFormat;
    bool copyRelay = false;
    std::vector<OperationArgs> operations;
};

[[noreturn]] void usage(const char* problem) {
    std::fprintf(stderr,
                 "zavrin_stress_driver: %s\n"
                 "usage: zavrin_stress_driver [--log PATH] [--flush-seconds N] [--skip-blocked]\n"
                 "    [--entry-format F] [--relay splice|copy]\n"
                 "    --op NAME,proto=tcp|udp,listen=IP:PORT,remote=HOST:PORT[,max=N]\n"
                 "    [,allow=IP-IP][,block=IP-IP][,udp-timeout=MS][,tcp-quiet=MS][,bounce] ...\n",
                 problem);
    std::exit(2);
}

uint32_t parseAddress(const std::string& text) {
    in_addr address{};
    if (inet_pton(AF_INET, text.c_str(), &address) != 1)
        usage(("bad address: " + text).c_str());
    return address.s_addr;
}

long parseNumber(const std::string& text, long low, long high) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || value < low || value > high)
        usage(("bad number: " + text).c_str());
    return value;
}

// "HOST:PORT" split at the last colon.
std::pair<std::string, uint16_t> parseEndpoint(const std::string& text) {
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos)
        usage(("expected HOST:PORT: " + text).c_str());
    return {text.substr(0, colon),
            static_cast<uint16_t>(parseNumber(text.substr(colon + 1), 0, 65535))};
}

zavrin::IpRange parseRange(const std::string& text) {
    const size_t dash = text.find('-');
    if (dash == std::string::npos)
        usage(("expected IP-IP: " + text).c_str());
    return zavrin::IpRange{parseAddress(text.substr(0, dash)), parseAddress(text.substr(dash + 1))};
}

OperationArgs parseOperation(const std::string& text) {
    OperationArgs requested;
    size_t start = 0;
    bool first = true;
    bool haveRemote = false;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos)
            comma = text.size();
        const std::string item = text.substr(start, comma - start);
        start = comma + 1;
        if (first) {
            if (item.empty() || item.find('=') != std::string::npos)
                usage("an operation starts with its name");
            requested.name = item;
            first = false;
            continue;
        }
        const size_t equals = item.find('=');
        const std::string key = item.substr(0, equals);
        const std::string value = equals == std::string::npos ? "" : item.substr(equals + 1);
        if (key == "proto" && (value == "tcp" || value == "udp")) {
            requested.protocol = value == "tcp" ? zavrin::protocolTcp : zavrin::protocolUdp;
        } else if (key == "listen") {
            auto [host, port] = parseEndpoint(value);
            requested.listenAddress = parseAddress(host);
            requested.listenPort = port;
        } else if (key == "remote") {
            auto [host, port] = parseEndpoint(value);
            requested.remoteHost = host;
            requested.remotePort = port;
            haveRemote = true;
        } else if (key == "max") {
            requested.maxSessions = static_cast<int32_t>(parseNumber(value, 1, INT32_MAX));
        } else if (key == "udp-timeout") {
            requested.udpTimeoutMs = static_cast<int32_t>(parseNumber(value, 1000, INT32_MAX));
        } else if (key == "tcp-quiet") {
            requested.tcpQuietMs = static_cast<int>(parseNumber(value, 1, INT32_MAX));
        } else if (key == "allow") {
            requested.allow = parseRange(value);
        } else if (key == "block") {
            requested.block = parseRange(value);
        } else if (key == "bounce" && value.empty()) {
            requested.bounce = true;
        } else {
            usage(("unknown operation option: " + item).c_str());
        }
    }
    if (!haveRemote)
        usage("an operation needs remote=HOST:PORT");
    return requested;
}

DriverArgs parseArgs(int argc, char** argv) {
    DriverArgs args;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const bool hasValue = i + 1 < argc;
        if (option == "--skip-blocked") {
            args.skipBlocked = true;
        } else if (!hasValue) {
            usage(("missing value after " + option).c_str());
        } else if (option == "--log") {
            args.logPath = argv[++i];
        } else if (option == "--flush-seconds") {
            args.flushSeconds = static_cast<uint32_t>(parseNumber(argv[++i], 1, 3600));
        } else if (option == "--entry-format") {
            args.entryFormat = argv[++i];
        } else if (option == "--relay") {
            const std::string mode = argv[++i];
            if (mode != "splice" && mode != "copy")
                usage("--relay takes splice or copy");
            args.copyRelay = mode == "copy";
        } else if (option == "--op") {
            args.operations.push_back(parseOperation(argv[++i]));
        } else {
            usage(("unknown option: " + option).c_str());
        }
    }
    if (args.operations.empty())
        usage("no operation given");
    return args;
}

struct Operation {
    OperationArgs requested;
    uint16_t boundPort = 0;
    std::unique_ptr<zavrin::ForwardingOperation> record;
};

// Sessions plus setups in progress is what a session limit has to bound: a burst of connectors
// against a slow remote host is all setups. Sampled often enough to see a short burst.
class PeakSampler {
public:
    explicit PeakSampler(const zavrin::EngineCounters& counters,
                         const std::vector<Operation>& operations)
        : m_counters(counters), m_operations(operations) {}

    void start() {
        m_thread = std::thread([this] { run(); });
    }
    void stop() {
        m_stop.store(true);
        if (m_thread.joinable())
            m_thread.join();
    }
    void reset() {
        m_peakLoad.store(0);
        m_peakSessions.store(0);
        m_peakSetups.store(0);
    }
    int32_t peakLoad() const { return m_peakLoad.load(); }
    int32_t peakSessions() const { return m_peakSessions.load(); }
    int32_t peakSetups() const { return m_peakSetups.load(); }

private:
    static void raise(std::atomic<int32_t>& peak, int32_t value) {
        int32_t seen = peak.load();
        while (value > seen && !peak.compare_exchange_weak(seen, value)) {
        }
    }

    void run() {
        pthread_setname_np(pthread_self(), "stress-sampler");
        while (!m_stop.load()) {
            int32_t sessions = 0;
            for (const Operation& operation : m_operations)
                sessions += operation.record->sessionCount.load();
            const int32_t setups = m_counters.pendingSetups.load();
            raise(m_peakSessions, sessions);
            raise(m_peakSetups, setups);
            raise(m_peakLoad, sessions + setups);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }

    const zavrin::EngineCounters& m_counters;
    const std::vector<Operation>& m_operations;
    std::atomic<bool> m_stop{false};
    std::atomic<int32_t> m_peakLoad{0};
    std::atomic<int32_t> m_peakSessions{0};
    std::atomic<int32_t> m_peakSetups{0};
    std::thread m_thread;
};

// Does what the main window's flush timer does: a flush tick every interval.
class FlushTicker {
public:
    FlushTicker(zavrin::EventLog& eventLog, uint32_t seconds)
        : m_eventLog(eventLog), m_periodMs(int64_t{seconds} * 1000) {}

    void start() {
        m_thread = std::thread([this] { run(); });
    }
    void stop() {
        m_stop.store(true);
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    void run() {
        pthread_setname_np(pthread_self(), "stress-flush");
        auto next = std::chrono::steady_clock::now();
        while (!m_stop.load()) {
            next += std::chrono::milliseconds(m_periodMs);
            while (!m_stop.load() && std::chrono::steady_clock::now() < next)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!m_stop.load())
                m_eventLog.flushTick();
        }
    }

    zavrin::EventLog& m_eventLog;
    int64_t m_periodMs;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

std::string jsonText(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

void printStatus(const zavrin::EngineCounters& counters, const std::vector<Operation>& operations,
                 const PeakSampler& sampler, const zavrin::EventLog& eventLog) {
    std::string line = "{\"threads\":" + std::to_string(counters.threadCount.load()) +
                       ",\"sessions\":" + std::to_string(counters.sessionCount.load()) +
                       ",\"pending\":" + std::to_string(counters.pendingSetups.load()) +
                       ",\"parked\":" + std::to_string(zavrin::parkedThreadCount()) +
                       ",\"peak\":" + std::to_string(sampler.peakLoad()) +
                       ",\"peak_sessions\":" + std::to_string(sampler.peakSessions()) +
                       ",\"peak_setups\":" + std::to_string(sampler.peakSetups()) +
                       ",\"log_queued\":" + (eventLog.hasQueuedLines() ? "true" : "false") +
                       ",\"ops\":{";
    bool first = true;
    for (const Operation& operation : operations) {
        const zavrin::ForwardingOperation& record = *operation.record;
        char numbers[512];
        std::snprintf(numbers, sizeof numbers,
                      "{\"running\":%s,\"threads\":%d,\"sessions\":%d,\"active\":%d,"
                      "\"total\":%d,\"up\":%.0f,\"down\":%.0f}",
                      record.running.load() ? "true" : "false", record.threadCount.load(),
                      record.sessionCount.load(), record.activeSessions.load(),
                      record.totalSessions.load(), record.bytesFromConnectors.load(),
                      record.bytesFromRemote.load());
        if (!first)
            line += ',';
        line += jsonText(operation.requested.name) + ":" + numbers;
        first = false;
    }
    line += "}}\n";
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
}

void reply(const char* json) {
    std::printf("%s\n", json);
    std::fflush(stdout);
}

bool startOperation(Operation& operation, zavrin::EngineCounters& counters,
                    zavrin::EventLog& eventLog, zavrin::LoggingSettings& logging,
                    const zavrin::UiLanguage& language) {
    const OperationArgs& requested = operation.requested;
    auto record = std::make_unique<zavrin::ForwardingOperation>();
    record->protocol = requested.protocol;
    record->localAddress = requested.listenAddress;
    record->localPort = requested.listenPort;
    record->remoteHost = requested.remoteHost;
    record->remotePort = requested.remotePort;
    record->maxSessions = requested.maxSessions;
    record->udpTimeoutMs = requested.udpTimeoutMs;
    record->tcpTimeouts.quietMs = requested.tcpQuietMs;
    record->bounce = requested.bounce;
    if (requested.allow || requested.block) {
        record->applyFilters = true;
        if (requested.allow)
            record->allowList = zavrin::FilterList{{*requested.allow}};
        if (requested.block)
            record->blockList = zavrin::FilterList{{*requested.block}};
    }
    record->attach(counters, eventLog, logging, language);
    if (!record->start())
        return false;
    zavrin::SocketAddress bound;
    if (!record->listenSocket.socket().localAddress(&bound).ok())
        return false;
    operation.boundPort = bound.port;
    operation.record = std::move(record);
    return true;
}

// As the main window does before it hands a record to its stop worker.
void stopOperation(zavrin::ForwardingOperation& record) {
    record.stopping.store(true);
    record.stop();
}

} // namespace

int main(int argc, char** argv) {
    const DriverArgs args = parseArgs(argc, argv);
    zavrin::raiseDescriptorLimit();
    refusePipes.store(args.copyRelay);

    // Every thread started from here on inherits this mask, so only the signalfd sees the
    // signals; SIGPIPE stays blocked: a write to a closed peer must fail, not end the process.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGUSR1);
    sigset_t blocked = signals;
    sigaddset(&blocked, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
    const int signalFd = signalfd(-1, &signals, SFD_CLOEXEC);
    if (signalFd < 0) {
        std::perror("zavrin_stress_driver: signalfd");
        return 1;
    }

    zavrin::EngineCounters counters;
    // The two user-interface threads of the program, as the main window counts them.
    counters.threadCount.store(2);
    zavrin::EventLog eventLog;
    zavrin::LoggingSettings logging;
    const zavrin::UiLanguage language = zavrin::languageEnglish;
    logging.logFilePath = args.logPath;
    logging.flushIntervalSeconds = args.flushSeconds;
    logging.entryFormat =
        args.entryFormat.empty() ? zavrin::defaultEntryFormat(language) : args.entryFormat;
    logging.skipBlocked.store(args.skipBlocked);
    logging.enabled.store(!args.logPath.empty());

    counters.threadCount.fetch_add(1);
    if (!eventLog.startWriter(logging)) {
        counters.threadCount.fetch_sub(1);
        std::fprintf(stderr, "zavrin_stress_driver: cannot start the log writer\n");
        return 1;
    }
    FlushTicker ticker(eventLog, args.flushSeconds);
    if (logging.enabled.load())
        ticker.start();

    std::vector<Operation> operations;
    operations.reserve(args.operations.size());
    for (const OperationArgs& requested : args.operations) {
        operations.push_back(Operation{requested, 0, nullptr});
        if (!startOperation(operations.back(), counters, eventLog, logging, language)) {
            std::fprintf(stderr, "zavrin_stress_driver: cannot start operation %s\n",
                         requested.name.c_str());
            operations.pop_back();
            for (Operation& started : operations)
                started.record->stop();
            return 1;
        }
    }
    PeakSampler sampler(counters, operations);
    sampler.start();

    std::string started = "{\"started\":" + std::to_string(operations.size()) +
                          ",\"pid\":" + std::to_string(getpid()) + ",\"ports\":{";
    for (size_t i = 0; i < operations.size(); ++i) {
        if (i)
            started += ',';
        started +=
            jsonText(operations[i].requested.name) + ":" + std::to_string(operations[i].boundPort);
    }
    started += "}}";
    reply(started.c_str());

    std::string pending;
    bool quit = false;
    while (!quit) {
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {signalFd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[1].revents & POLLIN) {
            signalfd_siginfo info{};
            if (read(signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                if (info.ssi_signo == SIGUSR1)
                    printStatus(counters, operations, sampler, eventLog);
                else
                    quit = true;
            }
        }
        if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        char buffer[4096];
        const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0)
            break;
        pending.append(buffer, static_cast<size_t>(got));
        size_t newline;
        while (!quit && (newline = pending.find('\n')) != std::string::npos) {
            const std::string command = pending.substr(0, newline);
            pending.erase(0, newline + 1);
            if (command == "status") {
                printStatus(counters, operations, sampler, eventLog);
            } else if (command == "peak-reset") {
                sampler.reset();
                reply("{\"ok\":true}");
            } else if (command == "flush") {
                eventLog.flushTick();
                // The writer clears the mark when it takes the batch, then writes it at once.
                for (int i = 0; i < 300 && eventLog.flushDue(); ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                reply(eventLog.flushDue() ? "{\"flushed\":false}" : "{\"flushed\":true}");
            } else if (command.rfind("stop ", 0) == 0) {
                bool found = false;
                for (Operation& operation : operations)
                    if (operation.requested.name == command.substr(5)) {
                        stopOperation(*operation.record);
                        found = true;
                    }
                reply(found ? "{\"ok\":true}" : "{\"ok\":false}");
            } else if (command == "quit") {
                quit = true;
            } else {
                reply("{\"error\":\"unknown command\"}");
            }
        }
    }

    sampler.stop();
    for (Operation& operation : operations)
        stopOperation(*operation.record);
    ticker.stop();
    eventLog.stopWriter();
    reply("{\"quit\":true}");
    close(signalFd);
    return 0;
}
