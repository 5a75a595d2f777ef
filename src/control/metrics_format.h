#pragma once

#include "engine/refusal_counts.h"
#include "logging/log_event.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <QJsonObject>

namespace zavrin::control {

// The refusals a running program counts per operation are those of refusalEvents, in its order.
// The key of a refusal in the status answer's "refusals" object ("badIp", ...).
const char* refusalKey(SessionEvent event);
// Its reason label: the English event text after "Session rejected - " ("bad IP", ...).
std::string refusalReason(SessionEvent event);

// What the status panel and the list show of one operation, as the status answer carries it.
struct OperationFigures {
    int32_t number = 0;
    uint32_t protocol = 0;
    uint32_t localAddress = 0; // network byte order
    uint16_t localPort = 0;
    bool running = false;
    // Meant to run, but its start failed; it is tried again.
    bool waiting = false;
    int32_t threads = 0;
    int32_t activeSessions = 0;
    int32_t totalSessions = 0;
    double bytesFromConnectors = 0;
    double bytesFromRemote = 0;
    // Bytes per second, averaged as the status panel does.
    double rateFromConnectors = 0;
    double rateFromRemote = 0;
    std::array<double, refusalEvents.size()> refusals{};
};

struct ProgramFigures {
    int32_t threads = 0;
    int32_t sessions = 0;
    std::vector<OperationFigures> operations;
};

// The figures of a status answer; nothing when a field is missing or of the wrong type.
std::optional<ProgramFigures> figuresFromStatusAnswer(const QJsonObject& answer);

// The figures in the Prometheus text exposition format (version 0.0.4): each family with its
// HELP and TYPE lines, the operations' samples labelled protocol, local_address and local_port
// (the refusals also reason), and the row number only in zavrin_operation_info. Ends with a
// line feed.
std::string formatMetrics(const ProgramFigures& figures);

} // namespace zavrin::control
