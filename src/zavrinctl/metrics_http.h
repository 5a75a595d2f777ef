#pragma once

#include "control/control_protocol.h"
#include "platform/result.h"
#include "platform/socket_address.h"
#include "zavrinctl/rate_history.h"

#include <functional>
#include <optional>
#include <ostream>
#include <stop_token>
#include <string>

#include <QJsonObject>

namespace zavrin::ctl {

// The address of `--listen`: "PORT", ":PORT" (both on 127.0.0.1) or "ADDRESS:PORT" with a
// dotted quad. False when the text is none of these.
bool parseListenAddress(const std::string& text, SocketAddress* out);

// Asks the running program one request: its answer when it said ok, else why not. Called from
// several threads at once.
using ProgramAsker = std::function<Result<QJsonObject>(const control::Request& request)>;

// What the listener's connections share: the program to ask, the rates of the last minutes,
// and the names a browser may call this machine by besides addresses and "localhost".
struct StatusSite {
    ProgramAsker ask;
    const RateHistory* history = nullptr;
    std::string hostName;
};

// The answer to one request head (the bytes up to and including the blank line, or what came of
// them): GET or HEAD of /metrics gets the figures as the Prometheus text format, of / the status
// page, of /status.json the page's figures; every other path 404, every other method 405, a
// malformed or over-long head 400 or 431, figures that cannot be had 503. The page and its data,
// and the metrics for a browser (a head with Sec-Fetch- fields), are only served to a Host that
// is an address, "localhost" or the site's host name (421 else), so that a web site whose name
// was rebound to this machine cannot read them. Always a whole HTTP/1.1 response that closes
// the connection.
std::string httpResponse(const std::string& head, bool headComplete, const StatusSite& site);

// Serves the status page and the metrics over HTTP at `where`, connections side by side, and
// asks the program for its rates every 2 s to keep the last 10 minutes for the page's plot.
// Runs until `stop` is requested (the process's end, or a test); `listening` is told the bound
// address first. Returns the exit code, 1 when the address cannot be bound.
int serveStatus(SocketAddress where, const ProgramAsker& ask, std::ostream& err,
                std::stop_token stop = {},
                const std::function<void(SocketAddress)>& listening = {});

} // namespace zavrin::ctl
