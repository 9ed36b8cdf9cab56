#include "bbsdata/catalogue.h"

#include <algorithm>
#include <cerrno>

#include "bbsdata/file_names.h"
#include "bbsdata/texts.h"
#include "platform/host_file.h"
#include "platform/host_path.h"

namespace bbsdata {

namespace {
// A file the board's opening left open (the system and conference files,
// which the first posting needs again) is taken as it is.
FileStatus open_in(Board& board, RecordFile& file, const std::string& name) {
  const std::string path = join_path(board.directory, name);
  if (file.is_open && file.read_only == board.read_only_files && file.path == upper_ascii(path))
    return FileStatus::success();
  file.read_only = board.read_only_files;
  return file.open(path);
}
}  // namespace

FileStatus open_system_file(Board& board) { return open_in(board, board.system_file, kSystemFileName); }
FileStatus open_conference_file(Board& board) { return open_in(board, board.conference_file, kConferenceFileName); }
FileStatus open_whoson_file(Board& board) { return open_in(board, board.whoson_file, kWhosOnFileName); }
FileStatus open_file_area_file(Board& board) { return open_in(board, board.file_area_file, kFileAreaFileName); }
FileStatus open_user_file(Board& board) { return open_in(board, board.user_file, kUserFileName); }
FileStatus open_user_conference_file(Board& board) {
  return open_in(board, board.user_conference_file, kUserConferenceFileName);
}
FileStatus open_spf_file(Board& board) { return open_in(board, board.spf_file, kSpfFileName); }

FileStatus open_index_file(Board& board, int selector) {
  if (selector == 0) return open_in(board, board.user_index_file, kUserIndexFileName);
  if (selector == 1) return open_in(board, board.alias_index_file, kAliasIndexFileName);
  return FileStatus::success();
}
FileStatus open_header_file(Board& board, int conference) {
  return open_in(board, board.header_file, header_file_name(conference));
}

FileStatus open_conference_text(const Board& board, SharedStream& stream, int conference, const std::string& extension) {
  std::string path = join_path(board.directory, conference_text_name(conference, extension));
  if (path.size() > kRecordPathCapacity) return FileStatus::failure(FileFault::cannot_open, path, ENAMETOOLONG);
  if (!open_shared(stream, path, OpenMode::read_write) && !platform::file_exists(path))
    open_shared(stream, path, OpenMode::create);
  if (!stream.is_open()) return FileStatus::failure(FileFault::cannot_open, path, stream.last_error);
  return FileStatus::success();
}

std::int32_t user_conference_record_number(const Board& board, std::int32_t user, std::int32_t conference) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(user - 1) *
                                       static_cast<std::uint32_t>(board.conference_count) +
                                   static_cast<std::uint32_t>(conference));
}

namespace {
// The records a file holds when the board is opened; the file is closed
// again unless it is to be kept open.
FileStatus count_records(Board& board, FileStatus (*open)(Board&), RecordFile& file, std::int16_t& count,
                         bool keep_open = false) {
  if (FileStatus s = open(board); !s.ok()) return s;
  FileResult<std::int32_t> records = file.record_count();
  if (!keep_open || !records.ok()) file.close();
  if (!records.ok()) return records.status;
  count = static_cast<std::int16_t>(records.value);
  return FileStatus::success();
}
// FAREA.DAT is only counted, never read or written: a regular file there is
// counted from one look at its length. Anything else (nothing at the name,
// a FIFO, a device, a path too long) goes the way of the open, which creates
// a missing file and refuses the rest with the texts every board file has.
FileStatus count_file_areas(Board& board) {
  const std::string path = join_path(board.directory, kFileAreaFileName);
  const std::int64_t length = path.size() <= kRecordPathCapacity ? platform::regular_file_length(path) : -1;
  if (length < 0) return count_records(board, open_file_area_file, board.file_area_file, board.file_area_count);
  board.file_area_count = static_cast<std::int16_t>(
      std::min<std::int64_t>(length / static_cast<std::int64_t>(file_area_record::kSize), INT32_MAX));
  return FileStatus::success();
}

// USERS.SPF is never read or written, only held: when a regular file stands
// there that the run can open as it opened USERS.DAT (the same file system,
// owner, group and mode) it is only looked at, and opened if something asks
// for a record or a count. Anything else is opened now, as every board file
// is, which creates a missing file and refuses the rest with the same texts.
FileStatus look_at_spf_file(Board& board) {
  const std::string path = join_path(board.directory, kSpfFileName);
  const platform::HostFile& users = board.user_file.stream.file;
  const platform::PathFacts facts =
      path.size() <= kRecordPathCapacity ? platform::facts_of(path) : platform::PathFacts{};
  if (facts.known && facts.kind == platform::FileKind::regular && users.is_open() &&
      facts.identity.device == users.identity().device && facts.owner.same_as(users.owner_at_open())) {
    board.spf_file.read_only = board.read_only_files;
    board.spf_file.open_when_needed(path);
    return FileStatus::success();
  }
  return open_spf_file(board);
}
}  // namespace

