#include "bbsdata/name_index.h"


namespace bbs {

namespace layout = bbs::index_entry;

std::int32_t probe_index(bbs::RecordFile& index, std::string_view name) {
  return probe_slots(name, [&](std::int32_t slot) -> std::optional<std::string> {
    if (!index.read_record(slot)) return std::nullopt;
    return bbs::get_text(index.bytes(), layout::kIndexName, layout::kIndexNameWidth);
  });
}

std::int32_t find_user_number(Board& board, std::string_view name) {
  for (bbs::RecordFile* index : {&board.user_index_file, &board.alias_index_file}) {
    if (probe_index(*index, name) != 0) {
      auto low = static_cast<std::uint16_t>(bbs::get_i32(index->bytes(), layout::kUserNumber));
      return low == kNoUserNumber ? kUserNotFound : low;
    }
  }
  return kUserNotFound;
}

}  // namespace bbs
