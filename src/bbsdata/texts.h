// Small text helpers shared by every subsystem: the one place where a text
// is cut to its field's capacity, letter-case conversion of A-Z and a-z only,
// the leading-digits number conversion, and the date and time texts.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace bbsdata {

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
// The same, but a number past 32 bits is held at the largest (or smallest)
// 32-bit value instead of wrapping round, so that it never reads as
// another, smaller one.
std::int32_t leading_number_held(std::string_view text);
// The same, computed in signed 16-bit arithmetic.
std::int16_t leading_number16(std::string_view text);

// Removes one trailing line feed.
void strip_newline(std::string& text);

inline constexpr std::size_t kExtractCapacity = 71;
// The text between the first `open` and the next `close` (or the end), at
// most 71 characters; *count gets the number of characters before `open`
// (the whole length when there is none, and the result is then empty).
std::string extract_between(std::string_view text, char open, char close, std::size_t* count);

// Control bytes as caret pairs (ESC as ^[, DEL as ^?), every other byte as
// it is: how callers' names and subjects go into the log, so that they can
// neither break an entry's lines nor act on the terminal of its reader.
std::string caret_text(std::string_view text);

// MM/DD/YY and HH:MM of the local clock, as headers and the log show them.
std::string date_text();
std::string time_text();

}  // namespace bbsdata
