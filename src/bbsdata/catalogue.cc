#include "bbsdata/catalogue.h"

#include "bbsdata/file_names.h"
#include "bbsdata/texts.h"
#include "platform/host_path.h"

namespace bbs {

namespace {
void open_in(Board& board, RecordFile& file, const std::string& name) {
  file.read_only = board.read_only_files;
  file.fatal_hook = board.fatal_hook;
  file.open(join_path(board.directory, name));
}
}  // namespace

void open_system_file(Board& board) { open_in(board, board.system_file, kSystemFileName); }
void open_conference_file(Board& board) { open_in(board, board.conference_file, kConferenceFileName); }
void open_whoson_file(Board& board) { open_in(board, board.whoson_file, kWhosOnFileName); }
void open_file_area_file(Board& board) { open_in(board, board.file_area_file, kFileAreaFileName); }
void open_user_file(Board& board) { open_in(board, board.user_file, kUserFileName); }
void open_user_conference_file(Board& board) { open_in(board, board.user_conference_file, kUserConferenceFileName); }
void open_spf_file(Board& board) { open_in(board, board.spf_file, kSpfFileName); }

void open_index_file(Board& board, int selector) {
  if (selector == 0) open_in(board, board.user_index_file, kUserIndexFileName);
  if (selector == 1) open_in(board, board.alias_index_file, kAliasIndexFileName);
}
void open_header_file(Board& board, int conference) {
  open_in(board, board.header_file, header_file_name(conference));
}

void open_conference_text(const Board& board, SharedStream& stream, int conference, const std::string& extension) {
  std::string path = join_path(board.directory, conference_text_name(conference, extension));
  if (path.size() > kRecordPathCapacity) board.fatal_hook("Unable to open: " + path);
  if (!open_shared(stream, path, OpenMode::read_write) && !platform::file_exists(path))
    open_shared(stream, path, OpenMode::create);
  if (!stream.is_open()) board.fatal_hook("Unable to open: " + path + reason_suffix(stream));
}

std::int32_t user_conference_record_number(const Board& board, std::int32_t user, std::int32_t conference) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(user - 1) *
                                       static_cast<std::uint32_t>(board.conference_count) +
                                   static_cast<std::uint32_t>(conference));
}

void open_data_files(Board& board) {
  const std::string& directory = board.directory;
  const FatalHook unusable_board_hook = board.unusable_board_hook != nullptr ? board.unusable_board_hook : board.fatal_hook;
  // A TRIBBS_PATH that names no board is refused before anything is
  // created in it: every BBS file but the system file lies below MWORK
  // ("MWORK\." exists only when MWORK is a directory).
  if (!platform::file_exists(join_path(directory, kSystemFileName)))
    unusable_board_hook("Not a usable board: no " + upper_ascii(join_path(directory, kSystemFileName)));
  if (!platform::file_exists(join_path(directory, "MWORK\\.")))
    unusable_board_hook("Not a usable board: no MWORK directory in " + upper_ascii(directory));
  detect_sharing(directory);
  open_system_file(board);
  bool have_system_record = board.system_file.read_record(1);
  board.system_file.close();
  if (!have_system_record)
    unusable_board_hook("Not a usable board: no system record in " + board.system_file.path);
  open_conference_file(board);
  board.conference_count = static_cast<std::int16_t>(board.conference_file.record_count());
  board.conference_file.close();
  open_file_area_file(board);
  board.file_area_count = static_cast<std::int16_t>(board.file_area_file.record_count());
  board.file_area_file.close();
  open_user_file(board);
  open_user_conference_file(board);
  open_spf_file(board);
  open_index_file(board, 0);
  open_index_file(board, 1);
}

void close_all_record_files(Board& board) {
  for (RecordFile* file : {&board.whoson_file, &board.file_area_file, &board.header_file, &board.conference_file,
                           &board.spf_file, &board.user_conference_file, &board.alias_index_file,
                           &board.user_index_file, &board.user_file, &board.system_file})
    file->close();
}

}  // namespace bbs
