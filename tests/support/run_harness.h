// Shared by the concurrency, fault and hostile-data tests: a sample board
// with start directories, runs of the program started as processes (at the
// same moment, with a file size limit, or killed halfway), another process
// holding a byte-range lock, and the checks that a message base is whole.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bbsdata/layouts.h"
#include "bbsdata/record_fields.h"
#include "boards.h"
#include "lock_holder.h"
#include "test_support.h"
#include "tools/message_base.h"
#include "tools/sample_board.h"

namespace harness {

using testing_support::ProcessResult;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

inline const char* const kTemporaryNames[] = {"varofile.tmp", "varofile.pre", "varo1.$$$", "varofile.nam"};

using testing_support::small_board;

// A board below <tmp>/bbs and start directories below <tmp>/<name>, each
// with a VARO.CFG for the board.
class BoardFixture {
 public:
  explicit BoardFixture(tools::SampleBoardOptions options = small_board()) {
    board = tools::build_sample_board(dir / "bbs", options);
  }
  std::string bbs() const { return dir / "bbs"; }
  std::string file(const std::string& bbs_name) const { return tools::board_file_path(bbs(), bbs_name); }
  std::string start(const std::string& name, bool log_on = true) {
    std::string path = dir / name;
    std::filesystem::create_directories(path);
    tools::SampleConfig config;
    config.tribbs_path = bbs();
    config.log_on = log_on;
    tools::write_sample_config(path, config);
    return path;
  }

