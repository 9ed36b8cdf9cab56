// Code page 437, the board's character set: the character each byte stands
// for, as UTF-8. The one table of the program: the console draws from it,
// the charset converts to it, the listings print with it.
#pragma once
#include <cstdint>

namespace platform {

// The character of the byte as UTF-8: the printable ASCII characters as
// they are, the symbols IBM gave the control bytes (0x00 a blank, 0x01 ☺,
// 0x1B ←, 0x7F ⌂), and the upper half (0x80 Ç ... 0xFE ■, 0xFF the
// no-break space U+00A0).
const char* cp437_text(std::uint8_t byte);

}  // namespace platform
