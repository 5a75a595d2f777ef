#pragma once

#include "platform/socket.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <stop_token>
#include <string>

namespace zavrin::ctl {

// The whole response to one request head (the bytes up to and including the blank line, or
// what came of them); `headComplete` is false when the head did not end within its time or its
// size. Called on the connection's own thread, several at once.
using HttpHandler = std::function<std::string(const std::string& head, bool headComplete)>;

struct HttpLimits {
    // A client gets this long after its connect to send the head: an idle or slow connection
    // is dropped well before a scraper behind it times out (Prometheus waits 10 s by default).
    std::chrono::milliseconds headTime{3000};
    // The answer is sent within this time after the head; a client that does not read is
    // dropped then.
    std::chrono::milliseconds answerTime{10000};
    // A scrape's or browser's head is a few hundred bytes; anything much longer is not one.
    size_t maxHeadBytes = 8192;
    // Connections served at once; one more is answered 503 at once and closed.
    int maxConnections = 32;
};

// Serves the connections of a listening socket side by side, each on a thread of its own,
// until `stop` is requested: then it takes no more connections, cuts the ones being served
// short and returns once their threads have ended.
void serveHttp(Socket& listener, const HttpHandler& handler, std::stop_token stop,
               const HttpLimits& limits = {});

} // namespace zavrin::ctl
