// The BBS files VARO works on, below TRIBBS_PATH: one record-file object
// each, opened at start-up or for each posting, held by the board object a
// run (or a companion) makes and passes down.
#pragma once
#include <cstdint>
#include <string>

#include "bbsdata/file_status.h"
#include "bbsdata/layouts.h"
#include "bbsdata/record_file.h"
#include "bbsdata/shared_file.h"
#include "platform/host_file.h"

namespace bbsdata {

struct Board {
  Board() = default;
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  std::string directory;  // TRIBBS_PATH as configured (a DOS or a host path)
  // A run that only looks: every file opened for reading only, nothing
  // created or written.
  bool read_only_files = false;
  RecordFile system_file{system_record::kSize};
  RecordFile conference_file{conference_record::kSize};
  RecordFile file_area_file{file_area_record::kSize};
  RecordFile user_file{user_record::kSize};
  RecordFile user_conference_file{user_conference_record::kSize};
  RecordFile spf_file{1};
  RecordFile user_index_file{index_entry::kSize};
  RecordFile alias_index_file{index_entry::kSize};
  RecordFile header_file{message_header::kSize};
  RecordFile whoson_file{whoson_record::kSize};

  // The byte-range locks that work on the board's file system, as probed
  // when the board was found; none: every transfer goes unlocked.
  platform::LockKind lock_kind = platform::LockKind::none;
  // The records of MCONF.DAT and FAREA.DAT when the board was opened.
  std::int16_t conference_count = 0;
  std::int16_t file_area_count = 0;
  // find_board opened the system file just now: open_board_files reads it
  // as it is instead of opening it again.
  bool system_file_found_open = false;
};

// Start-up: sharing check, system record read, conference and file-area
// counts, and the files held open for the run (USERS.SPF only looked at
// when it stands there as the user file does); the system and
// conference files stay open too, for the first posting (which closes
// them). A directory that is no
// board (no system file, no MWORK directory, no system record) is refused
// before anything is created in it.
FileStatus open_data_files(Board& board);
// Its two steps, for a caller that acts between them. find_board: whether
// the directory is a board, and the sharing check (board.lock_kind); nothing
// is created, and of the board's files only the system file is opened (when
// it can be, for open_board_files). open_board_files: the rest, after
// find_board.
FileStatus find_board(Board& board);
FileStatus open_board_files(Board& board);
FileStatus open_system_file(Board& board);
FileStatus open_conference_file(Board& board);
FileStatus open_file_area_file(Board& board);
FileStatus open_user_file(Board& board);
FileStatus open_user_conference_file(Board& board);
FileStatus open_spf_file(Board& board);
FileStatus open_index_file(Board& board, int selector);  // 0: USERS.IDX, 1: ALIAS.IDX
FileStatus open_header_file(Board& board, int conference);
FileStatus open_whoson_file(Board& board);
// The conference's text file as a stream, created when missing; the caller
// closes it.
FileStatus open_conference_text(const Board& board, SharedStream& stream, int conference, const std::string& extension);

// The user-conference record of user u in conference c.
std::int32_t user_conference_record_number(const Board& board, std::int32_t user, std::int32_t conference);

}  // namespace bbsdata
