#include "core/row_status.h"

#include "engine/forwarding_operation.h"

namespace zavrin {

RowStatus statusAfterStart(const ForwardingOperation& operation) {
    return operation.running.load() ? RowStatus::Started : RowStatus::ErrorStarting;
}

RowStatus statusAfterStop(const ForwardingOperation& operation) {
    return operation.running.load() ? RowStatus::ErrorStopping : RowStatus::Stopped;
}

RowStatus statusOfNewRow(const ForwardingOperation& operation) {
    return operation.running.load() ? RowStatus::Started : RowStatus::Stopped;
}

} // namespace zavrin
