// Runs forwarding operations of the engine without a display, for the benchmark: each operation
// is given as PROTOCOL LISTENPORT REMOTEHOST REMOTEPORT (protocol "tcp" or "udp"). The listeners
// bind to 127.0.0.1, logging stays disabled. Prints one line once every operation has started,
// runs until SIGTERM or SIGINT, then stops them all.
//
//   zavrin_bench_driver [--max-sessions N] tcp 9000 127.0.0.1 9001 [udp 9002 127.0.0.1 9003 ...]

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
    std::vector<OperationArgs> operations;
};

bool parseArgs(int argc, char** argv, DriverArgs* out) {
    int i = 1;
    if (i + 1 < argc && std::strcmp(argv[i], "--max-sessions") == 0) {
        out->maxSessions = std::atoi(argv[i + 1]);
        i += 2;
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
        std::fprintf(stderr, "usage: zavrin_bench_driver [--max-sessions N] "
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
    logging.enabled.store(false);
    const zavrin::UiLanguage language = zavrin::languageEnglish;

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

    int signal = 0;
    sigwait(&signals, &signal);
    for (auto& operation : operations)
        operation->stop();
    return 0;
}
