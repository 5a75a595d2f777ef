#include "zavrinctl/metrics_http.h"

#include "control/json_text.h"
#include "control/metrics_format.h"
#include "engine/host_resolution.h"
#include "platform/socket.h"
#include "zavrinctl/http_listener.h"
#include "zavrinctl/status_page.h"
#include "zavrinctl/status_page_data.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include <QJsonDocument>

namespace zavrin::ctl {

namespace {

using control::json::key;

constexpr size_t maxHeadBytes = 8192;
constexpr int listenBacklog = 64;
// The plot's samples: one every 2 s for the last 10 minutes.
constexpr auto sampleInterval = std::chrono::seconds(2);
constexpr size_t historySamples = 300;

// Sent with every answer: nothing is cached, guessed at or framed.
constexpr const char* commonHeaders = "X-Content-Type-Options: nosniff\r\n"
                                      "Cache-Control: no-store\r\n"
                                      "Referrer-Policy: no-referrer\r\n";

bool parsePort(const std::string& text, uint16_t* port) {
    if (text.empty() || text.size() > 5 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const unsigned long value = std::stoul(text);
    if (value < 1 || value > 65535)
        return false;
    *port = static_cast<uint16_t>(value);
    return true;
}

std::string response(const char* status, const std::string& body, bool withBody,
                     const char* contentType = "text/plain; charset=utf-8",
                     const std::string& extraHeaders = "") {
    std::string out = std::string("HTTP/1.1 ") + status + "\r\nContent-Type: " + contentType +
                      "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
                      commonHeaders + extraHeaders + "Connection: close\r\n\r\n";
    if (withBody)
        out += body;
    return out;
}

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The value of the first head field whose lowered name starts with `prefix` (up to and
// including the colon for a whole name), trimmed; nothing when there is none.
std::optional<std::string> headField(const std::string& head, const std::string& prefix) {
    size_t at = head.find('\n');
    while (at != std::string::npos && at + 1 < head.size()) {
        const size_t end = head.find('\n', at + 1);
        std::string line = head.substr(at + 1, end == std::string::npos ? end : end - at - 1);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const size_t colon = line.find(':');
        if (colon != std::string::npos && lowered(line.substr(0, prefix.size())) == prefix) {
            const size_t first = line.find_first_not_of(" \t", colon + 1);
            const size_t last = line.find_last_not_of(" \t");
            return first == std::string::npos ? std::string()
                                              : line.substr(first, last - first + 1);
        }
        at = end;
    }
    return std::nullopt;
}

// Whether the browser asked for this machine by an address or one of its own names.
bool hostIsOurs(const std::string& head, const StatusSite& site) {
    const std::optional<std::string> host = headField(head, "host:");
    if (!host)
        return true; // HTTP/1.0 without a Host field: no name to have been rebound
    if (host->rfind('[', 0) == 0)
        return true; // an IPv6 literal
    const std::string name = lowered(host->substr(0, host->rfind(':')));
    uint32_t address = 0;
    return parseDottedQuad(name, &address) || name == "localhost" ||
           (!site.hostName.empty() && name == lowered(site.hostName));
}

control::Request requestOf(control::Command command) {
    control::Request request;
    request.command = command;
    return request;
}

std::string metricsAnswer(const StatusSite& site, bool withBody) {
    const Result<QJsonObject> status = site.ask(requestOf(control::Command::Status));
    if (!status)
        return response("503 Service Unavailable", status.text() + "\n", withBody);
    const std::optional<control::ProgramFigures> figures =
        control::figuresFromStatusAnswer(*status);
    if (!figures)
        return response("503 Service Unavailable", "the program's figures are incomplete\n",
                        withBody);
    return response("200 OK", control::formatMetrics(*figures), withBody,
                    "text/plain; version=0.0.4; charset=utf-8");
}

std::string pageAnswer(const StatusSite& site, bool withBody) {
    const Result<QJsonObject> status = site.ask(requestOf(control::Command::Status));
    const UiLanguage language = status ? languageOfStatus(*status) : languageEnglish;
    return response("200 OK", statusPageHtml(language), withBody, "text/html; charset=utf-8",
                    "Content-Security-Policy: " + statusPagePolicy() +
                        "\r\n"
                        "X-Frame-Options: DENY\r\n"
                        "Cross-Origin-Opener-Policy: same-origin\r\n"
                        "Cross-Origin-Resource-Policy: same-origin\r\n");
}

std::string dataAnswer(const StatusSite& site, bool withBody) {
    constexpr const char* json = "application/json";
    const Result<QJsonObject> status = site.ask(requestOf(control::Command::Status));
    if (!status) {
        const QJsonObject refusal{{key("error"), QString::fromStdString(status.text())}};
        return response("503 Service Unavailable",
                        QJsonDocument(refusal).toJson(QJsonDocument::Compact).toStdString(),
                        withBody, json);
    }
    const std::optional<QJsonObject> sessions =
        site.ask(requestOf(control::Command::Sessions)).toOptional();
    const std::vector<RateSample> history =
        site.history ? site.history->samples() : std::vector<RateSample>();
    return response("200 OK", statusPageData(*status, sessions, history).toStdString(), withBody,
                    json, "Cross-Origin-Resource-Policy: same-origin\r\n");
}

int64_t unixMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Keeps the summed rates of the program every sampleInterval until stopped.
void sampleRates(const ProgramAsker& ask, RateHistory& history, std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    while (!stop.stop_requested()) {
        if (const Result<QJsonObject> status = ask(requestOf(control::Command::Status)))
            history.add(summedRates(*status, unixMilliseconds()));
        std::unique_lock lock(mutex);
        wake.wait_for(lock, stop, sampleInterval, [] { return false; });
    }
}

std::string ownHostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

} // namespace

bool parseListenAddress(const std::string& text, SocketAddress* out) {
    const size_t colon = text.rfind(':');
    const std::string host = colon == std::string::npos ? std::string() : text.substr(0, colon);
    const std::string port = colon == std::string::npos ? text : text.substr(colon + 1);
    SocketAddress address{ipv4(127, 0, 0, 1), 0};
    if (!parsePort(port, &address.port))
        return false;
    if (!host.empty() && !parseDottedQuad(host, &address.address))
        return false;
    *out = address;
    return true;
}

std::string httpResponse(const std::string& head, bool headComplete, const StatusSite& site) {
    if (!headComplete) {
        if (head.size() > maxHeadBytes)
            return response("431 Request Header Fields Too Large",
                            "The request head is longer than 8192 bytes.\n", true);
        return response("400 Bad Request", "The request head did not end.\n", true);
    }
    const size_t lineEnd = head.find_first_of("\r\n");
    const std::string line = head.substr(0, lineEnd);
    const size_t first = line.find(' ');
    const size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
    if (second == std::string::npos || line.find(' ', second + 1) != std::string::npos ||
        line.compare(second + 1, 7, "HTTP/1.") != 0 || line.size() != second + 9)
        return response("400 Bad Request", "Not an HTTP/1 request line.\n", true);
    const std::string method = line.substr(0, first);
    std::string target = line.substr(first + 1, second - first - 1);
    target = target.substr(0, target.find('?'));
    const bool headOnly = method == "HEAD";
    if (method != "GET" && !headOnly)
        return response("405 Method Not Allowed", "Only GET and HEAD are served.\n", true,
                        "text/plain; charset=utf-8", "Allow: GET, HEAD\r\n");
    const bool metrics = target == "/metrics";
    if (!metrics && target != "/" && target != statusDataPath)
        return response("404 Not Found", "Only /, /status.json and /metrics are served here.\n",
                        !headOnly);
    // A scraper names the target as it was configured, whatever the name; a browser (which
    // always sends Sec-Fetch- fields) must name this machine, for /metrics too.
    const bool browser = headField(head, "sec-fetch-").has_value();
    if ((!metrics || browser) && !hostIsOurs(head, site))
        return response("421 Misdirected Request",
                        "Open the status page by this machine's address or name.\n", !headOnly);
    if (metrics)
        return metricsAnswer(site, !headOnly);
    return target == "/" ? pageAnswer(site, !headOnly) : dataAnswer(site, !headOnly);
}

int serveStatus(SocketAddress where, const ProgramAsker& ask, std::ostream& err,
                std::stop_token stop, const std::function<void(SocketAddress)>& listening) {
    const std::string given = dottedQuad(where.address) + ":" + std::to_string(where.port);
    Socket listener = Socket::tcp();
    int one = 1;
    if (listener.valid())
        ::setsockopt(listener.fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    SysResult result =
        listener.valid() ? listener.bind(where) : SysResult::failure("socket", given, errno);
    if (result.ok())
        result = listener.listen(listenBacklog);
    if (result.ok())
        result = listener.localAddress(&where);
    if (!result.ok()) {
        err << "zavrinctl: metrics: --listen " << given << ": " << result.text() << "\n";
        return 1;
    }
    const std::string shown = dottedQuad(where.address) + ":" + std::to_string(where.port);
    err << "zavrinctl: metrics: serving http://" << shown << "/ (the status page) and http://"
        << shown << "/metrics\n"
        << std::flush;
    if (listening)
        listening(where);

    RateHistory history(historySamples);
    const StatusSite site{ask, &history, ownHostName()};
    std::jthread sampler([&ask, &history](std::stop_token own) { sampleRates(ask, history, own); });
    const std::stop_callback stopSampler(stop, [&sampler] { sampler.request_stop(); });
    serveHttp(
        listener,
        [&site](const std::string& head, bool complete) {
            return httpResponse(head, complete, site);
        },
        stop);
    return 0;
}

} // namespace zavrin::ctl
