/*
 * Turns a name into a user number by probing the real-name index, then the alias index.
 * probe_index leaves the matching entry in the index's buffer, and find_user_number takes the
 * number from there, so no other read may come between.
 */
#include "bbsdata/name_index.h"

namespace bbsdata {

namespace layout = bbsdata::index_entry;

FileResult<std::int32_t> probe_index(bbsdata::RecordFile& index, std::string_view name) {
  // probe_slots knows only "no slot", so a failed read is kept here; otherwise it would pass for a
  // name not found.
  FileStatus failed;
  std::int32_t slot = probe_slots(name, [&](std::int32_t n) -> std::optional<std::string> {
    RecordRead read = index.read_record(n);
    if (!read.status.ok()) failed = read.status;
    if (!read.found) return std::nullopt;
    return bbsdata::get_text(index.bytes(), layout::kIndexName, layout::kIndexNameWidth);
  });
  if (!failed.ok()) return {failed};
  return {FileStatus::success(), slot};
}

FileResult<std::int32_t> find_user_number(Board& board, std::string_view name) {
  for (bbsdata::RecordFile* index : {&board.user_index_file, &board.alias_index_file}) {
    FileResult<std::int32_t> slot = probe_index(*index, name);
    if (!slot.ok()) return slot;
    if (slot.value != 0) {
      auto low = static_cast<std::uint16_t>(bbsdata::get_i32(index->bytes(), layout::kUserNumber));
      return {FileStatus::success(), low == kNoUserNumber ? kUserNotFound : low};
    }
  }
  return {FileStatus::success(), kUserNotFound};
}

}  // namespace bbsdata
