// A refused connector sees its connection closed only after the refusal has been logged, so
// whoever watches the connection finds the reason already queued.

#include "engine/forwarding_operation.h"
#include "support/engine_support.h"
#include "support/test_support.h"

#include <string>

#include <gtest/gtest.h>

namespace zavrin::test {
namespace {

struct RefusalCase {
    const char* name;
    bool filtered;
    const char* remoteHost;
    bool remoteListens;
};

void PrintTo(const RefusalCase& c, std::ostream* out) {
    *out << c.name;
}

class TcpRefusalOrderTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(TcpRefusalOrderTest, EventIsQueuedBeforeTheConnectorIsClosed) {
    const RefusalCase& c = GetParam();
    LoggedEngine engine;
    // A line this long takes a while to format, which opens the window a close that came
    // first would leave.
    std::string format = "%E";
    for (int i = 0; i < 200000; ++i)
        format += " %CIP";
    engine.logging.entryFormat = format;

    // A remote port that refuses: bound but not listening, and held so nobody else takes it.
    uint16_t remotePort = 0;
    Socket remoteListener = c.remoteListens ? listenTcp(&remotePort) : Socket::tcp();
    ASSERT_TRUE(remoteListener.valid());
    if (!c.remoteListens) {
        ASSERT_TRUE(remoteListener.bind({loopback(), 0}).ok());
        SocketAddress bound;
        ASSERT_TRUE(remoteListener.localAddress(&bound).ok());
        remotePort = bound.port;
    }
    auto operation = engine.tcpOperation(c.remoteHost, remotePort);
    if (c.filtered) {
        operation->applyFilters = true;
        operation->blockList = FilterList{{IpRange{loopback(), loopback()}}};
    }
    ASSERT_TRUE(operation->start());
    {
        Socket connector = connectTcp(listenPort(*operation));
        ASSERT_TRUE(connector.valid());
        ASSERT_TRUE(peerClosed(connector));
        EXPECT_TRUE(engine.eventLog.hasQueuedLines()) << "closed before the event was queued";
    }
    stopOperation(*operation);
    expectQuiet(*operation, engine.counters);
}

INSTANTIATE_TEST_SUITE_P(Cases, TcpRefusalOrderTest,
                         ::testing::Values(RefusalCase{"BadIp", true, "127.0.0.1", true},
                                           RefusalCase{"RemoteRefuses", false, "127.0.0.1", false},
                                           RefusalCase{"UnresolvableName", false,
                                                       "no-such-host.invalid", true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace zavrin::test
