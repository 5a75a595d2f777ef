#include "control/start_failure.h"

#include <cstring>

namespace zavrin::control {

std::string startFailureReason(const ForwardingOperation& operation) {
    const int error = operation.startError.load();
    return error > 0 ? std::strerror(error) : std::string();
}

void addStartFailureReason(QJsonObject& entry, const ForwardingOperation& operation,
                           bool startFailed) {
    if (!startFailed)
        return;
    const std::string reason = startFailureReason(operation);
    if (!reason.empty())
        entry.insert(QLatin1StringView("reason"), QString::fromStdString(reason));
}

} // namespace zavrin::control
