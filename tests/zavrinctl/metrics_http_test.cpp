// The status listener's answers, one request head at a time: the figures for GET and HEAD of
// /metrics, the page and its data for / and /status.json, and a refusal with the right status for
// everything else; and the listener itself, which serves connections side by side.
#include "control/json_text.h"
#include "platform/socket.h"
#include "support/prometheus_text.h"
#include "support/test_support.h"
#include "zavrinctl/http_listener.h"
#include "zavrinctl/metrics_http.h"
#include "zavrinctl/status_page_data.h"

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <poll.h>
#include <sstream>
#include <thread>

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace zavrin::ctl {
namespace {

using control::json::key;

QJsonObject refusals(double badIp) {
    return QJsonObject{
        {key("badIp"), badIp},       {key("tooManySessions"), 0},      {key("tooManyThreads"), 0},
        {key("unableToResolve"), 0}, {key("unableToCreateSocket"), 0}, {key("unableToConnect"), 0},
        {key("allocationFault"), 0}};
}

// A status answer as the program gives it, with one running TCP operation.
QJsonObject statusAnswer(const char* statusWord = "Started") {
    const QJsonObject operation{
        {key("number"), 1},
        {key("protocol"), 6},
        {key("localAddress"), key("127.0.0.1")},
        {key("localPort"), 8080},
        {key("running"), true},
        {key("status"), QString::fromUtf8(statusWord)},
        {key("state"), key("started")},
        {key("threads"), 2},
        {key("activeSessions"), 1},
        {key("totalSessions"), 5},
        {key("bytesFromConnectors"), 1000},
        {key("bytesFromConnectorsText"), key("1000 bytes")},
        {key("bytesFromRemote"), 2000},
        {key("bytesFromRemoteText"), key("1.95 KB")},
        {key("rateFromConnectors"), 10},
        {key("rateFromConnectorsText"), key("10 bytes")},
        {key("rateFromRemote"), 20},
        {key("rateFromRemoteText"), key("20 bytes")},
        {key("refusals"), refusals(4)},
        {key("remoteHost"), key("not passed on")},
    };
    return QJsonObject{{key("ok"), true},
                       {key("threads"), 3},
                       {key("sessions"), 1},
                       {key("operations"), QJsonArray{operation}}};
}

QJsonObject sessionsAnswer() {
    const QJsonObject session{{key("number"), 1},
                              {key("protocol"), 6},
                              {key("connector"), key("127.0.0.1:40000")},
                              {key("remote"), key("127.0.0.1:9000")},
                              {key("startedMs"), 1.7e12},
                              {key("lastByteMs"), 1.7e12},
                              {key("bytesFromConnector"), 100},
                              {key("bytesFromRemote"), 200}};
    return QJsonObject{{key("ok"), true}, {key("sessions"), QJsonArray{session}}};
}

const ProgramAsker program = [](const control::Request& request) -> Result<QJsonObject> {
    return request.command == control::Command::Sessions ? sessionsAnswer() : statusAnswer();
};
const StatusSite figures{program, nullptr, "forwarder"};

std::string bodyOf(const std::string& answer) {
    return answer.substr(answer.find("\r\n\r\n") + 4);
}

std::string headerOf(const std::string& answer, const std::string& name) {
    const size_t at = answer.find("\r\n" + name + ": ");
    if (at == std::string::npos || at > answer.find("\r\n\r\n"))
        return {};
    const size_t start = at + name.size() + 4;
    return answer.substr(start, answer.find("\r\n", start) - start);
}

TEST(MetricsHttp, ListenAddressesDefaultToLoopback) {
    struct Case {
        const char* text;
        bool valid;
        uint32_t address;
        uint16_t port;
    };
    const Case cases[] = {
        {"9100", true, ipv4(127, 0, 0, 1), 9100},
        {":9100", true, ipv4(127, 0, 0, 1), 9100},
        {"0.0.0.0:9100", true, 0, 9100},
        {"127.0.0.2:1", true, ipv4(127, 0, 0, 2), 1},
        {"0", false, 0, 0},
        {"65536", false, 0, 0},
        {"host:9100", false, 0, 0},
        {"", false, 0, 0},
        {"9100x", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        SocketAddress where;
        ASSERT_EQ(parseListenAddress(c.text, &where), c.valid);
        if (c.valid) {
            EXPECT_EQ(where.address, c.address);
            EXPECT_EQ(where.port, c.port);
        }
    }
}

TEST(MetricsHttp, OnlyGetAndHeadOfMetricsAreServed) {
    struct Case {
        std::string head;
        bool complete;
        const char* status;
        bool body;
    };
    const Case cases[] = {
        {"GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n", true, "HTTP/1.1 200 OK\r\n", true},
        {"GET /metrics?x=1 HTTP/1.0\r\n\r\n", true, "HTTP/1.1 200 OK\r\n", true},
        {"HEAD /metrics HTTP/1.1\r\n\r\n", true, "HTTP/1.1 200 OK\r\n", false},
        {"GET /metric HTTP/1.1\r\n\r\n", true, "HTTP/1.1 404 Not Found\r\n", true},
        {"DELETE /metrics HTTP/1.1\r\n\r\n", true, "HTTP/1.1 405 Method Not Allowed\r\n", true},
        {"GET /metrics\r\n\r\n", true, "HTTP/1.1 400 Bad Request\r\n", true},
        {"GET /metrics HTTP/2\r\n\r\n", true, "HTTP/1.1 400 Bad Request\r\n", true},
        {"GET  /metrics HTTP/1.1\r\n\r\n", true, "HTTP/1.1 400 Bad Request\r\n", true},
        {"GET /metrics HTTP/1.1\r\n", false, "HTTP/1.1 400 Bad Request\r\n", true},
        {"GET /metrics HTTP/1.1\r\nX: " + std::string(9000, 'a'), false,
         "HTTP/1.1 431 Request Header Fields Too Large\r\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.head.substr(0, 40));
        const std::string answer = httpResponse(c.head, c.complete, figures);
        EXPECT_EQ(answer.rfind(c.status, 0), 0u) << answer;
        EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos);
        const std::string body = answer.substr(answer.find("\r\n\r\n") + 4);
        EXPECT_EQ(body.empty(), !c.body) << answer;
    }
    const std::string ok = httpResponse("GET /metrics HTTP/1.1\r\n\r\n", true, figures);
    EXPECT_EQ(headerOf(ok, "Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    EXPECT_EQ(headerOf(ok, "Content-Length"), std::to_string(bodyOf(ok).size())) << ok;
    EXPECT_EQ(headerOf(ok, "X-Content-Type-Options"), "nosniff");
    const std::vector<std::string> faults = test::prometheusTextFaults(bodyOf(ok));
    EXPECT_TRUE(faults.empty()) << faults.front() << "\n" << ok;
    EXPECT_NE(ok.find("zavrin_threads 3\n"), std::string::npos) << ok;
    EXPECT_NE(httpResponse("DELETE / HTTP/1.1\r\n\r\n", true, figures).find("Allow: GET, HEAD"),
              std::string::npos);

    const ProgramAsker none = [](const control::Request&) -> Result<QJsonObject> {
        return Error::message("no program answers");
    };
    const StatusSite absent{none, nullptr, {}};
    for (const char* path : {"/metrics", "/status.json"}) {
        SCOPED_TRACE(path);
        const std::string unavailable =
            httpResponse(std::string("GET ") + path + " HTTP/1.1\r\n\r\n", true, absent);
        EXPECT_EQ(unavailable.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u);
        EXPECT_NE(unavailable.find("no program answers"), std::string::npos);
    }
    // Without the program the page still comes, and says so once its script has fetched.
    EXPECT_EQ(httpResponse("GET / HTTP/1.1\r\n\r\n", true, absent).rfind("HTTP/1.1 200 OK", 0), 0u);
}

// The page names nothing outside itself: a policy that allows only its own inline style and
// script, by hash, and fetches from its own origin; and it is served only to a browser that
// asked for this machine, so that a name rebound to 127.0.0.1 cannot read the figures.
TEST(MetricsHttp, StatusPageIsSelfContainedAndServedOnlyUnderOurNames) {
    const std::string page =
        httpResponse("GET / HTTP/1.1\r\nHost: 127.0.0.1:9100\r\n\r\n", true, figures);
    ASSERT_EQ(page.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << page;
    EXPECT_EQ(headerOf(page, "Content-Type"), "text/html; charset=utf-8");
    const std::string policy = headerOf(page, "Content-Security-Policy");
    EXPECT_EQ(policy.rfind("default-src 'none'; script-src 'sha256-", 0), 0u) << policy;
    EXPECT_NE(policy.find("connect-src 'self'"), std::string::npos);
    EXPECT_NE(policy.find("frame-ancestors 'none'"), std::string::npos);
    EXPECT_EQ(policy.find("unsafe"), std::string::npos);
    EXPECT_EQ(headerOf(page, "X-Frame-Options"), "DENY");
    std::string html = bodyOf(page);
    // The SVG namespace is a name, never fetched.
    const std::string svgNamespace = "'http://www.w3.org/2000/svg'";
    for (size_t at; (at = html.find(svgNamespace)) != std::string::npos;)
        html.erase(at, svgNamespace.size());
    for (const char* outside : {"http:", "https:", "src=", "href=", "@import", "url("}) {
        SCOPED_TRACE(outside);
        EXPECT_EQ(html.find(outside), std::string::npos);
    }
    EXPECT_NE(html.find("<html lang=\"en\">"), std::string::npos);
    const StatusSite german{[](const control::Request& request) -> Result<QJsonObject> {
                                return request.command == control::Command::Sessions
                                           ? sessionsAnswer()
                                           : statusAnswer("Begonnen");
                            },
                            nullptr,
                            {}};
    EXPECT_NE(httpResponse("GET / HTTP/1.1\r\n\r\n", true, german).find("<html lang=\"de\">"),
              std::string::npos);

    struct Case {
        const char* host;
        bool served;
    };
    const Case cases[] = {
        {"127.0.0.1:9100", true},
        {"localhost:9100", true},
        {"LOCALHOST", true},
        {"[::1]:9100", true},
        {"forwarder:9100", true},
        {"10.1.2.3", true},
        {"evil.example", false},
        {"evil.example:9100", false},
        {"127.0.0.1.evil.example:9100", false},
    };
    for (const Case& c : cases) {
        for (const char* path : {"/", "/status.json"}) {
            SCOPED_TRACE(std::string(c.host) + path);
            const std::string answer = httpResponse(std::string("GET ") + path +
                                                        " HTTP/1.1\r\nHost: " + c.host + "\r\n\r\n",
                                                    true, figures);
            EXPECT_EQ(answer.rfind(c.served ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 421 ", 0), 0u)
                << answer;
        }
    }
    // A scraper names the target as configured, whatever it is; a browser must name us.
    EXPECT_EQ(httpResponse("GET /metrics HTTP/1.1\r\nHost: evil.example\r\n\r\n", true, figures)
                  .rfind("HTTP/1.1 200 OK", 0),
              0u);
    EXPECT_EQ(httpResponse("GET /metrics HTTP/1.1\r\nHost: evil.example\r\nSec-Fetch-Mode: cors"
                           "\r\n\r\n",
                           true, figures)
                  .rfind("HTTP/1.1 421 ", 0),
              0u);
    EXPECT_EQ(httpResponse("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1:9\r\nsec-fetch-site: none"
                           "\r\n\r\n",
                           true, figures)
                  .rfind("HTTP/1.1 200 OK", 0),
              0u);
}

// The page's data carries the figures of the status answer and the live sessions under their
// operation, and nothing else of the answers.
TEST(MetricsHttp, StatusDataCarriesTheFiguresAndSessions) {
    RateHistory history(3);
    for (int i = 0; i < 5; ++i)
        history.add(RateSample{1000 * i, 1.0 * i, 2.0 * i});
    const StatusSite site{program, &history, {}};
    const std::string answer = httpResponse("GET /status.json HTTP/1.1\r\n\r\n", true, site);
    ASSERT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
    EXPECT_EQ(headerOf(answer, "Content-Type"), "application/json");
    const QJsonObject data =
        QJsonDocument::fromJson(QByteArray::fromStdString(bodyOf(answer))).object();
    EXPECT_EQ(data.value(key("language")).toString(), QStringLiteral("en"));
    EXPECT_EQ(data.value(key("threads")).toInt(), 3);
    EXPECT_EQ(data.value(key("sessions")).toInt(), 1);
    const QJsonObject operation = data.value(key("operations")).toArray().at(0).toObject();
    EXPECT_EQ(operation.value(key("totalSessions")).toInt(), 5);
    EXPECT_EQ(operation.value(key("bytesFromRemoteText")).toString(), QStringLiteral("1.95 KB"));
    EXPECT_EQ(operation.value(key("refusals")).toObject().value(key("badIp")).toInt(), 4);
    EXPECT_FALSE(operation.contains(key("remoteHost")));
    const QJsonArray live = operation.value(key("liveSessions")).toArray();
    ASSERT_EQ(live.size(), 1);
    EXPECT_EQ(live.at(0).toObject().value(key("connector")).toString(),
              QStringLiteral("127.0.0.1:40000"));
    // The oldest samples have gone; the rest come oldest first.
    const QJsonArray samples = data.value(key("history")).toArray();
    ASSERT_EQ(samples.size(), 3);
    EXPECT_EQ(samples.at(0).toArray().at(0).toInt(), 2000);
    EXPECT_EQ(samples.at(2).toArray().at(2).toInt(), 8);
}

// The page speaks the language the program's answer names; an answer without it (an older
// program) is read by its status words.
TEST(MetricsHttp, ThePagesLanguageIsTheOneTheProgramNames) {
    const auto status = [](const char* language, const char* word) {
        QJsonObject answer;
        if (language)
            answer.insert(key("language"), QString::fromUtf8(language));
        if (word)
            answer.insert(key("operations"),
                          QJsonArray{QJsonObject{{key("state"), key("started")},
                                                 {key("status"), QString::fromUtf8(word)}}});
        return answer;
    };
    struct Case {
        const char* language;
        const char* word;
        UiLanguage expected;
    };
    const Case cases[] = {
        {"de", nullptr, languageGerman},       {"de", "Started", languageGerman},
        {"en", "Begonnen", languageEnglish},   {nullptr, "Begonnen", languageGerman},
        {nullptr, "Started", languageEnglish}, {nullptr, nullptr, languageEnglish},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.language ? c.language : "-") + " " + (c.word ? c.word : "-"));
        EXPECT_EQ(languageOfStatus(status(c.language, c.word)), c.expected);
    }
}

// A live listener on port 0, stopped at the end of the test.
class StatusListener {
public:
    explicit StatusListener(ProgramAsker ask) {
        std::promise<SocketAddress> bound;
        std::future<SocketAddress> where = bound.get_future();
        m_thread = std::jthread([ask = std::move(ask), &bound](std::stop_token stop) {
            std::ostringstream err;
            serveStatus(SocketAddress{ipv4(127, 0, 0, 1), 0}, ask, err, stop,
                        [&bound](SocketAddress at) { bound.set_value(at); });
        });
        m_where = where.get();
    }
    SocketAddress where() const { return m_where; }

private:
    SocketAddress m_where;
    std::jthread m_thread;
};

Socket connectTo(SocketAddress where) {
    Socket socket = Socket::tcp();
    EXPECT_TRUE(socket.connect(where).ok());
    return socket;
}

// Sends the request and reads the answer until the listener closes; empty after 20 s.
std::string exchange(SocketAddress where, const std::string& request) {
    Socket socket = connectTo(where);
    EXPECT_TRUE(sendAll(socket, request.data(), request.size()));
    std::string answer;
    char buffer[4096];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd ready{socket.fd(), POLLIN, 0};
        if (::poll(&ready, 1, 1000) <= 0)
            continue;
        const ssize_t got = socket.receive(buffer, sizeof buffer);
        if (got <= 0)
            return answer;
        answer.append(buffer, static_cast<size_t>(got));
    }
    return {};
}

// Whether the listener still holds the connection open (nothing to read, no end).
bool stillOpen(const Socket& socket) {
    pollfd ready{socket.fd(), POLLIN, 0};
    return ::poll(&ready, 1, 0) == 0;
}

// Two connections that never send a head do not hold up a scrape behind them: it is answered
// while both are still open, waiting for their heads. Later the listener drops them.
TEST(MetricsHttp, IdleConnectionsDoNotDelayAScrape) {
    const StatusListener listener(program);
    const Socket idleOne = connectTo(listener.where());
    const Socket idleTwo = connectTo(listener.where());
    const std::string scrape = exchange(listener.where(), "GET /metrics HTTP/1.1\r\n\r\n");
    EXPECT_EQ(scrape.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << scrape;
    EXPECT_TRUE(stillOpen(idleOne));
    EXPECT_TRUE(stillOpen(idleTwo));

    // A slow program answers one request at a time per connection, never one for all.
    const std::string page = exchange(listener.where(), "GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(page.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);

    for (const Socket* idle : {&idleOne, &idleTwo}) {
        pollfd ready{idle->fd(), POLLIN, 0};
        ASSERT_EQ(::poll(&ready, 1, 20000), 1) << "the idle connection was never dropped";
        char byte = 0;
        EXPECT_LE(idle->receive(&byte, 1), 0);
    }
}

// Scrapes of a program that takes its time are served side by side, not one after another: all
// of them are inside the program at the same time.
TEST(MetricsHttp, SlowAnswersAreServedSideBySide) {
    constexpr int scrapes = 4;
    std::mutex mutex;
    std::condition_variable changed;
    int inside = 0;
    const ProgramAsker slow = [&](const control::Request& request) -> Result<QJsonObject> {
        if (request.command == control::Command::Status) {
            std::unique_lock lock(mutex);
            ++inside;
            changed.notify_all();
            // Each waits for the others (and the listener's own sampling of the rates, which asks
            // once at its start); one after another, they would all give up.
            if (!changed.wait_for(lock, std::chrono::seconds(20),
                                  [&] { return inside >= scrapes + 1; })) {
                return Error::message("served one after another");
            }
        }
        return program(request);
    };
    const StatusListener listener(slow);
    std::vector<std::future<std::string>> answers;
    for (int i = 0; i < scrapes; ++i)
        answers.push_back(std::async(std::launch::async, [&listener] {
            return exchange(listener.where(), "GET /metrics HTTP/1.1\r\n\r\n");
        }));
    for (std::future<std::string>& answer : answers) {
        const std::string got = answer.get();
        EXPECT_EQ(got.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << got;
    }
}

// Past its limit of connections at once the listener answers 503 at once and closes, rather
// than letting the newcomer wait behind the ones it serves; once one of those ends, the next is
// served again.
TEST(MetricsHttp, ConnectionsPastTheLimitAreRefusedAtOnce) {
    Socket listening = Socket::tcp();
    ASSERT_TRUE(listening.bind(SocketAddress{ipv4(127, 0, 0, 1), 0}).ok());
    ASSERT_TRUE(listening.listen(8).ok());
    SocketAddress where;
    ASSERT_TRUE(listening.localAddress(&where).ok());
    HttpLimits limits;
    limits.maxConnections = 2;
    limits.headTime = std::chrono::seconds(30);
    const HttpHandler handler = [](const std::string&, bool) {
        return std::string("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    };
    std::jthread server([&](std::stop_token stop) { serveHttp(listening, handler, stop, limits); });

    std::optional<Socket> idleOne = connectTo(where);
    const Socket idleTwo = connectTo(where);
    // Both idle ones are taken before the third comes: each is answered once it sends a head.
    ASSERT_TRUE(stillOpen(*idleOne));
    ASSERT_TRUE(stillOpen(idleTwo));
    std::string refused;
    ASSERT_TRUE(test::waitFor(
        [&] {
            refused = exchange(where, "GET /metrics HTTP/1.1\r\n\r\n");
            return refused.rfind("HTTP/1.1 503 ", 0) == 0;
        },
        std::chrono::seconds(20)))
        << refused;
    EXPECT_NE(refused.find("Retry-After: 1\r\n"), std::string::npos);

    idleOne.reset();
    std::string served;
    EXPECT_TRUE(test::waitFor(
        [&] {
            served = exchange(where, "GET /metrics HTTP/1.1\r\n\r\n");
            return served.rfind("HTTP/1.1 200 OK", 0) == 0;
        },
        std::chrono::seconds(20)))
        << served;
}

} // namespace
} // namespace zavrin::ctl
