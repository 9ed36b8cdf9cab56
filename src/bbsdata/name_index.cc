#include "bbsdata/name_index.h"

#include "bbsdata/catalogue.h"
#include "bbsdata/texts.h"
#include "bbsdata/name_hash.h"

namespace bbs {

namespace layout = bbs::index_entry;

std::int32_t probe_index(bbs::RecordFile& index, std::string_view name) {
  std::int32_t hash = name_hash(name);
  if (hash < 0) return 0;
  std::int32_t slot = hash + 1;
  for (long visited = 0; visited < layout::kSlotCount; ++visited) {
    if (!index.read_record(slot)) return 0;
    std::string stored = bbs::get_text(index.bytes(), layout::kIndexName, layout::kIndexNameWidth);
    if (stored.empty()) return 0;
    if (bbs::equal_ignoring_case(stored, name)) return slot;
    slot = slot == layout::kSlotCount ? 1 : slot + 1;
  }
  return 0;
}

std::int32_t find_user_number(Board& board, std::string_view name) {
  for (bbs::RecordFile* index : {&board.user_index_file, &board.alias_index_file}) {
    if (probe_index(*index, name) != 0) {
      auto low = static_cast<std::uint16_t>(bbs::get_i32(index->bytes(), layout::kUserNumber));
      return low == 0xFFFF ? kUserNotFound : low;
    }
  }
  return kUserNotFound;
}

}  // namespace bbs
