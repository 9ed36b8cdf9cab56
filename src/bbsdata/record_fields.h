// Field helpers for the BBS's fixed-width little-endian records. Every
// layout names its offsets and reads and writes its fields through these;
// every access is bounds-checked against the record.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace bbsdata {

using Bytes = std::span<std::uint8_t>;
using ConstBytes = std::span<const std::uint8_t>;

std::int16_t get_i16(ConstBytes record, std::size_t offset);
std::int32_t get_i32(ConstBytes record, std::size_t offset);
void put_i16(Bytes record, std::size_t offset, std::int16_t value);
void put_i32(Bytes record, std::size_t offset, std::int32_t value);
void put_u8(Bytes record, std::size_t offset, std::uint8_t value);

// a + b as a 32-bit counter field holds it: computed unsigned, so that it
// wraps around as the stored value does and never overflows.
constexpr std::int32_t wrapping_add(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
constexpr std::int16_t wrapping_add16(std::int16_t a, std::int16_t b) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint16_t>(a) + static_cast<std::uint16_t>(b)));
}

// The text of a field of `width` bytes: up to its first 0 byte, or the
// whole field when it holds none.
std::string get_text(ConstBytes record, std::size_t offset, std::size_t width);
// Stores a text in a field of `width` bytes: cut to width - 1 bytes, closed
// by a 0 byte, the rest of the field zeroed.
void put_text(Bytes record, std::size_t offset, std::size_t width, std::string_view text);

// Bit i of a bit set is bit (i mod 8) of byte (i div 8).
bool get_bit(ConstBytes record, std::size_t set_offset, int bit);
void set_bit(Bytes record, std::size_t set_offset, int bit, bool value);
// Clears bits first .. 8 * width_bytes - 1 of the set at set_offset.
void clear_bits_from(Bytes record, std::size_t set_offset, int first, std::size_t width_bytes);
// Zeroes bytes from .. to, both inclusive.
void zero_bytes(Bytes record, std::size_t from, std::size_t to);

}  // namespace bbsdata
