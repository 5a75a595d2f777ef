#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace zavrin {

// Shortest message considered: outer IPv4 header without options (20), ICMP header (8), quoted
// IPv4 header (20), quoted UDP header (8).
inline constexpr size_t minIcmpErrorLength = 56;
// What is sent back to a connector: ICMP header, quoted IPv4 header, quoted UDP header.
inline constexpr size_t icmpReplyLength = 36;

inline constexpr uint8_t icmpDestinationUnreachable = 3;
inline constexpr uint8_t icmpSourceQuench = 4;
inline constexpr uint8_t icmpTimeExceeded = 11;

// The fields of a received ICMP error about a UDP datagram. Addresses in network byte order,
// ports and lengths in host byte order.
struct IcmpError {
    uint8_t type = 0;
    uint8_t code = 0;
    std::array<uint8_t, 4> restOfHeader{}; // unused field or next-hop information, as received
    std::array<uint8_t, 20> quotedHeader{};
    uint32_t quotedSource = 0;
    uint32_t quotedDestination = 0;
    uint16_t quotedSourcePort = 0;
    uint16_t quotedDestinationPort = 0;
    uint16_t quotedUdpLength = 0;
};

// Reads a message as a raw ICMP socket delivers it (outer IPv4 header first). Empty for anything
// that is not an ICMP destination-unreachable, source-quench or time-exceeded error quoting a UDP
// datagram over IPv4, and for one whose ICMP checksum is wrong. The outer header's length field is
// honoured (options are skipped); a quoted header with options is refused, since the datagrams our
// sessions send never carry any. Never reads outside `message`.
std::optional<IcmpError> parseIcmpError(std::span<const uint8_t> message);

// The error as the connector should see it: about its own datagram from
// connector:connectorPort to interfaceAddress:localPort. Both checksums are filled in.
std::array<uint8_t, icmpReplyLength> buildIcmpReply(const IcmpError& error,
                                                    uint32_t connectorAddress,
                                                    uint16_t connectorPort,
                                                    uint32_t interfaceAddress, uint16_t localPort);

// The Internet checksum (one's complement of the one's complement sum of the 16-bit big-endian
// words; an odd last byte is padded with zero), in host byte order. Over data that holds a
// correct checksum it yields 0.
uint16_t internetChecksum(std::span<const uint8_t> data);

} // namespace zavrin
