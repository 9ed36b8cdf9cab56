#include "bbsdata/texts.h"

namespace bbs {
namespace {

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

template <typename Unsigned>
Unsigned leading_digits(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && is_space(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  Unsigned value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    value = static_cast<Unsigned>(value * 10u + static_cast<Unsigned>(text[i] - '0'));
  return negative ? static_cast<Unsigned>(0u - value) : value;
}

}  // namespace

std::string cut_text(std::string_view text, std::size_t capacity) {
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
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (upper(a[i]) != upper(b[i])) return false;
  return true;
}

std::int32_t leading_number(std::string_view text) {
  return static_cast<std::int32_t>(leading_digits<std::uint32_t>(text));
}

std::int16_t leading_number16(std::string_view text) {
  return static_cast<std::int16_t>(leading_digits<std::uint16_t>(text));
}

void strip_newline(std::string& text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
}

}  // namespace bbs
