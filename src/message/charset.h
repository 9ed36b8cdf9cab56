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
// UTF-8 to code page 437: characters that code page 437 has become their
// bytes, ASCII stays, every other character becomes '?'.
std::string utf8_to_cp437(std::string_view utf8);
// The same for the character at the start of the bytes: its byte goes to
// out; gives the bytes it took (1 for a byte that is no UTF-8).
std::size_t cp437_of_utf8(std::string_view utf8, char& out);

}  // namespace message
