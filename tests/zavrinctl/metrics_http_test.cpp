// The metrics endpoint's answers, one request head at a time: the figures for GET and HEAD of
// /metrics, and a refusal with the right status for everything else.
#include "zavrinctl/metrics_http.h"

#include <gtest/gtest.h>

namespace zavrin::ctl {
namespace {

const MetricsSource figures = []() -> Result<std::string> {
    return std::string("# TYPE zavrin_threads gauge\nzavrin_threads 3\n");
};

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
        const std::string answer = metricsResponse(c.head, c.complete, figures);
        EXPECT_EQ(answer.rfind(c.status, 0), 0u) << answer;
        EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos);
        const std::string body = answer.substr(answer.find("\r\n\r\n") + 4);
        EXPECT_EQ(body.empty(), !c.body) << answer;
    }
    const std::string ok = metricsResponse("GET /metrics HTTP/1.1\r\n\r\n", true, figures);
    EXPECT_NE(ok.find("Content-Type: text/plain; version=0.0.4; charset=utf-8\r\n"),
              std::string::npos);
    EXPECT_NE(ok.find("Content-Length: 45\r\n"), std::string::npos) << ok;
    EXPECT_NE(metricsResponse("DELETE / HTTP/1.1\r\n\r\n", true, figures).find("Allow: GET, HEAD"),
              std::string::npos);

    const MetricsSource none = []() -> Result<std::string> {
        return Error::message("no program answers");
    };
    const std::string unavailable = metricsResponse("GET /metrics HTTP/1.1\r\n\r\n", true, none);
    EXPECT_EQ(unavailable.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u);
    EXPECT_NE(unavailable.find("no program answers\n"), std::string::npos);
}

} // namespace
} // namespace zavrin::ctl
