#include "engine/icmp_message.h"

#include <algorithm>
#include <cstring>

namespace zavrin {

namespace {

constexpr size_t ipv4HeaderLength = 20;
constexpr size_t icmpHeaderLength = 8;
constexpr size_t udpHeaderLength = 8;
constexpr uint8_t protocolUdpNumber = 17;

// Offsets inside an IPv4 header.
constexpr size_t ipProtocolOffset = 9;
constexpr size_t ipChecksumOffset = 10;
constexpr size_t ipSourceOffset = 12;
constexpr size_t ipDestinationOffset = 16;

uint8_t ipVersion(uint8_t versionAndLength) {
    return versionAndLength >> 4;
}
size_t ipHeaderBytes(uint8_t versionAndLength) {
    return size_t{versionAndLength & 0x0Fu} * 4;
}

uint16_t readBigEndian16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

void writeBigEndian16(uint8_t* p, uint16_t value) {
    p[0] = static_cast<uint8_t>(value >> 8);
    p[1] = static_cast<uint8_t>(value);
}

// Addresses stay in network byte order: the bytes are copied as they lie.
uint32_t readAddress(const uint8_t* p) {
    uint32_t address;
    std::memcpy(&address, p, sizeof address);
    return address;
}

void writeAddress(uint8_t* p, uint32_t address) {
    std::memcpy(p, &address, sizeof address);
}

bool isRelayedType(uint8_t type) {
    return type == icmpDestinationUnreachable || type == icmpSourceQuench ||
           type == icmpTimeExceeded;
}

} // namespace

std::optional<IcmpError> parseIcmpError(std::span<const uint8_t> message) {
    // Cheap checks first: the relay sees every ICMP message of the machine.
    if (message.size() < minIcmpErrorLength || ipVersion(message[0]) != 4)
        return std::nullopt;
    const size_t outerLength = ipHeaderBytes(message[0]);
    if (outerLength < ipv4HeaderLength ||
        message.size() < outerLength + icmpHeaderLength + ipv4HeaderLength + udpHeaderLength)
        return std::nullopt;

    const uint8_t* icmp = message.data() + outerLength;
    if (!isRelayedType(icmp[0]))
        return std::nullopt;
    const uint8_t* quoted = icmp + icmpHeaderLength;
    if (ipVersion(quoted[0]) != 4 || ipHeaderBytes(quoted[0]) != ipv4HeaderLength ||
        quoted[ipProtocolOffset] != protocolUdpNumber)
        return std::nullopt;
    // A damaged message cannot be trusted to be about one of our datagrams. The checksum covers
    // the whole ICMP message, which runs to the end of what was received.
    if (internetChecksum(message.subspan(outerLength)) != 0)
        return std::nullopt;
    const uint8_t* udp = quoted + ipv4HeaderLength;

    IcmpError error;
    error.type = icmp[0];
    error.code = icmp[1];
    std::copy_n(icmp + 4, error.restOfHeader.size(), error.restOfHeader.begin());
    std::copy_n(quoted, error.quotedHeader.size(), error.quotedHeader.begin());
    error.quotedSource = readAddress(quoted + ipSourceOffset);
    error.quotedDestination = readAddress(quoted + ipDestinationOffset);
    error.quotedSourcePort = readBigEndian16(udp);
    error.quotedDestinationPort = readBigEndian16(udp + 2);
    error.quotedUdpLength = readBigEndian16(udp + 4);
    return error;
}

std::array<uint8_t, icmpReplyLength> buildIcmpReply(const IcmpError& error,
                                                    uint32_t connectorAddress,
                                                    uint16_t connectorPort,
                                                    uint32_t interfaceAddress, uint16_t localPort) {
    std::array<uint8_t, icmpReplyLength> reply{};
    reply[0] = error.type;
    reply[1] = error.code;
    std::copy(error.restOfHeader.begin(), error.restOfHeader.end(), reply.begin() + 4);

    uint8_t* quoted = reply.data() + icmpHeaderLength;
    std::copy(error.quotedHeader.begin(), error.quotedHeader.end(), quoted);
    writeAddress(quoted + ipSourceOffset, connectorAddress);
    writeAddress(quoted + ipDestinationOffset, interfaceAddress);
    writeBigEndian16(quoted + ipChecksumOffset, 0);
    writeBigEndian16(quoted + ipChecksumOffset,
                     internetChecksum(std::span<const uint8_t>(quoted, ipv4HeaderLength)));

    uint8_t* udp = quoted + ipv4HeaderLength;
    writeBigEndian16(udp, connectorPort);
    writeBigEndian16(udp + 2, localPort);
    writeBigEndian16(udp + 4, error.quotedUdpLength);
    writeBigEndian16(udp + 6, 0);

    writeBigEndian16(reply.data() + 2, internetChecksum(reply));
    return reply;
}

uint16_t internetChecksum(std::span<const uint8_t> data) {
    uint32_t sum = 0;
    size_t i = 0;
    for (; i + 1 < data.size(); i += 2)
        sum += readBigEndian16(data.data() + i);
    if (i < data.size())
        sum += uint32_t{data[i]} << 8;
    while (sum >> 16)
        sum = (sum & 0xFFFFu) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

} // namespace zavrin
