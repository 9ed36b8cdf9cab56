// The board speaks code page 437; sysops on Linux write their files in
// UTF-8. A file that is valid UTF-8 and holds characters beyond ASCII is
// converted before it is posted or matched; any other file is taken as code
// page 437 already.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace message {

// Valid UTF-8 holding at least one character beyond ASCII.
bool needs_cp437_conversion(std::string_view bytes);
// How a character came into code page 437.
enum class Conversion { exact, transliterated, replaced };

// UTF-8 to code page 437: characters that code page 437 has become their
// bytes, ASCII stays, a character it lacks becomes the nearest code page 437
// text (’ to ', “ and ” to ", — to -, … to ..., € to EUR, a Latin letter
// with a diacritic to its base letter: ą to a, Ł to L, ǽ to æ), and '?' when
// nothing fits.
std::string utf8_to_cp437(std::string_view utf8);
// The same for the character at the start of the bytes: its text is
// appended to out; gives the bytes it took (1 for a byte that is no UTF-8,
// which is kept as it is) and how it was converted.
std::size_t cp437_of_utf8(std::string_view utf8, std::string& out, Conversion& how);

}  // namespace message
