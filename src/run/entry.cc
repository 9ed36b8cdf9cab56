#include "run/entry.h"

#include "bbsdata/catalogue.h"
#include "bbsdata/texts.h"
#include "platform/console.h"
#include "platform/exit.h"
#include "platform/host_file.h"
#include "platform/host_path.h"
#include "message/message_file.h"
#include "recipients/command_line.h"
#include "recipients/sending_modes.h"
#include "run/config.h"
#include "run/errors.h"
#include "run/log.h"
#include "run/run_values.h"

namespace run {

RunValues values;

std::string message_path_for(const std::string& file) {
  bool absolute = (!file.empty() && (file[0] == '/' || file[0] == '\\')) ||
                  (file.size() > 1 && file[1] == ':');
  // Resolved once, so that the renames of a run keep the file's own name
  // (NEWS.TXT stays NEWS.TXT when the command line says news.txt).
  return platform::resolve_path(absolute ? file : values.start_dir + "\\" + file);
}

namespace {

void read_param1(const std::string& param1) {
  std::string lowered = bbs::lower_ascii(param1);
  if (bbs::equal_ignoring_case(param1, "NoCheck@")) values.no_check = true;
  std::size_t slash = lowered.rfind('\\');
  if (slash != std::string::npos) {
    values.upload_name_given = true;
    values.upload_name = bbs::cut_text(lowered.substr(slash + 1), kUploadNameCapacity);
  }
}

}  // namespace

void varo_main(int argc, char** argv) {
  platform::guard_standard_streams("varo");
  bbs::init_record_files();
  bbs::fatal_hook = data_fatal_handler;
  bbs::unusable_board_hook = [](const std::string& text) {
    place_error(2, 15, "ERROR   : ");
    place_error(12, 15, text + "\n\n\n\n");
    end_after_placed_error();
  };
  platform::ignore_file_size_signal();
  platform::catch_interrupts();
  if (argc < 7 || argc > 8) show_usage();
  values.start_dir = platform::current_directory();
  if (values.start_dir.size() > kHostPathCapacity) fatal_error("Start directory too long: " + values.start_dir);
  values.message_file_arg = argv[6];
  read_config();
  store_command_line(argc, argv);
  recipients::parse_recipient_arguments();
  run_driver();
  platform::exit_program(0);
}

void store_command_line(int argc, char** argv) {
  values.from_arg = bbs::cut_text(argv[1], kFromArgCapacity);
  values.to_arg = bbs::cut_text(argv[2], kToArgCapacity);
  values.subject_arg = bbs::cut_text(argv[3], kSubjectArgCapacity);
  values.private_flag = argv[4][0] == '1' ? 1 : 0;
  values.conference_number = bbs::leading_number16(argv[5]);
  values.message_file_path = message_path_for(argv[6]);
  if (values.message_file_path.size() > kHostPathCapacity)
    fatal_error("Message file path too long: " + values.message_file_path);
  if (argc == 8) read_param1(argv[7]);
}

void check_run_request() {
  if (values.conference_number < 1 || values.conference_number > bbs::conference_count) {
    place_error(2, 17, "Invalid conference number!\n\n\n\n\n\n");
    end_after_placed_error();
  }
  if (recipients::request.sending_mode == recipients::SendingMode::NUMERO) recipients::check_target_user_number();
}

void run_driver() {
  platform::change_directory(settings.bbs_path);
  bbs::bbs_directory = settings.bbs_path;
  bbs::open_data_files();
  platform::change_directory(values.start_dir);
  check_run_request();
  recipients::run_sending_mode();
  platform::console_close();
  recipients::request.broadcast_names.clear();
  if (settings.log_enabled) append_to_log(kLogSeparator);
  closing_screen();
}

}  // namespace run
