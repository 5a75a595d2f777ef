#include "storage/binary_io.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace zavrin {

void ByteWriter::u8(uint8_t value) {
    m_bytes.push_back(static_cast<char>(value));
}

void ByteWriter::u16(uint16_t value) {
    u8(static_cast<uint8_t>(value & 0xFFu));
    u8(static_cast<uint8_t>(value >> 8));
}

void ByteWriter::u32(uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        u8(static_cast<uint8_t>((value >> shift) & 0xFFu));
}

void ByteWriter::address(uint32_t networkOrderAddress) {
    // Network byte order is a memory layout: the octets as they lie in memory.
    char octets[4];
    std::memcpy(octets, &networkOrderAddress, sizeof octets);
    m_bytes.append(octets, sizeof octets);
}

void ByteWriter::raw(std::string_view bytes) {
    m_bytes.append(bytes);
}

void ByteWriter::zeros(size_t count) {
    m_bytes.append(count, '\0');
}

void ByteWriter::fileHead(const char* kindName, uint32_t major, uint32_t minor) {
    raw(makerFileTag);
    text(kindName);
    u32(major);
    u32(minor);
    zeros(reservedHeadSize);
}

void ByteWriter::text(std::string_view value) {
    const size_t end = value.find('\0');
    if (end != std::string_view::npos)
        value = value.substr(0, end);
    i32(static_cast<int32_t>(value.size() + 1));
    raw(value);
    u8(0);
}

void ByteWriter::addressList(const std::optional<FilterList>& list) {
    std::vector<uint32_t> values;
    if (list) {
        for (const IpRange& range : list->ranges) {
            if (range.from == 0)
                break;
            values.push_back(range.from);
            if (range.to == 0)
                break;
            values.push_back(range.to);
        }
    }
    i32(static_cast<int32_t>(values.size() * 4));
    for (uint32_t value : values)
        address(value);
}

uint32_t littleEndian32(std::string_view fourBytes) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i)
        value |= static_cast<uint32_t>(static_cast<unsigned char>(fourBytes[i])) << (8 * i);
    return value;
}

bool ByteReader::raw(size_t count, std::string_view& bytes) {
    if (count > remaining())
        return false;
    bytes = m_bytes.substr(m_position, count);
    m_position += count;
    return true;
}

bool ByteReader::skip(size_t count) {
    std::string_view ignored;
    return raw(count, ignored);
}

std::string_view ByteReader::takeAtMost(size_t count) {
    std::string_view bytes = m_bytes.substr(m_position, std::min(count, remaining()));
    m_position += bytes.size();
    return bytes;
}

bool ByteReader::u8(uint8_t& value) {
    std::string_view bytes;
    if (!raw(1, bytes))
        return false;
    value = static_cast<uint8_t>(bytes[0]);
    return true;
}

bool ByteReader::flag(bool& value) {
    uint8_t byte = 0;
    if (!u8(byte))
        return false;
    value = byte != 0;
    return true;
}

bool ByteReader::flag(std::atomic<bool>& value) {
    bool plain = false;
    if (!flag(plain))
        return false;
    value = plain;
    return true;
}

bool ByteReader::u16(uint16_t& value) {
    std::string_view bytes;
    if (!raw(2, bytes))
        return false;
    value = static_cast<uint16_t>(static_cast<unsigned char>(bytes[0]) |
                                  (static_cast<unsigned char>(bytes[1]) << 8));
    return true;
}

bool ByteReader::u32(uint32_t& value) {
    std::string_view bytes;
    if (!raw(4, bytes))
        return false;
    value = littleEndian32(bytes);
    return true;
}

bool ByteReader::i32(int32_t& value) {
    uint32_t bits = 0;
    if (!u32(bits))
        return false;
    value = static_cast<int32_t>(bits);
    return true;
}

bool ByteReader::address(uint32_t& networkOrderAddress) {
    std::string_view bytes;
    if (!raw(4, bytes))
        return false;
    std::memcpy(&networkOrderAddress, bytes.data(), sizeof networkOrderAddress);
    return true;
}

bool ByteReader::text(std::string& value) {
    const size_t start = m_position;
    int32_t length = 0;
    std::string_view bytes;
    if (!i32(length) || length <= 0 || !raw(static_cast<size_t>(length), bytes)) {
        m_position = start;
        return false;
    }
    value.assign(bytes.substr(0, bytes.find('\0')));
    return true;
}

bool ByteReader::addressList(FilterList& list) {
    const size_t start = m_position;
    int32_t length = 0;
    std::string_view bytes;
    if (!i32(length) || length < 0 || !raw(static_cast<size_t>(length), bytes)) {
        m_position = start;
        return false;
    }
    std::vector<IpRange> ranges;
    const size_t valueCount = bytes.size() / 4;
    ranges.reserve((valueCount + 1) / 2);
    for (size_t i = 0; i < valueCount; i += 2) {
        IpRange range;
        std::memcpy(&range.from, bytes.data() + 4 * i, 4);
        if (range.from == 0)
            break;
        // The closing zero stands in for the `to` of an odd last value.
        if (i + 1 < valueCount)
            std::memcpy(&range.to, bytes.data() + 4 * (i + 1), 4);
        ranges.push_back(range);
    }
    list.ranges = std::move(ranges);
    return true;
}

} // namespace zavrin
