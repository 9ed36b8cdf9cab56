/*
 * Cuts, converts and parses short byte strings, and formats the local date and time. The functions
 * keep no state between calls, and all but strip_newline leave their input alone and return a new
 * value. Letters, blanks and digits are told by ASCII ranges, so the results do not depend on the
 * locale. The number conversions share digits_start for blanks and sign, and differ in what they
 * do with a value too large for the result.
 */
#include "bbsdata/texts.h"

#include <cstdint>
#include <cstdio>

#include "platform/pause.h"

namespace bbsdata {
namespace {

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
// The range from tab to carriage return is bytes 9 to 13, which takes in line feed, vertical tab
// and form feed.
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Where the digits begin: leading blanks and a sign skipped, the sign told.
std::size_t digits_start(std::string_view text, bool& negative) {
  std::size_t i = 0;
  while (i < text.size() && is_space(text[i])) ++i;
  negative = false;
  // At most one sign is skipped: "--5" stops at the second minus, finds no digit there and gives
  // 0.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  return i;
}

// Works in an unsigned type because its overflow wraps, while signed overflow would be undefined.
// With 16 bits "65537" gives 1, and "40000" gives 40000, which leading_number16 returns as -25536.
template <typename Unsigned>
Unsigned leading_digits(std::string_view text) {
  bool negative = false;
  std::size_t i = digits_start(text, negative);
  Unsigned value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    value = static_cast<Unsigned>(value * 10u + static_cast<Unsigned>(text[i] - '0'));
  // Subtracting from 0 gives the two's complement, which the caller's cast to the signed type
  // reads as the negative number.
  return negative ? static_cast<Unsigned>(0u - value) : value;
}

}  // namespace

std::string cut_text(std::string_view text, std::size_t capacity) {
  // A capacity beyond the end is fine: substr stops at the end of the text.
  return std::string(text.substr(0, capacity));
}

std::string upper_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = upper(c);
  return out;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  // Equal lengths are also what makes indexing b with a's positions valid below.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (upper(a[i]) != upper(b[i])) return false;
  return true;
}

std::int32_t leading_number(std::string_view text) {
  return static_cast<std::int32_t>(leading_digits<std::uint32_t>(text));
}

std::int32_t leading_number_held(std::string_view text) {
  bool negative = false;
  std::size_t i = digits_start(text, negative);
  std::int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // Checked after each digit, so value never exceeds ten times INT32_MAX plus 9 and cannot
    // overflow 64 bits. "-2147483648" also leaves here, with INT32_MIN as its exact value.
    if (value > INT32_MAX) return negative ? INT32_MIN : INT32_MAX;
  }
  return static_cast<std::int32_t>(negative ? -value : value);
}

std::int16_t leading_number16(std::string_view text) {
  return static_cast<std::int16_t>(leading_digits<std::uint16_t>(text));
}

void strip_newline(std::string& text) {
  // Only the line feed goes; a carriage return before it stays.
  if (!text.empty() && text.back() == '\n') text.pop_back();
}

std::string extract_between(std::string_view text, char open, char close, std::size_t* count) {
  std::size_t at = text.find(open);
  // Set before the early return, so the caller gets a count in both cases; a null count is
  // allowed.
  if (count != nullptr) *count = at == std::string_view::npos ? text.size() : at;
  if (at == std::string_view::npos) return {};
  std::string_view rest = text.substr(at + 1);
  // Without a close character find gives npos, and substr then takes the whole rest.
  return cut_text(rest.substr(0, rest.find(close)), kExtractCapacity);
}

std::string caret_text(std::string_view text) {
  std::string out;
  for (char c : text) {
    // As a signed char, bytes from 0x80 up would be negative, pass the test for less than 0x20 and
    // be taken for control bytes.
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      out += '^';
      // Flipping bit 0x40 maps a control byte to its caret letter: carriage return 0x0D becomes
      // 0x4D, "M".
      out += static_cast<char>(byte ^ 0x40);
    } else {
      out += c;
    }
  }
  return out;
}

namespace {
std::string two_digits(int value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d", value % 100);
  return text;
}
}  // namespace

std::string date_text() {
  // The clock is read once, so that all parts of the text belong to the same moment.
  platform::LocalTime now = platform::local_now();
  return two_digits(now.month) + "/" + two_digits(now.day) + "/" + two_digits(now.year % 100);
}

std::string time_text() {
  platform::LocalTime now = platform::local_now();
  return two_digits(now.hour) + ":" + two_digits(now.minute);
}

}  // namespace bbsdata
