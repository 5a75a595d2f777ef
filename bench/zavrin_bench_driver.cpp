// Runs forwarding operations of the engine without a display, for the benchmark: each operation
// is given as PROTOCOL LISTENPORT REMOTEHOST REMOTEPORT (protocol "tcp" or "udp"). The listeners
// bind to 127.0.0.1. Logging stays disabled unless --log names a file: then every session event
// is formatted with the default entry format and written there by the log writer, flushed every
// second as the main window's timer would. Prints one line once every operation has started,
// runs until SIGTERM or SIGINT, then stops them all.
//
//   zavrin_bench_driver [--max-sessions N] [--log FILE] tcp 9000 127.0.0.1 9001 [udp ...]

#include "engine/engine_counters.h"
#include "engine/forwarding_operation.h"
#include "logging/event_log.h"
#include "logging/logging_settings.h"
#include "logging/ui_language.h"
#include "platform/process_limits.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <pthread.h>
#include <string>
#include <vector>

namespace {

struct OperationArgs {
    uint32_t protocol;
    uint16_t listenPort;
    std::string remoteHost;
    uint16_t remotePort;
};

struct DriverArgs {
    int32_t maxSessions = 100'000;
    std::string logFile;
    std::vector<OperationArgs> operations;
};

bool parseArgs(int argc, char** argv, DriverArgs* out) {
    int i = 1;
    for (bool option = true; option && i + 1 < argc;) {
        option = false;
        if (std::strcmp(argv[i], "--max-sessions") == 0) {
            out->maxSessions = std::atoi(argv[i + 1]);
            i += 2;
            option = true;
        } else if (std::strcmp(argv[i], "--log") == 0) {
            out->logFile = argv[i + 1];
            i += 2;
            option = true;
        }
    }
    for (; i + 3 < argc; i += 4) {
        const std::string protocol = argv[i];
        if (protocol != "tcp" && protocol != "udp")
            return false;
        out->operations.push_back(
            OperationArgs{protocol == "tcp" ? zavrin::protocolTcp : zavrin::protocolUdp,
                          static_cast<uint16_t>(std::atoi(argv[i + 1])), argv[i + 2],
                          static_cast<uint16_t>(std::atoi(argv[i + 3]))});
    }
    return i == argc && !out->operations.empty();
}

} // namespace

int main(int argc, char** argv) {
    DriverArgs args;
    if (!parseArgs(argc, argv, &args)) {
        std::fprintf(stderr, "usage: zavrin_bench_driver [--max-sessions N] [--log FILE] "
                             "(tcp|udp) LISTENPORT REMOTEHOST REMOTEPORT ...\n");
        return 2;
    }
    zavrin::raiseDescriptorLimit();

    // Every thread started from here on inherits this mask, so only sigwait sees the signals;
    // SIGPIPE stays blocked as well: a write to a closed peer must fail, not end the process.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigset_t blocked = signals;
    sigaddset(&blocked, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);

    zavrin::EngineCounters counters;
    zavrin::EventLog eventLog;
    zavrin::LoggingSettings logging;
    const zavrin::UiLanguage language = zavrin::languageEnglish;
    if (!args.logFile.empty()) {
        logging.logFilePath = args.logFile;
        logging.entryFormat = zavrin::defaultEntryFormat(language);
        counters.threadCount.fetch_add(1);
        if (!eventLog.startWriter(logging)) {
            std::fprintf(stderr, "zavrin_bench_driver: cannot start the log writer\n");
            return 1;
        }
        logging.enabled.store(true);
    }

    std::vector<std::unique_ptr<zavrin::ForwardingOperation>> operations;
    for (const OperationArgs& requested : args.operations) {
        auto operation = std::make_unique<zavrin::ForwardingOperation>();
        operation->protocol = requested.protocol;
        operation->localAddress = zavrin::ipv4(127, 0, 0, 1);
        operation->localPort = requested.listenPort;
        operation->remoteHost = requested.remoteHost;
        operation->remotePort = requested.remotePort;
        operation->maxSessions = args.maxSessions;
        operation->attach(counters, eventLog, logging, language);
        if (!operation->start()) {
            std::fprintf(stderr, "zavrin_bench_driver: cannot start %s port %u\n",
                         requested.protocol == zavrin::protocolTcp ? "tcp" : "udp",
                         requested.listenPort);
            for (auto& started : operations)
                started->stop();
            return 1;
        }
        operations.push_back(std::move(operation));
    }
    std::printf("{\"started\":%zu}\n", operations.size());
    std::fflush(stdout);

    // Until a stop signal; with a log, its flush tick once a second in between.
    const timespec tick{1, 0};
    while (sigtimedwait(&signals, nullptr, &tick) < 0)
        eventLog.flushTick();
    for (auto& operation : operations)
        operation->stop();
    if (!args.logFile.empty())
        eventLog.stopWriter();
    return 0;
}
