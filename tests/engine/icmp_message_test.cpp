#include "engine/icmp_message.h"
#include "platform/socket_address.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zavrin {
namespace {

// The pieces of an ICMP error as a raw socket delivers it; every field can be spoiled.
struct Crafted {
    uint8_t outerVersion = 4;
    uint8_t outerWords = 5;
    uint8_t type = 3;
    uint8_t code = 3;
    uint8_t quotedVersion = 4;
    uint8_t quotedWords = 5;
    uint8_t quotedProtocol = 17;
    uint32_t quotedSource = ipv4(10, 0, 0, 1);
    uint32_t quotedDestination = ipv4(10, 0, 0, 2);
    uint16_t sourcePort = 40000;
    uint16_t destinationPort = 53;
    uint16_t udpLength = 30;
    size_t trailing = 0; // payload bytes after the quoted UDP header
    uint8_t trailingByte = 0x5A;
    bool correctChecksum = true;

    std::vector<uint8_t> bytes() const {
        // A header length field below 5 still comes with a full 20-byte header.
        std::vector<uint8_t> out(std::max<size_t>(20, size_t{outerWords} * 4), 0);
        out[0] = static_cast<uint8_t>(outerVersion << 4 | outerWords);
        out[9] = 1;
        const uint8_t icmp[8] = {type, code, 0, 0, 0xAB, 0xCD, 0x05, 0xDC};
        out.insert(out.end(), icmp, icmp + 8);
        std::vector<uint8_t> quoted(std::max<size_t>(20, size_t{quotedWords} * 4), 0);
        quoted[0] = static_cast<uint8_t>(quotedVersion << 4 | quotedWords);
        quoted[2] = 0;
        quoted[3] = 50; // total length
        quoted[8] = 64;
        quoted[9] = quotedProtocol;
        quoted[10] = 0x12;
        quoted[11] = 0x34;
        std::memcpy(&quoted[12], &quotedSource, 4);
        std::memcpy(&quoted[16], &quotedDestination, 4);
        out.insert(out.end(), quoted.begin(), quoted.end());
        const uint8_t udp[8] = {static_cast<uint8_t>(sourcePort >> 8),
                                static_cast<uint8_t>(sourcePort),
                                static_cast<uint8_t>(destinationPort >> 8),
                                static_cast<uint8_t>(destinationPort),
                                static_cast<uint8_t>(udpLength >> 8),
                                static_cast<uint8_t>(udpLength),
                                0x77,
                                0x88};
        out.insert(out.end(), udp, udp + 8);
        out.insert(out.end(), trailing, trailingByte);
        // The ICMP checksum covers everything after the outer header.
        const size_t icmpStart = out.size() - 8 - quoted.size() - 8 - trailing;
        const uint16_t sum = internetChecksum(
            std::span<const uint8_t>(out.data() + icmpStart, out.size() - icmpStart));
        out[icmpStart + 2] = static_cast<uint8_t>(sum >> 8);
        out[icmpStart + 3] = static_cast<uint8_t>(sum);
        if (!correctChecksum)
            out[icmpStart + 3] ^= 0x01;
        return out;
    }
};

std::optional<IcmpError> parse(const std::vector<uint8_t>& message) {
    return parseIcmpError(std::span<const uint8_t>(message.data(), message.size()));
}

uint16_t word(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

TEST(IcmpMessage, ParsesAPortUnreachableAboutAUdpDatagram) {
    Crafted crafted;
    crafted.trailing = 22;
    std::optional<IcmpError> error = parse(crafted.bytes());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->type, 3);
    EXPECT_EQ(error->code, 3);
    EXPECT_EQ(error->restOfHeader, (std::array<uint8_t, 4>{0xAB, 0xCD, 0x05, 0xDC}));
    EXPECT_EQ(error->quotedSource, ipv4(10, 0, 0, 1));
    EXPECT_EQ(error->quotedDestination, ipv4(10, 0, 0, 2));
    EXPECT_EQ(error->quotedSourcePort, 40000);
    EXPECT_EQ(error->quotedDestinationPort, 53);
    EXPECT_EQ(error->quotedUdpLength, 30);
    EXPECT_EQ(error->quotedHeader[9], 17);
}

TEST(IcmpMessage, RelaysOnlyUnreachableQuenchAndTimeExceeded) {
    for (int type = 0; type < 256; ++type) {
        Crafted crafted;
        crafted.type = static_cast<uint8_t>(type);
        const bool relayed = type == 3 || type == 4 || type == 11;
        EXPECT_EQ(parse(crafted.bytes()).has_value(), relayed) << "type " << type;
    }
}

struct IgnoredCase {
    const char* name;
    Crafted crafted;
    size_t cutTo = 0; // 0 keeps the whole message
};

// Shows the case by its name rather than as a dump of its bytes.
void PrintTo(const IgnoredCase& c, std::ostream* out) {
    *out << c.name;
}

Crafted with(void (*change)(Crafted&)) {
    Crafted crafted;
    change(crafted);
    return crafted;
}

class IcmpMessageIgnored : public ::testing::TestWithParam<IgnoredCase> {};

TEST_P(IcmpMessageIgnored, IsNotParsed) {
    std::vector<uint8_t> message = GetParam().crafted.bytes();
    if (GetParam().cutTo)
        message.resize(GetParam().cutTo);
    // The exact-sized copy lets the address sanitizer catch a read past the end.
    EXPECT_FALSE(parse(message));
}

INSTANTIATE_TEST_SUITE_P(
    Crafted, IcmpMessageIgnored,
    ::testing::Values(
        IgnoredCase{"EchoReply", with([](Crafted& c) { c.type = 0; })},
        // Damaged on its way: it cannot be an error about one of our datagrams.
        IgnoredCase{"WrongChecksum", with([](Crafted& c) { c.correctChecksum = false; })},
        IgnoredCase{"WrongChecksumWithPayload", with([](Crafted& c) {
                        c.trailing = 13;
                        c.correctChecksum = false;
                    })},
        IgnoredCase{"ShorterThan56Bytes", Crafted{}, 55},
        IgnoredCase{"OuterVersion6", with([](Crafted& c) { c.outerVersion = 6; })},
        IgnoredCase{"QuotedVersion6", with([](Crafted& c) { c.quotedVersion = 6; })},
        IgnoredCase{"QuotedTcp", with([](Crafted& c) { c.quotedProtocol = 6; })},
        IgnoredCase{"QuotedHeaderWithOptions", with([](Crafted& c) { c.quotedWords = 6; })},
        IgnoredCase{"QuotedHeaderTooShort", with([](Crafted& c) { c.quotedWords = 4; })},
        IgnoredCase{"OuterHeaderTooShort", with([](Crafted& c) { c.outerWords = 4; })},
        // Claims 60 header bytes but only 56 arrive in all.
        IgnoredCase{"OuterOptionsPastTheEnd", with([](Crafted& c) { c.outerWords = 15; }), 56},
        IgnoredCase{"OuterOptionsCutInTheUdpHeader", with([](Crafted& c) { c.outerWords = 6; }),
                    59}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IcmpMessage, HonoursOuterHeaderOptions) {
    for (uint8_t words = 5; words <= 15; ++words) {
        Crafted crafted;
        crafted.outerWords = words;
        std::vector<uint8_t> message = crafted.bytes();
        std::optional<IcmpError> error = parse(message);
        ASSERT_TRUE(error) << "header words " << int{words};
        EXPECT_EQ(error->quotedSourcePort, 40000);
        EXPECT_EQ(error->quotedDestination, ipv4(10, 0, 0, 2));
        // One byte less and the quoted UDP header is cut: refused, and nothing read past it.
        message.pop_back();
        EXPECT_FALSE(parse(message)) << "header words " << int{words};
    }
}

TEST(IcmpMessage, EveryPrefixIsReadWithinItsBounds) {
    Crafted crafted;
    crafted.outerWords = 15;
    crafted.trailing = 8;
    // Zeros add nothing to the checksum, so every prefix that keeps the headers still checks.
    crafted.trailingByte = 0;
    const std::vector<uint8_t> whole = crafted.bytes();
    for (size_t length = 0; length <= whole.size(); ++length) {
        std::vector<uint8_t> prefix(whole.begin(), whole.begin() + static_cast<long>(length));
        EXPECT_EQ(parse(prefix).has_value(), length >= 60 + 36) << "length " << length;
    }
}

TEST(IcmpMessage, ReplyQuotesTheConnectorsOwnDatagram) {
    Crafted crafted;
    std::optional<IcmpError> error = parse(crafted.bytes());
    ASSERT_TRUE(error);
    const uint32_t connector = ipv4(192, 168, 7, 9);
    const uint32_t interfaceAddress = ipv4(192, 168, 7, 1);
    const auto reply = buildIcmpReply(*error, connector, 51000, interfaceAddress, 5353);

    EXPECT_EQ(reply[0], 3);
    EXPECT_EQ(reply[1], 3);
    EXPECT_EQ(reply[4], 0xAB);
    EXPECT_EQ(reply[7], 0xDC);
    const uint8_t* quoted = reply.data() + 8;
    EXPECT_EQ(quoted[0], 0x45);
    EXPECT_EQ(quoted[3], 50) << "the rest of the quoted header is kept";
    EXPECT_EQ(quoted[9], 17);
    uint32_t source, destination;
    std::memcpy(&source, quoted + 12, 4);
    std::memcpy(&destination, quoted + 16, 4);
    EXPECT_EQ(source, connector);
    EXPECT_EQ(destination, interfaceAddress);
    EXPECT_EQ(word(reply.data() + 28), 51000);
    EXPECT_EQ(word(reply.data() + 30), 5353);
    EXPECT_EQ(word(reply.data() + 32), 30);
    EXPECT_EQ(word(reply.data() + 34), 0);

    EXPECT_EQ(internetChecksum(std::span<const uint8_t>(quoted, 20)), 0) << "IPv4 checksum";
    EXPECT_EQ(internetChecksum(reply), 0) << "ICMP checksum";
    EXPECT_NE(word(reply.data() + 2), 0);
}

TEST(IcmpMessage, InternetChecksumMatchesTheTextbookExample) {
    // The worked example of RFC 1071: sum 0xDDF2, checksum its complement.
    const std::vector<uint8_t> data = {0x00, 0x01, 0xF2, 0x03, 0xF4, 0xF5, 0xF6, 0xF7};
    EXPECT_EQ(internetChecksum(data), 0x220D);
    // An odd last byte counts as the high half of a word.
    const std::vector<uint8_t> odd = {0x12, 0x34, 0x56};
    EXPECT_EQ(internetChecksum(odd), static_cast<uint16_t>(~(0x1234 + 0x5600)));
    EXPECT_EQ(internetChecksum(std::span<const uint8_t>()), 0xFFFF);
    // Carries fold back in.
    const std::vector<uint8_t> carries = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x02};
    EXPECT_EQ(internetChecksum(carries), static_cast<uint16_t>(~0x0002));
}

} // namespace
} // namespace zavrin
