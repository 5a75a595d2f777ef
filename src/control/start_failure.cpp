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

void addSetupFailureReason(QJsonObject& entry, const ForwardingOperation& operation) {
    const int error = operation.lastSetupError.load();
    if (operation.running.load() && error > 0)
        entry.insert(QLatin1StringView("setupError"), QString::fromUtf8(std::strerror(error)));
}

} // namespace zavrin::control
