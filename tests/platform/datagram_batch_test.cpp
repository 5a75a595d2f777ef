#include "platform/datagram_batch.h"
#include "support/test_support.h"

#include <cerrno>
#include <chrono>
#include <initializer_list>
#include <ostream>
#include <span>
#include <string>
#include <sys/socket.h>
#include <vector>

#include <gtest/gtest.h>

namespace zavrin::test {
namespace {

using namespace std::chrono_literals;

// A receiving socket and two senders on 127.0.0.1.
class ReceiveBatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        receiver = bindUdp(&receiverPort);
        setReceiveTimeout(receiver, 10s);
        int depth = 2 * 1024 * 1024;
        setsockopt(receiver.fd(), SOL_SOCKET, SO_RCVBUF, &depth, sizeof depth);
        first = bindUdp(&firstPort);
        second = bindUdp(&secondPort);
    }

    void sendFrom(const Socket& sender, const std::string& text) {
        ASSERT_EQ(sender.sendTo(text.data(), text.size(), {loopback(), receiverPort}),
                  static_cast<ssize_t>(text.size()));
    }

    static std::string text(std::span<const uint8_t> bytes) {
        return std::string(bytes.begin(), bytes.end());
    }

    Socket receiver, first, second;
    uint16_t receiverPort = 0, firstPort = 0, secondPort = 0;
};

TEST_F(ReceiveBatchTest, TakesWhatIsQueuedInOrderUpToItsCapacityWithEachSource) {
    ReceiveBatch batch(4);
    ASSERT_TRUE(batch.valid());
    const std::vector<std::string> texts = {"one", "", "three", "four", "five", "six"};
    for (size_t i = 0; i < texts.size(); ++i)
        sendFrom(i % 2 == 0 ? first : second, texts[i]);

    ASSERT_EQ(batch.receive(receiver), 4);
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(text(batch.datagram(i)), texts[i]);
        EXPECT_EQ(batch.source(i),
                  (SocketAddress{loopback(), i % 2 == 0 ? firstPort : secondPort}));
    }
    // The rest, without waiting for more to fill the batch.
    ASSERT_EQ(batch.receive(receiver), 2);
    EXPECT_EQ(text(batch.datagram(0)), "five");
    EXPECT_EQ(text(batch.datagram(1)), "six");
    EXPECT_EQ(batch.source(1), (SocketAddress{loopback(), secondPort}));
}

TEST_F(ReceiveBatchTest, LargestDatagramsComeWholeInEverySlot) {
    ReceiveBatch batch(3);
    ASSERT_TRUE(batch.valid());
    std::vector<std::string> texts;
    for (char seed : {'a', 'b', 'c'}) {
        std::string large(65507, seed);
        large[0] = '<';
        large.back() = '>';
        texts.push_back(large);
        sendFrom(first, large);
    }
    ASSERT_EQ(batch.receive(receiver), 3);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_TRUE(text(batch.datagram(i)) == texts[i]) << "slot " << i << " is not whole";
}

TEST_F(ReceiveBatchTest, FailureIsReportedAsTheCallsOwn) {
    ReceiveBatch batch(2);
    ASSERT_TRUE(batch.valid());
    Socket closed;
    EXPECT_EQ(batch.receive(closed), -1);
    EXPECT_EQ(errno, EBADF);
}

// Larger than any UDP datagram can be: its send fails, and only its.
const std::string tooLarge(65508, 'x');

// `count` datagrams of `size` bytes, each with its own first byte so that a swap shows.
std::vector<std::string> repeated(size_t count, size_t size, char seed) {
    std::vector<std::string> datagrams;
    for (size_t i = 0; i < count; ++i) {
        std::string datagram(size, seed);
        if (size > 0)
            datagram[0] = static_cast<char>('0' + i % 64);
        datagrams.push_back(datagram);
    }
    return datagrams;
}

std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const std::vector<std::string>& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

struct SendCase {
    const char* name;
    std::vector<std::string> datagrams;
};

void PrintTo(const SendCase& c, std::ostream* out) {
    *out << c.name;
}

class SendBatchTest : public ::testing::TestWithParam<SendCase> {};

TEST_P(SendBatchTest, SendsEachOnItsOwnInOrderAndLeavesOutOnlyThoseThatFail) {
    uint16_t receiverPort = 0;
    Socket receiver = bindUdp(&receiverPort);
    setReceiveTimeout(receiver, 10s);
    int depth = 4 * 1024 * 1024;
    setsockopt(receiver.fd(), SOL_SOCKET, SO_RCVBUF, &depth, sizeof depth);
    uint16_t senderPort = 0;
    Socket sender = bindUdp(&senderPort);
    ASSERT_TRUE(sender.connect({loopback(), receiverPort}).ok());

    const std::vector<std::string>& datagrams = GetParam().datagrams;
    SendBatch batch(datagrams.size());
    std::vector<std::string> expected;
    for (const std::string& datagram : datagrams) {
        batch.add({reinterpret_cast<const uint8_t*>(datagram.data()), datagram.size()});
        if (datagram.size() != tooLarge.size())
            expected.push_back(datagram);
    }
    EXPECT_TRUE(batch.full());
    EXPECT_EQ(batch.send(sender), expected.size());
    EXPECT_TRUE(batch.empty());

    std::vector<char> buffer(65536);
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        const ssize_t n = receiver.receive(buffer.data(), buffer.size());
        ASSERT_GE(n, 0);
        EXPECT_TRUE(std::string(buffer.data(), static_cast<size_t>(n)) == expected[i])
            << "got " << n << " bytes where " << expected[i].size() << " were sent";
    }
    // Nothing more: a datagram sent twice would show here.
    setReceiveTimeout(receiver, 50ms);
    EXPECT_LT(receiver.receive(buffer.data(), buffer.size()), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SendBatchTest,
    ::testing::Values(
        SendCase{"AllGo", {"a", "bb", "", "dddd"}}, SendCase{"FirstFails", {tooLarge, "a", "b"}},
        SendCase{"MiddleFails", {"a", tooLarge, "b"}}, SendCase{"LastFails", {"a", "b", tooLarge}},
        SendCase{"AllFail", {tooLarge, tooLarge}}, SendCase{"EqualOnes", repeated(40, 1400, 'e')},
        SendCase{"EqualOnesThenAShorterOne",
                 joined({repeated(10, 100, 'e'), repeated(1, 37, 's')})},
        SendCase{"MoreEqualOnesThanOneSendCarries", repeated(100, 64, 'm')},
        SendCase{"EqualOnesAboveTheLargestDatagramTogether", repeated(50, 1400, 'l')},
        SendCase{"LargestOnes", repeated(3, 65507, 'L')},
        SendCase{"MixedSizes", joined({repeated(3, 5, 'a'),
                                       repeated(1, 3, 'b'),
                                       repeated(2, 7, 'c'),
                                       {""},
                                       repeated(3, 7, 'd'),
                                       repeated(1, 9, 'e'),
                                       repeated(2, 2, 'f')})},
        SendCase{"FailureAmidEqualOnes",
                 joined({repeated(3, 3, 'a'), {tooLarge}, repeated(3, 3, 'b')})}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace zavrin::test