FileStatus open_data_files(Board& board) {
  if (FileStatus s = find_board(board); !s.ok()) return s;
  return open_board_files(board);
}

FileStatus find_board(Board& board) {
  const std::string& directory = board.directory;
  // A TRIBBS_PATH that names no board is refused before anything is
  // created in it: every BBS file but the system file lies below MWORK
  // ("MWORK\." exists only when MWORK is a directory).
  // The system file that stands there is opened now, and its open tells
  // its identity; one that cannot be opened so is only looked at, and
  // open_board_files opens it as every board file is opened.
  const std::string system_path = join_path(directory, kSystemFileName);
  board.system_file.close();
  board.system_file.read_only = board.read_only_files;
  board.system_file_found_open = board.system_file.open_if_there(system_path);
  const platform::FileIdentity system_file = board.system_file_found_open
                                                 ? board.system_file.stream.file.identity()
                                                 : platform::identity_of(system_path);
  if (!system_file.known || !platform::file_exists(join_path(directory, "MWORK\\."))) {
    board.system_file.close();
    board.system_file_found_open = false;
    if (!system_file.known) return FileStatus::failure(FileFault::no_system_file, upper_ascii(system_path));
    return FileStatus::failure(FileFault::no_mwork_directory, upper_ascii(directory));
  }
  // Probed on the board's file system, known already when the start
  // directory lies on it.
  board.lock_kind = detect_sharing(directory, system_file);
  // Files the run creates below the board belong to the board: they take
  // the owner, group and mode of its conference file.
  set_new_file_owner(board.read_only_files ? std::string() : join_path(directory, kConferenceFileName));
  return FileStatus::success();
}

FileStatus open_board_files(Board& board) {
  // Opened afresh, so that the counts are the files' as they are now (the
  // system file was, when find_board opened it a moment ago).
  if (!board.system_file_found_open) board.system_file.close();
  board.system_file_found_open = false;
  board.conference_file.close();
  if (FileStatus s = open_system_file(board); !s.ok()) return s;
  // The system and conference files stay open for the first posting.
  RecordRead system = board.system_file.read_record(1);
  if (!system.status.ok() || !system.found) board.system_file.close();
  if (!system.status.ok()) return system.status;
  if (!system.found) return FileStatus::failure(FileFault::no_system_record, board.system_file.path);
  if (FileStatus s =
          count_records(board, open_conference_file, board.conference_file, board.conference_count, true);
      !s.ok())
    return s;
  if (FileStatus s = count_file_areas(board); !s.ok()) return s;
  for (FileStatus (*open)(Board&) : {open_user_file, open_user_conference_file, look_at_spf_file})
    if (FileStatus s = open(board); !s.ok()) return s;
  for (int selector : {0, 1})
    if (FileStatus s = open_index_file(board, selector); !s.ok()) return s;
  return FileStatus::success();
}

}  // namespace bbsdata
