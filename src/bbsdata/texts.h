// Small text helpers shared by every subsystem: the one place where a text
// is cut to its field's capacity, letter-case conversion of A-Z and a-z only,
// and the leading-digits number conversion.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace bbs {

// The text cut to at most capacity bytes.
std::string cut_text(std::string_view text, std::size_t capacity);
std::string upper_ascii(std::string_view text);
std::string lower_ascii(std::string_view text);
// Compares a to z and A to Z alike, every other byte exactly.
bool equal_ignoring_case(std::string_view a, std::string_view b);

// The usual leading-digits decimal conversion: leading blanks, tabs and
// line-control characters skipped, an optional sign, digits up to the first
// non-digit; no digits give 0. The value wraps as 32-bit arithmetic does.
std::int32_t leading_number(std::string_view text);
// The same, computed in signed 16-bit arithmetic.
std::int16_t leading_number16(std::string_view text);

// Removes one trailing line feed.
void strip_newline(std::string& text);

}  // namespace bbs
