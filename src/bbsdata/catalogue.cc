#include "bbsdata/catalogue.h"

#include "bbsdata/file_names.h"
#include "bbsdata/texts.h"
#include "platform/exit.h"
#include "platform/host_path.h"

namespace bbs {

std::string bbs_directory;

RecordFile system_file(system_record::kSize);
RecordFile conference_file(conference_record::kSize);
RecordFile file_area_file(file_area_record::kSize);
RecordFile user_file(user_record::kSize);
RecordFile user_conference_file(user_conference_record::kSize);
RecordFile spf_file(1);
RecordFile user_index_file(index_entry::kSize);
RecordFile alias_index_file(index_entry::kSize);
RecordFile header_file(message_header::kSize);
RecordFile whoson_file(whoson_record::kSize);

std::int16_t conference_count = 0;
std::int16_t file_area_count = 0;

namespace {
void default_unusable(const std::string& text) { fatal_hook(text); }
}  // namespace

FatalHook unusable_board_hook = default_unusable;

void open_system_file() { system_file.open(join_path(bbs_directory, kSystemFileName)); }
void open_conference_file() { conference_file.open(join_path(bbs_directory, kConferenceFileName)); }
void open_file_area_file() { file_area_file.open(join_path(bbs_directory, kFileAreaFileName)); }
void open_user_file() { user_file.open(join_path(bbs_directory, kUserFileName)); }
void open_user_conference_file() {
  user_conference_file.open(join_path(bbs_directory, kUserConferenceFileName));
}
void open_spf_file() { spf_file.open(join_path(bbs_directory, kSpfFileName)); }
void open_whoson_file() { whoson_file.open(join_path(bbs_directory, kWhosOnFileName)); }

void open_index_file(int selector) {
  if (selector == 0) user_index_file.open(join_path(bbs_directory, kUserIndexFileName));
  if (selector == 1) alias_index_file.open(join_path(bbs_directory, kAliasIndexFileName));
}

void open_header_file(int conference) {
  header_file.open(join_path(bbs_directory, header_file_name(conference)));
}

void open_conference_text(SharedStream& stream, int conference, const std::string& extension) {
  std::string path = join_path(bbs_directory, conference_text_name(conference, extension));
  if (path.size() > kRecordPathCapacity) fatal_hook("Unable to open: " + path);
  if (!open_shared(stream, path, OpenMode::read_write) && !platform::file_exists(path))
    open_shared(stream, path, OpenMode::create);
  if (!stream.is_open()) fatal_hook("Unable to open: " + path + reason_suffix(stream));
}

std::int32_t user_conference_record_number(std::int32_t user, std::int32_t conference) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(user - 1) *
                                       static_cast<std::uint32_t>(conference_count) +
                                   static_cast<std::uint32_t>(conference));
}

void open_data_files() {
  // A TRIBBS_PATH that names no board is refused before anything is
  // created in it: every BBS file but the system file lies below MWORK
  // ("MWORK\." exists only when MWORK is a directory).
  if (!platform::file_exists(join_path(bbs_directory, kSystemFileName)))
    unusable_board_hook("Not a usable board: no " + upper_ascii(join_path(bbs_directory, kSystemFileName)));
  if (!platform::file_exists(join_path(bbs_directory, "MWORK\\.")))
    unusable_board_hook("Not a usable board: no MWORK directory in " + upper_ascii(bbs_directory));
  detect_sharing(bbs_directory);
  open_system_file();
  bool have_system_record = system_file.read_record(1);
  system_file.close();
  if (!have_system_record)
    unusable_board_hook("Not a usable board: no system record in " + system_file.path);
  open_conference_file();
  conference_count = static_cast<std::int16_t>(conference_file.record_count());
  conference_file.close();
  open_file_area_file();
  file_area_count = static_cast<std::int16_t>(file_area_file.record_count());
  file_area_file.close();
  open_user_file();
  open_user_conference_file();
  open_spf_file();
  open_index_file(0);
  open_index_file(1);
  platform::register_exit_routine(close_all_streams);
}

namespace {
RecordFile* const kCloseOrder[] = {&whoson_file,          &file_area_file,   &header_file,
                                   &conference_file,      &spf_file,         &user_conference_file,
                                   &alias_index_file,     &user_index_file,  &user_file,
                                   &system_file};
}  // namespace

void init_record_files() {
  for (RecordFile* file : kCloseOrder) file->is_open = false;
  platform::register_exit_routine(close_all_record_files);
}

void close_all_record_files() {
  for (RecordFile* file : kCloseOrder) file->close();
}

// Every stream still open; the objects' close then only clears their flags.
void close_all_streams() {
  for (RecordFile* file : kCloseOrder)
    if (file->is_open) file->stream.close();
}

}  // namespace bbs
