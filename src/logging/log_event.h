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
};

} // namespace zavrin
