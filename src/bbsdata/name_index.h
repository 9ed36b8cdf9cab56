// Name to user number through the BBS's hash-indexed files USERS.IDX (real
// names) and ALIAS.IDX (aliases). The program only reads them.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "bbsdata/catalogue.h"
#include "bbsdata/layouts.h"
#include "bbsdata/name_hash.h"
#include "bbsdata/record_file.h"
#include "bbsdata/texts.h"

namespace bbsdata {

// The BBS's probe over any source of index slots: from the slot after the
// name's hash onwards, wrapping after the last, until the slot that holds
// the name. name_at(slot) gives the name stored in a slot, or nothing for a
// slot beyond the end of the file. 0 when the probe meets an empty slot or
// the end of the file, has visited every slot, or the hash is negative.
template <typename NameAt>
std::int32_t probe_slots(std::string_view name, NameAt name_at) {
  std::int32_t hash = name_hash(name);
  if (hash < 0) return 0;
  std::int32_t slot = hash + 1;
  for (long visited = 0; visited < index_entry::kSlotCount; ++visited) {
    std::optional<std::string> stored = name_at(slot);
    if (!stored || stored->empty()) return 0;
    if (equal_ignoring_case(*stored, name)) return slot;
    slot = slot == index_entry::kSlotCount ? 1 : slot + 1;
  }
  return 0;
}

// The probe on an index file, each slot read under its lock. The index's
// buffer holds the last entry read. A read that ends the run ends the probe.
FileResult<std::int32_t> probe_index(bbsdata::RecordFile& index, std::string_view name);

// The user number a slot in use holds for no user.
inline constexpr std::int32_t kNoUserNumber = 0xFFFF;
inline constexpr std::int32_t kUserNotFound = -1;
// The low 16 bits of the user number of the name's entry, USERS.IDX before
// ALIAS.IDX; kUserNotFound when neither has it (or the number reads 65535).
FileResult<std::int32_t> find_user_number(Board& board, std::string_view name);

}  // namespace bbsdata
