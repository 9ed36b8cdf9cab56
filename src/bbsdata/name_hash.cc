#include "bbsdata/name_hash.h"

namespace bbsdata {

std::int32_t name_hash(std::string_view name) {
  std::int32_t h = 0;
  for (char byte : name) {
    if (byte == '\0') break;
    // Each byte as a signed 8-bit value, whatever the compiler's char is.
    // NOLINTNEXTLINE(bugprone-signed-char-misuse): the BBS's hash takes the byte as signed
    auto c = static_cast<std::int32_t>(static_cast<std::int8_t>(static_cast<unsigned char>(byte)));
    if (c >= 'a' && c <= 'z') c -= 32;
    // |h| < 65521, so h * 256 + c stays well inside 32 bits.
    h = (h * 256 + c) % 65521;
  }
  return h;
}

}  // namespace bbsdata
