#include "forwarder/service_journal.h"

#include "control/start_failure.h"
#include "core/operations.h"
#include "platform/socket_address.h"

#include <map>
#include <memory>
#include <string>

namespace zavrin {

namespace {

std::string operationText(const ForwardingOperation& operation) {
    std::string text = operation.protocol == protocolUdp ? "UDP " : "TCP ";
    text += dottedQuad(operation.localAddress) + ":" + std::to_string(operation.localPort) + " -> ";
    text += operation.bounce ? std::string("connector") : operation.remoteHost;
    return text + ":" + std::to_string(operation.remotePort);
}

// The line for a row now showing `status`; empty for the states in between.
std::string lineFor(const ForwardingOperation& operation, RowStatus status) {
    switch (status) {
    case RowStatus::Started:
        return "started";
    case RowStatus::ErrorStarting: {
        const std::string reason = control::startFailureReason(operation);
        return reason.empty() ? "failed to start" : "failed to start (" + reason + ")";
    }
    case RowStatus::Stopped:
        return "stopped";
    case RowStatus::ErrorStopping:
        return "failed to stop";
    case RowStatus::Stopping:
        break;
    }
    return {};
}

} // namespace

void reportOperationsToJournal(Operations& operations, std::FILE* out) {
    // The last status said of each record, so that a row shown again as it was says nothing, and
    // a row that never ran says no stop.
    auto said = std::make_shared<std::map<const ForwardingOperation*, RowStatus>>();
    auto report = [&operations, said, out](int row) {
        const ForwardingOperation* record = operations.recordAt(row);
        if (!record)
            return;
        const RowStatus status = operations.status(row);
        const auto known = said->find(record);
        const bool first = known == said->end();
        if (!first && known->second == status)
            return;
        (*said)[record] = status;
        if (first && status == RowStatus::Stopped)
            return;
        const std::string line = lineFor(*record, status);
        if (line.empty())
            return;
        std::fprintf(out, "zavrin: operation %s %s\n", operationText(*record).c_str(),
                     line.c_str());
        std::fflush(out);
    };
    QObject::connect(&operations, &Operations::rowInserted, &operations, report);
    QObject::connect(&operations, &Operations::statusChanged, &operations, report);
    QObject::connect(&operations, &Operations::aboutToDestroy, &operations,
                     [said](const ForwardingOperation* record) { said->erase(record); });
}

} // namespace zavrin
