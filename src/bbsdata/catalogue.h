// The BBS files VARO works on, below TRIBBS_PATH: one record-file object
// each, opened at start-up or for each posting.
#pragma once
#include <cstdint>
#include <string>

#include "bbsdata/layouts.h"
#include "bbsdata/record_file.h"
#include "bbsdata/shared_file.h"

namespace bbs {

inline constexpr std::size_t kBbsDirectoryCapacity = 80;
extern std::string bbs_directory;

extern RecordFile system_file;
extern RecordFile conference_file;
extern RecordFile file_area_file;
extern RecordFile user_file;
extern RecordFile user_conference_file;
extern RecordFile spf_file;
extern RecordFile user_index_file;
extern RecordFile alias_index_file;
extern RecordFile header_file;
extern RecordFile whoson_file;

extern std::int16_t conference_count;
extern std::int16_t file_area_count;

// Called with the text to show when the board cannot be used (its system
// record cannot be read); ends the run with status 255.
extern FatalHook unusable_board_hook;

// Start-up: sharing check, system record read, conference and file-area
// counts, and the five files held open for the run.
void open_data_files();
void open_system_file();
void open_conference_file();
void open_file_area_file();
void open_user_file();
void open_user_conference_file();
void open_spf_file();
void open_index_file(int selector);  // 0: USERS.IDX, 1: ALIAS.IDX
void open_header_file(int conference);
void open_whoson_file();
// The conference's text file as a stream, created when missing; the caller
// closes it. Ends the run through fatal_hook when it cannot be opened.
void open_conference_text(SharedStream& stream, int conference, const std::string& extension);

// The user-conference record of user u in conference c.
std::int32_t user_conference_record_number(std::int32_t user, std::int32_t conference);

// Exit bookkeeping of the objects.
void init_record_files();
void close_all_record_files();
void close_all_streams();

}  // namespace bbs
