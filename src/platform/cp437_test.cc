/*
 * Decodes the table's entries back to code points to check them. One test walks all 256 bytes and
 * looks for repeats in the upper half; the other pins chosen bytes, which catches entries that are
 * valid but in the wrong place.
 */
#include "platform/cp437.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// The code point of one UTF-8 character, or -1 when the text is not one.
long single_code_point(const std::string& s) {
  // Goes through unsigned char, since a negative char would upset the comparisons and shifts.
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  if (s.size() == 1 && b(0) < 0x80) return b(0);
  // Example: C3 87 gives 03 << 6 | 07 = C7, the code point of Ç.
  if (s.size() == 2 && (b(0) >> 5) == 0x6) return (b(0) & 0x1F) << 6 | (b(1) & 0x3F);
  if (s.size() == 3 && (b(0) >> 4) == 0xE) return (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
  return -1;
}

TEST(Cp437, EveryByteIsOneCharacterAndTheUpperHalfHasNoTwins) {
  std::set<long> upper;
  for (int byte = 0; byte <= 0xFF; ++byte) {
    long code = single_code_point(platform::cp437_text(static_cast<std::uint8_t>(byte)));
    ASSERT_GE(code, 0) << std::hex << byte;
    if (byte >= 0x20 && byte < 0x7F) {
      EXPECT_EQ(code, byte);
    }
    if (byte >= 0x80) {
      EXPECT_GE(code, 0xA0) << std::hex << byte;
      EXPECT_TRUE(upper.insert(code).second) << std::hex << byte << " repeats U+" << code;
    }
  }
}

TEST(Cp437, AnchorsOfTheTable) {
  struct Case {
    std::uint8_t byte;
    long code;
  };
  const Case cases[] = {{0x00, 0x20},   {0x01, 0x263A}, {0x1B, 0x2190}, {0x7F, 0x2302}, {0x80, 0x00C7},
                        {0x9E, 0x20A7}, {0xB0, 0x2591}, {0xC9, 0x2554}, {0xE1, 0x00DF}, {0xE6, 0x00B5},
                        {0xF9, 0x2219}, {0xFA, 0x00B7}, {0xFE, 0x25A0}, {0xFF, 0x00A0}};
  for (const Case& c : cases)
    EXPECT_EQ(single_code_point(platform::cp437_text(c.byte)), c.code) << std::hex << int{c.byte};
}

}  // namespace