  TempDir dir;
  tools::SampleBoard board;
};

// A run started in the background. Before exec the child waits for the
// gate (when one is given) and takes the file size limit (when set).
class Gate {
 public:
  Gate() {
    if (pipe2(fds_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  }
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;
  ~Gate() { open_now(); }
  // Every run waiting at the gate starts.
  void open_now() {
    for (int& fd : fds_) {
      if (fd >= 0) close(fd);
      fd = -1;
    }
  }
  int read_end() const { return fds_[0]; }
  int write_end() const { return fds_[1]; }

 private:
  int fds_[2] = {-1, -1};
};

struct StartOptions {
  const Gate* gate = nullptr;
  long file_size_limit = -1;  // RLIMIT_FSIZE in bytes
};

class Run {
 public:
  Run(const std::vector<std::string>& argv, const std::string& directory, StartOptions options = {}) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      dup2(out[1], 2);
      close(out[0]);
      close(out[1]);
      int null_fd = open("/dev/null", O_RDONLY);
      dup2(null_fd, 0);
      if (options.gate != nullptr) {
        close(options.gate->write_end());
        char byte;
        while (read(options.gate->read_end(), &byte, 1) > 0) {
        }
      }
      if (options.file_size_limit >= 0) {
        rlimit limit{static_cast<rlim_t>(options.file_size_limit), static_cast<rlim_t>(options.file_size_limit)};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(125);
      }
      testing_support::exec_in(argv, directory);
    }
    close(out[1]);
    out_fd_ = out[0];
  }
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;
  ~Run() {
    if (pid_ > 0 && !done_) {
      kill(pid_, SIGKILL);
      wait();
    }
  }
  pid_t pid() const { return pid_; }
  void kill_now() { kill(pid_, SIGKILL); }
  ProcessResult wait() {
    if (!done_) {
      result_ = testing_support::collect_and_wait(out_fd_, pid_);
      done_ = true;
    }
    return result_;
  }

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  bool done_ = false;
  ProcessResult result_;
};

using testing_support::LockHolder;

using testing_support::snapshot;

inline std::vector<std::string> leftover_temporaries(const std::string& start_directory) {
  std::vector<std::string> left;
  for (const char* name : kTemporaryNames)
    if (testing_support::exists(start_directory + "/" + name)) left.push_back(name);
  return left;
}

// Record n (from 1) of a BBS file; empty when the file is shorter.
inline std::string record(const BoardFixture& fixture, const std::string& bbs_name, std::size_t size, std::size_t n) {
  std::string all = read_file(fixture.file(bbs_name));
  return all.size() >= n * size ? all.substr((n - 1) * size, size) : std::string();
}
inline bbsdata::ConstBytes record_bytes(const std::string& record) {
  return bbsdata::ConstBytes(reinterpret_cast<const std::uint8_t*>(record.data()), record.size());
}
// The counters a posting raises.
inline std::int32_t messages_posted(const BoardFixture& fixture, int user) {
  return bbsdata::get_i32(record_bytes(record(fixture, "MWORK\\USERS.DAT", 1024, static_cast<std::size_t>(user))),
                      bbsdata::user_record::kMessagesPosted);
}
inline std::int16_t messages_waiting(const BoardFixture& fixture, int user, int conference) {
  auto k = static_cast<std::size_t>((user - 1) * fixture.board.conference_count + conference);
  return bbsdata::get_i16(record_bytes(record(fixture, "MWORK\\USERS.SPM", 13, k)),
                      bbsdata::user_conference_record::kMessagesWaiting);
}
inline std::int16_t messages_today(const BoardFixture& fixture) {
  return bbsdata::get_i16(record_bytes(record(fixture, "SYSDAT1.DAT", 4096, 1)), bbsdata::system_record::kMessagesToday);
}

inline std::int32_t message_counter(const BoardFixture& fixture, int conference) {
  std::string conf = read_file(fixture.file("MWORK\\MCONF.DAT"));
  std::size_t at = static_cast<std::size_t>(conference - 1) * bbsdata::conference_record::kSize;
  if (conf.size() < at + bbsdata::conference_record::kSize) return -1;
  return bbsdata::get_i32(bbsdata::ConstBytes(reinterpret_cast<const std::uint8_t*>(conf.data()) + at,
                                      bbsdata::conference_record::kSize),
                      bbsdata::conference_record::kMessageCounter);
}

// The stored form of a message text as a posting writes it: each line with
// CR (an empty one as a single space), then the closing 0 byte.
inline std::string stored_text(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += (line.empty() ? std::string(" ") : line) + '\r';
  return text + '\0';
}

// The checks every message base must pass after any run, finished or not:
// message numbers rise in record order without repeats, each header's text
// lies wholly in the text file, ends with its 0 byte and holds no other 0,
// and no two texts overlap.
inline void expect_consistent_base(const BoardFixture& fixture, int conference,
                                   const std::vector<tools::PostedMessage>& messages) {
  std::string txt = read_file(fixture.file("MWORK\\M" + std::string(conference < 10 ? "000" : "00") +
                                           std::to_string(conference) + ".TXT"));
  std::vector<std::pair<std::int64_t, std::int64_t>> regions;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const tools::PostedMessage& m = messages[i];
    if (i > 0) { EXPECT_GT(m.number, messages[i - 1].number) << "header " << m.record; }
    ASSERT_GE(m.text_offset, 0);
    ASSERT_GE(m.text_length, 1) << "header " << m.record;
    ASSERT_LE(static_cast<std::size_t>(m.text_offset) + static_cast<std::size_t>(m.text_length), txt.size())
        << "header " << m.record << " points past the end of the text file";
    std::string text = txt.substr(static_cast<std::size_t>(m.text_offset), static_cast<std::size_t>(m.text_length));
    EXPECT_EQ(text.find('\0'), text.size() - 1) << "header " << m.record;
    regions.emplace_back(m.text_offset, m.text_offset + m.text_length);
  }
  std::sort(regions.begin(), regions.end());
  for (std::size_t i = 1; i < regions.size(); ++i)
    EXPECT_LE(regions[i - 1].second, regions[i].first) << "two texts overlap";
}

// Waits until the predicate holds, for at most the time given.
template <typename Predicate>
bool wait_until(Predicate predicate, int timeout_ms = 5000) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < until) {
    if (predicate()) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return predicate();
}

inline std::int64_t file_size(const std::string& path) {
  std::error_code error;
  auto size = std::filesystem::file_size(path, error);
  return error ? -1 : static_cast<std::int64_t>(size);
}

}  // namespace harness
