// A start directory with VARO.CFG and a sample board below it (bbs/), and
// the real program run there as a process: what the end-to-end tests of
// posting, the message file and the sending modes share.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bbsdata/layouts.h"
#include "bbsdata/record_fields.h"
#include "boards.h"
#include "test_support.h"
#include "tools/message_base.h"
#include "tools/sample_board.h"

namespace run_fixture {

using testing_support::small_board;

inline bbsdata::ConstBytes as_bytes(const std::string& s) {
  return bbsdata::ConstBytes(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}
inline bbsdata::Bytes as_bytes(std::string& s) { return bbsdata::Bytes(reinterpret_cast<std::uint8_t*>(s.data()), s.size()); }

class BoardRun {
 public:
  explicit BoardRun(const tools::SampleBoardOptions& options = small_board())
      : board(tools::build_sample_board(dir / "bbs", options)) {
    config.tribbs_path = bbs_dir();
    config.dont_add_reg = "3,5";
    write_config();
  }

  void write_config() { tools::write_sample_config(dir.path(), config); }
  std::string bbs_dir() const { return dir / "bbs"; }
  std::string path(const std::string& name) const { return dir / name; }
  // A BBS file by its BBS name (MWORK\USERS.DAT).
  std::string board_path(const std::string& bbs_name) const { return tools::board_file_path(bbs_dir(), bbs_name); }
  std::string board_bytes(const std::string& bbs_name) const { return testing_support::read_file(board_path(bbs_name)); }
  void put_board_bytes(const std::string& bbs_name, const std::string& bytes) const {
    testing_support::write_file(board_path(bbs_name), bytes);
  }
  // Record n (from 1) of a BBS file.
  std::string record(const std::string& bbs_name, std::size_t size, std::size_t n) const {
    std::string all = board_bytes(bbs_name);
    return all.size() >= n * size ? all.substr((n - 1) * size, size) : std::string();
  }
  std::int16_t messages_today() const {
    return bbsdata::get_i16(as_bytes(record("SYSDAT1.DAT", 4096, 1)), bbsdata::system_record::kMessagesToday);
  }
  std::int32_t messages_posted(int user) const {
    return bbsdata::get_i32(as_bytes(record("MWORK\\USERS.DAT", 1024, static_cast<std::size_t>(user))),
                        bbsdata::user_record::kMessagesPosted);
  }
  std::int16_t messages_waiting(int user, int conference) const {
    std::size_t k = static_cast<std::size_t>((user - 1) * board.conference_count + conference);
    return bbsdata::get_i16(as_bytes(record("MWORK\\USERS.SPM", 13, k)), bbsdata::user_conference_record::kMessagesWaiting);
  }

  std::vector<tools::PostedMessage> messages(int conference) const {
    return tools::read_message_base(bbs_dir(), conference);
  }
  std::string log() const { return testing_support::read_file(path("varo.log")); }

  // The message file msg.txt of the start directory.
  void write_message(const std::string& bytes) const { testing_support::write_file(path("msg.txt"), bytes); }
  std::string message() const { return testing_support::read_file(path("msg.txt")); }
  // No temporary file of the program is left in the start directory.
  bool temporaries_gone() const {
    for (const char* name : {"varofile.tmp", "varofile.pre", "varofile.nam", "varo1.$$$"})
      if (testing_support::exists(path(name))) return false;
    return true;
  }

  // VARO <from> <to> <subject> <private> <conf> msg.txt [param1]
  testing_support::ProcessResult varo(const std::string& to, int conference = 1, const std::string& extra = "",
                                      const std::string& from = "/F=Carla_Mendes", const std::string& priv = "0",
                                      const char* binary = VARO_BINARY) const {
    std::vector<std::string> argv{binary, from, to, "/S=Hello_there", priv, std::to_string(conference), "msg.txt"};
    if (!extra.empty()) argv.push_back(extra);
    return testing_support::run_process(argv, dir.path());
  }

  testing_support::TempDir dir;
  tools::SampleBoard board;
  tools::SampleConfig config;
};

}  // namespace run_fixture
