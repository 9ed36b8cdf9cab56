#include "message/charset.h"

#include <cstdint>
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
  code = length == 1 ? b0 : b0 & (0x7F >> length);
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

}  // namespace

bool needs_cp437_conversion(std::string_view bytes) {
  bool beyond_ascii = false;
  for (std::size_t at = 0; at < bytes.size();) {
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

std::size_t cp437_of_utf8(std::string_view utf8, char& out) {
  std::uint32_t code = 0;
  std::size_t length = decode(utf8, 0, code);
  if (length == 0) {  // not UTF-8 after all: the byte as it is
    out = utf8[0];
    return 1;
  }
  if (code < 0x80) {
    out = static_cast<char>(code);
  } else {
    auto found = cp437_bytes().find(code);
    out = found != cp437_bytes().end() ? found->second : '?';
  }
  return length;
}

std::string utf8_to_cp437(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  while (!utf8.empty()) {
    char byte = '?';
    utf8.remove_prefix(cp437_of_utf8(utf8, byte));
    out += byte;
  }
  return out;
}

}  // namespace message
