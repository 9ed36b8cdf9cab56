// Name to user number through the BBS's hash-indexed files USERS.IDX (real
// names) and ALIAS.IDX (aliases). The program only reads them.
#pragma once
#include <cstdint>
#include <string_view>

#include "bbsdata/catalogue.h"
#include "bbsdata/record_file.h"

namespace bbs {

// The slot (1 to 65521) whose entry holds the name, or 0 when the probe meets
// an empty slot, a slot beyond the end of the file, has visited every slot,
// or the name's hash is negative. The index's buffer holds the last entry read.
std::int32_t probe_index(bbs::RecordFile& index, std::string_view name);

inline constexpr std::int32_t kUserNotFound = -1;
// The low 16 bits of the user number of the name's entry, USERS.IDX before
// ALIAS.IDX; kUserNotFound when neither has it (or the number reads 65535).
std::int32_t find_user_number(Board& board, std::string_view name);

}  // namespace bbs
