#pragma once

#include "engine/forwarding_operation.h"

#include <string>

#include <QJsonObject>

namespace zavrin::control {

// The system's reason the operation's last start failed ("Address already in use"); empty when
// it started or failed for no system reason.
std::string startFailureReason(const ForwardingOperation& operation);

// Adds "reason" to an answer's entry of a row whose start failed, when the reason is known.
void addStartFailureReason(QJsonObject& entry, const ForwardingOperation& operation,
                           bool startFailed);

// Adds "setupError" to a running operation's entry when its last session setup failed for a
// system reason ("Connection refused"); a setup that succeeds clears it.
void addSetupFailureReason(QJsonObject& entry, const ForwardingOperation& operation);

} // namespace zavrin::control
