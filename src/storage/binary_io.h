#pragma once

#include "engine/ip_filter.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zavrin {

// The head every file of the maker's starts with: this 16-byte tag, the kind's name as a text,
// the major and minor version, and reservedHeadSize zero bytes.
inline constexpr std::string_view makerFileTag{
    "\x7C\x55\xD3\x92\x6E\x94\x45\x48\xA5\x51\xF5\xF1\xD0\xAF\xE4\x40", 16};
inline constexpr size_t reservedHeadSize = 16;

// Appends little-endian fields to a byte buffer, one after another with no padding.
class ByteWriter {
public:
    void u8(uint8_t value);
    void flag(bool value) { u8(value ? 1 : 0); }
    void u16(uint16_t value);
    void u32(uint32_t value);
    void i32(int32_t value) { u32(static_cast<uint32_t>(value)); }
    // An IPv4 address held in network byte order: its octets, first octet first.
    void address(uint32_t networkOrderAddress);
    void raw(std::string_view bytes);
    void zeros(size_t count);
    // A signed 32-bit length counting a terminating zero byte, the characters and that zero.
    // The text ends at its first zero byte, so what is written always reads back the same.
    void text(std::string_view value);
    // A signed 32-bit byte count, then the addresses before the list's first 0 value
    // (from, to, from, to, ...). An absent list is written as an empty one.
    void addressList(const std::optional<FilterList>& list);
    // The maker's file head (makerFileTag) for a file of `kindName` in version major.minor.
    void fileHead(const char* kindName, uint32_t major, uint32_t minor);

    const std::string& bytes() const { return m_bytes; }
    std::string take() { return std::move(m_bytes); }

private:
    std::string m_bytes;
};

// Reads little-endian fields from a byte buffer. Every read checks what remains first: a read
// that does not fit fails, consumes nothing and leaves the target untouched, so a caller can
// stop at the first failure. Lengths taken from the buffer are checked against what remains
// before anything is allocated for them.
class ByteReader {
public:
    explicit ByteReader(std::string_view bytes) : m_bytes(bytes) {}

    [[nodiscard]] bool u8(uint8_t& value);
    [[nodiscard]] bool flag(bool& value);
    [[nodiscard]] bool flag(std::atomic<bool>& value);
    [[nodiscard]] bool u16(uint16_t& value);
    [[nodiscard]] bool u32(uint32_t& value);
    [[nodiscard]] bool i32(int32_t& value);
    [[nodiscard]] bool address(uint32_t& networkOrderAddress);
    [[nodiscard]] bool raw(size_t count, std::string_view& bytes);
    [[nodiscard]] bool skip(size_t count);
    // Fails on a length of 0 or below or one beyond what remains; the value is the bytes before
    // the first zero byte.
    [[nodiscard]] bool text(std::string& value);
    // Fails on a negative count or one beyond what remains. Pairs the L / 4 stored values into
    // ranges (an odd last value gets a `to` of 0) and ends the list at the first range whose
    // `from` is 0, as the closing zero the stored form implies.
    [[nodiscard]] bool addressList(FilterList& list);

    // Takes up to `count` bytes, fewer when the buffer ends first.
    std::string_view takeAtMost(size_t count);

    size_t remaining() const { return m_bytes.size() - m_position; }
    size_t position() const { return m_position; }

private:
    std::string_view m_bytes;
    size_t m_position = 0;
};

// Reads a 32-bit little-endian value from exactly four bytes.
uint32_t littleEndian32(std::string_view fourBytes);

} // namespace zavrin
