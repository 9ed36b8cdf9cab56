#include "message/charset.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>

#include "platform/cp437.h"

namespace message {

namespace {

// Decodes one UTF-8 character at `at`; gives its length, 0 when invalid.
std::size_t decode(std::string_view s, std::size_t at, std::uint32_t& code) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = byte(at);
  std::size_t length = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || at + length > s.size()) return 0;
  code = length == 1 ? std::uint32_t{b0} : b0 & (0x7Fu >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    code = code << 6 | (byte(at + i) & 0x3F);
  }
  static const std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

// Code points of the upper half of code page 437, from the code page's table.
const std::map<std::uint32_t, char>& cp437_bytes() {
  static const std::map<std::uint32_t, char> table = [] {
    std::map<std::uint32_t, char> t;
    for (int b = 0x80; b <= 0xFF; ++b) {
      std::string_view glyph = platform::cp437_text(static_cast<std::uint8_t>(b));
      std::uint32_t code = 0;
      if (decode(glyph, 0, code) == glyph.size()) t.emplace(code, static_cast<char>(b));
    }
    return t;
  }();
  return table;
}

// The nearest code page 437 text of characters the code page lacks: the
// punctuation a word processor writes, and the few letters that have a
// usual spelling in other letters but no base letter (Þ, Œ, the dotless i).
struct Nearest {
  std::uint32_t code;
  const char* text;
};
constexpr Nearest kNearest[] = {
    {0x00D0, "D"},   {0x00D7, "x"},   {0x00DE, "Th"},  {0x00F0, "d"},   {0x00FE, "th"},  {0x0152, "OE"},
    {0x0153, "oe"},  {0x0131, "i"},   {0x00A9, "(C)"}, {0x00AE, "(R)"}, {0x2122, "(TM)"}, {0x2010, "-"},
    {0x2011, "-"},   {0x2012, "-"},   {0x2013, "-"},   {0x2014, "-"},   {0x2015, "-"},   {0x2018, "'"},
    {0x2019, "'"},   {0x201A, "'"},   {0x201B, "'"},   {0x2032, "'"},   {0x201C, "\""}, {0x201D, "\""},
    {0x201E, "\""}, {0x201F, "\""}, {0x2033, "\""}, {0x2039, "<"},   {0x203A, ">"},   {0x2026, "..."},
    {0x2022, "*"},   {0x20AC, "EUR"}, {0x2002, " "},   {0x2003, " "},   {0x2009, " "},   {0x200B, ""},
    {0x2212, "-"},   {0x00B8, ","},   {0x00B4, "'"},   {0x02DC, "~"},   {0x02C6, "^"},
};

// nullptr when nothing fits.
const char* nearest_cp437_text(std::uint32_t code) {
  for (const Nearest& n : kNearest)
    if (n.code == code) return n.text;
  return nullptr;
}

// The base letter of a Latin letter with a diacritic that code page 437
// lacks (ą a, Ł L, ǽ æ), as its code page 437 byte, by code point.
struct BaseLetter {
  std::uint32_t code;
  std::uint8_t byte;
};
constexpr BaseLetter kBaseLetters[] = {
#include "message/latin_base_letters.inc"
};
constexpr bool by_code_point() {
  for (std::size_t i = 1; i < std::size(kBaseLetters); ++i)
    if (kBaseLetters[i - 1].code >= kBaseLetters[i].code) return false;
  return true;
}
static_assert(by_code_point());

// 0 when the character is no such letter.
std::uint8_t base_letter_byte(std::uint32_t code) {
  const BaseLetter* found = std::lower_bound(std::begin(kBaseLetters), std::end(kBaseLetters), code,
                                             [](const BaseLetter& b, std::uint32_t c) { return b.code < c; });
  return found != std::end(kBaseLetters) && found->code == code ? found->byte : 0;
}

}  // namespace

bool needs_cp437_conversion(std::string_view bytes) {
  bool beyond_ascii = false;
  for (std::size_t at = 0; at < bytes.size();) {
    // ASCII eight bytes at a time.
    if (std::uint64_t word; at + sizeof word <= bytes.size() &&
                            (std::memcpy(&word, bytes.data() + at, sizeof word), (word & 0x8080808080808080ULL) == 0)) {
      at += sizeof word;
      continue;
    }
    if (static_cast<unsigned char>(bytes[at]) < 0x80) {
      ++at;
      continue;
    }
    std::uint32_t code = 0;
    std::size_t length = decode(bytes, at, code);
    if (length == 0) return false;
    beyond_ascii = beyond_ascii || code >= 0x80;
    at += length;
  }
  return beyond_ascii;
}

std::size_t cp437_of_utf8(std::string_view utf8, std::string& out, Conversion& how) {
  std::uint32_t code = 0;
  std::size_t length = decode(utf8, 0, code);
  how = Conversion::exact;
  if (length == 0) {  // not UTF-8 after all: the byte as it is
    out += utf8[0];
    return 1;
  }
  if (code < 0x80) {
    out += static_cast<char>(code);
    return length;
  }
  auto found = cp437_bytes().find(code);
  if (found != cp437_bytes().end()) {
    out += found->second;
    return length;
  }
  if (std::uint8_t base = base_letter_byte(code); base != 0) {
    how = Conversion::transliterated;
    out += static_cast<char>(base);
    return length;
  }
  const char* nearest = nearest_cp437_text(code);
  how = nearest == nullptr ? Conversion::replaced : Conversion::transliterated;
  out += nearest == nullptr ? "?" : nearest;
  return length;
}

std::string utf8_to_cp437(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  Conversion how = Conversion::exact;
  while (!utf8.empty()) utf8.remove_prefix(cp437_of_utf8(utf8, out, how));
  return out;
}

}  // namespace message
