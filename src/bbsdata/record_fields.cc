/*
 * Reads and writes integers, texts and single bits at byte offsets of a caller's record, keeping
 * no state between calls. Integers are put together byte by byte, so the host's own byte order
 * plays no part. A read that fails its range check gives 0, false or an empty text, and such a
 * write leaves the record unchanged, so a wrong offset raises no error.
 */
#include "bbsdata/record_fields.h"

#include <algorithm>

namespace bbsdata {
namespace {

// The width is compared with what is left after the offset, because offset + width could wrap
// around and pass. With size 10, offset 8 and width 4 the second test is 4 <= 2, and the field is
// refused.
bool fits(std::size_t size, std::size_t offset, std::size_t width) {
  return offset <= size && width <= size - offset;
}

}  // namespace

std::int16_t get_i16(ConstBytes record, std::size_t offset) {
  if (!fits(record.size(), offset, 2)) return 0;
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(record[offset]) |
                                   static_cast<std::uint16_t>(record[offset + 1]) << 8);
}

std::int32_t get_i32(ConstBytes record, std::size_t offset) {
  if (!fits(record.size(), offset, 4)) return 0;
  std::uint32_t value = 0;
  // Runs from the highest byte down, so bytes 01 02 00 00 give 0x201, which is 513. The index is
  // compared before it is decremented, so the body sees 3 to 0.
  for (std::size_t i = 4; i-- > 0;) value = value << 8 | record[offset + i];
  return static_cast<std::int32_t>(value);
}

void put_u8(Bytes record, std::size_t offset, std::uint8_t value) {
  if (fits(record.size(), offset, 1)) record[offset] = value;
}

void put_i16(Bytes record, std::size_t offset, std::int16_t value) {
  if (!fits(record.size(), offset, 2)) return;
  auto bits = static_cast<std::uint16_t>(value);
  record[offset] = static_cast<std::uint8_t>(bits);
  record[offset + 1] = static_cast<std::uint8_t>(bits >> 8);
}

void put_i32(Bytes record, std::size_t offset, std::int32_t value) {
  if (!fits(record.size(), offset, 4)) return;
  auto bits = static_cast<std::uint32_t>(value);
  for (std::size_t i = 0; i < 4; ++i) record[offset + i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

std::string get_text(ConstBytes record, std::size_t offset, std::size_t width) {
  if (offset >= record.size()) return {};
  // A field running past the end is read as far as the record goes, whereas put_text refuses it
  // whole.
  width = std::min(width, record.size() - offset);
  auto begin = record.begin() + static_cast<std::ptrdiff_t>(offset);
  auto end = std::find(begin, begin + static_cast<std::ptrdiff_t>(width), std::uint8_t{0});
  return std::string(begin, end);
}

void put_text(Bytes record, std::size_t offset, std::size_t width, std::string_view text) {
  // A width of 0 has to stop here, or width - 1 below would wrap to a huge length.
  if (width == 0 || !fits(record.size(), offset, width)) return;
  std::size_t length = std::min(text.size(), width - 1);
  std::copy_n(text.begin(), length, record.begin() + static_cast<std::ptrdiff_t>(offset));
  std::fill(record.begin() + static_cast<std::ptrdiff_t>(offset + length),
            record.begin() + static_cast<std::ptrdiff_t>(offset + width), std::uint8_t{0});
}

bool get_bit(ConstBytes record, std::size_t set_offset, int bit) {
  // Bit 10 is bit 2 of the byte at set_offset + 1.
  std::size_t at = set_offset + static_cast<std::size_t>(bit) / 8;
  return fits(record.size(), at, 1) && ((record[at] >> (bit % 8)) & 1) != 0;
}

void set_bit(Bytes record, std::size_t set_offset, int bit, bool value) {
  std::size_t at = set_offset + static_cast<std::size_t>(bit) / 8;
  if (!fits(record.size(), at, 1)) return;
  auto mask = static_cast<std::uint8_t>(1u << (bit % 8));
  record[at] = value ? (record[at] | mask) : (record[at] & ~mask);
}

void clear_bits_from(Bytes record, std::size_t set_offset, int first, std::size_t width_bytes) {
  for (int bit = first; bit < static_cast<int>(8 * width_bytes); ++bit) set_bit(record, set_offset, bit, false);
}

void zero_bytes(Bytes record, std::size_t from, std::size_t to) {
  // A range reaching past the end is dropped whole, not clipped.
  if (from > to || to >= record.size()) return;
  std::fill(record.begin() + static_cast<std::ptrdiff_t>(from),
            record.begin() + static_cast<std::ptrdiff_t>(to + 1), std::uint8_t{0});
}

}  // namespace bbsdata
