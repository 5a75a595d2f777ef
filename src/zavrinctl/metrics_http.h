#pragma once

#include "platform/result.h"
#include "platform/socket_address.h"

#include <functional>
#include <optional>
#include <ostream>
#include <string>

namespace zavrin::ctl {

// The address of `--listen`: "PORT", ":PORT" (both on 127.0.0.1) or "ADDRESS:PORT" with a
// dotted quad. False when the text is none of these.
bool parseListenAddress(const std::string& text, SocketAddress* out);

// The metrics text of the running program, or why there is none.
using MetricsSource = std::function<Result<std::string>()>;

// The answer to one request head (the bytes up to and including the blank line, or what came of
// them): GET or HEAD of /metrics gets the figures as the Prometheus text format; every other
// path 404, every other method 405, a malformed or over-long head 400 or 431, figures that
// cannot be had 503. Always a whole HTTP/1.1 response that closes the connection.
std::string metricsResponse(const std::string& head, bool headComplete,
                            const MetricsSource& source);

// Serves the figures over HTTP at `where`, one connection after another, each given a few
// seconds to send its request head of at most 8 KiB and take the answer. Runs until the
// process ends, or for `maxConnections` connections when given (tests); returns the exit code,
// 1 when the address cannot be bound.
int serveMetrics(SocketAddress where, const MetricsSource& source, std::ostream& err,
                 std::optional<int> maxConnections = std::nullopt);

} // namespace zavrin::ctl
