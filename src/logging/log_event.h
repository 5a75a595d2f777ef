#pragma once

#include "logging/ui_language.h"

#include <cstdint>
#include <string>

namespace zavrin {

enum class SessionEvent {
    Accepted,
    Ended,
    BadIp,
    TooManyThreads,
    TooManySessions,
    AllocationFault,
    UnableToResolve,
    UnableToCreateSocket,
    UnableToConnect,
};

// The event text in the given language ("Session ended   " keeps its padding spaces).
const char* eventText(SessionEvent event, UiLanguage language);

// What the log shows as remote host for a bounce operation.
const char* clientHostText(UiLanguage language);

// How a session ended, as the letter its "Session ended" line shows.
enum class SessionEnd : char {
    None = '\0',
    Connector = 'C',    // the connector closed its connection or it broke
    Remote = 'R',       // the remote host did
    Timeout = 'T',      // a UDP session's inactivity timeout ran out
    Stopped = 'S',      // the operation was stopped
    Disconnected = 'D', // ended on request, alone
    Failed = 'E',       // a send or receive failed while both connections were intact
};

// The figures of a "Session ended" event; every other event leaves them as they are here.
struct SessionOutcome {
    uint64_t bytesFromConnector = 0;
    uint64_t bytesFromRemote = 0;
    int64_t durationMs = 0;
    SessionEnd end = SessionEnd::None;
};

// One connection event as the engine hands it to the formatter. Addresses in network byte order.
struct LogEvent {
    std::string eventText;
    uint32_t localAddress = 0;
    uint16_t localPort = 0;
    std::string remoteHostText;
    uint16_t remotePort = 0;
    uint32_t connectorAddress = 0;
    uint16_t connectorPort = 0;
    std::string protocolText;
    SessionOutcome outcome;
};

} // namespace zavrin
