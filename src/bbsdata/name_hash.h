// The BBS's name hash: places names in USERS.IDX and ALIAS.IDX and is stored
// in every message header.
#pragma once
#include <cstdint>
#include <string_view>

namespace bbsdata {

// h = (h * 256 + c) mod 65521 over the bytes, each taken as a signed 8-bit
// value with a to z upper-cased; the remainder has the sign of the dividend.
std::int32_t name_hash(std::string_view name);

}  // namespace bbsdata
