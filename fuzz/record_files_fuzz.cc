// The BBS's files as a crash, a full disk or another program could leave
// them. Each input starts from a sound sample board and damages it; then
// the start-up opens the files and the program's record reads and name
// look-ups run on what is there. None of it may crash or hang.
//
// Input: a sequence of operations, each a selector byte (which file; one
// past the last file is the MWORK directory itself), a kind byte and its
// operands (numbers little-endian):
//   0 length  u24             the file cut or extended to that length
//   1 patch   u24 offset, u8 n, n bytes
//   2 fill    u24 offset, u16 count, u8 byte
//   3 remove
//   4 a directory where the file was
//   5 name    u8 n, n bytes   a name to look up (the selector is unused;
//                             two at most: a probe of a full index visits
//                             every slot, which is slow but bounded)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "bbsdata/catalogue.h"
#include "bbsdata/layouts.h"
#include "bbsdata/record_fields.h"
#include "fuzz_support.h"
#include "message/templates.h"
#include "run/run_output.h"
#include "bbsdata/name_index.h"
#include "tools/sample_board.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBlock = 4096;
constexpr std::uint32_t kMaxLength = 1u << 23;  // 8 MB, beyond a full index
constexpr std::int32_t kMostRecordsRead = 64;

// A file of the sample board: its length and its blocks that are not all
// zero (the index files are mostly empty slots, written back sparse).
struct StoredFile {
  std::string relative;
  std::size_t length = 0;
  std::vector<std::pair<std::size_t, std::string>> blocks;
};

struct Template {
  std::vector<StoredFile> files;
  std::vector<std::string> names;  // a real name and an alias of the board
};

const Template& sample() {
  static const Template stored = [] {
    Template t;
    std::string dir = fuzzing::setup() + "/sample";
    tools::SampleBoardOptions options;
    options.full_size_index = false;
    options.conference_count = 3;
    tools::SampleBoard board = tools::build_sample_board(dir, options);
    t.names = {board.users[0].name, board.users[2].alias};
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
      if (!entry.is_regular_file()) continue;
      StoredFile file;
      file.relative = fs::relative(entry.path(), dir).string();
      std::string bytes;
      int fd = ::open(entry.path().c_str(), O_RDONLY);
      char buffer[kBlock];
      ssize_t n;
      while ((n = ::read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<std::size_t>(n));
      ::close(fd);
      file.length = bytes.size();
      for (std::size_t at = 0; at < bytes.size(); at += kBlock) {
        std::string block = bytes.substr(at, kBlock);
        if (block.find_first_not_of('\0') != std::string::npos) file.blocks.emplace_back(at, block);
      }
      t.files.push_back(file);
    }
    std::sort(t.files.begin(), t.files.end(),
              [](const StoredFile& a, const StoredFile& b) { return a.relative < b.relative; });
    fs::remove_all(dir);
    return t;
  }();
  return stored;
}

void write_back(const std::string& board, const StoredFile& file) {
  std::string path = board + "/" + file.relative;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) fuzzing::fail("cannot write the sample board");
  if (::ftruncate(fd, static_cast<off_t>(file.length)) != 0) fuzzing::fail("cannot size a board file");
  for (const auto& [at, block] : file.blocks)
    if (::pwrite(fd, block.data(), block.size(), static_cast<off_t>(at)) != static_cast<ssize_t>(block.size()))
      fuzzing::fail("cannot write a board file");
  ::close(fd);
}

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  std::uint32_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::uint32_t u16() {
    std::uint32_t v = byte();
    return v | byte() << 8;
  }
  std::uint32_t u24() {
    std::uint32_t v = byte();
    v |= byte() << 8;
    return v | byte() << 16;
  }
  std::string bytes(std::size_t n) {
    n = std::min(n, size_ - std::min(at_, size_));
    std::string out(reinterpret_cast<const char*>(data_ + at_), n);
    at_ += n;
    return out;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

void damage(const std::string& board, Input& in, std::vector<std::string>& names) {
  const std::vector<StoredFile>& files = sample().files;
  while (!in.empty()) {
    std::uint32_t selector = in.byte() % static_cast<std::uint32_t>(files.size() + 1);
    std::string path = selector < files.size() ? board + "/" + files[selector].relative : board + "/MWORK";
    switch (in.byte() % 6) {
      case 0:
        ::truncate(path.c_str(), static_cast<off_t>(in.u24() % kMaxLength));
        break;
      case 1: {
        std::uint32_t offset = in.u24() % kMaxLength;
        std::string patch = in.bytes(in.byte());
        int fd = ::open(path.c_str(), O_WRONLY);
        if (fd >= 0) {
          (void)!::pwrite(fd, patch.data(), patch.size(), offset);
          ::close(fd);
        }
        break;
      }
      case 2: {
        std::uint32_t offset = in.u24() % kMaxLength;
        std::uint32_t count = std::min(in.u16(), kMaxLength - offset);
        std::string fill(count, static_cast<char>(in.byte()));
        int fd = ::open(path.c_str(), O_WRONLY);
        if (fd >= 0) {
          (void)!::pwrite(fd, fill.data(), fill.size(), offset);
          ::close(fd);
        }
        break;
      }
      case 3: {
        std::error_code ignored;
        fs::remove_all(path, ignored);
        break;
      }
      case 4: {
        std::error_code ignored;
        fs::remove_all(path, ignored);
        fs::create_directory(path, ignored);
        break;
      }
      case 5: {
        std::string name = in.bytes(in.byte());
        if (names.size() < sample().names.size() + 2) names.push_back(name);
        break;
      }
    }
  }
}

void read_all(bbsdata::RecordFile& file) {
  bbsdata::FileResult<std::int32_t> records = file.record_count();
  if (!records.ok()) fuzzing::fail("the length of an open file could not be had");
  std::int32_t count = records.value;
  if (count < 0) fuzzing::fail("negative record count");
  for (std::int32_t n = 1; n <= std::min(count, kMostRecordsRead); ++n)
    if (!file.read_record(n).found) fuzzing::fail("a counted record could not be read");
  for (std::int32_t n : {0, -1, count + 1, INT32_MAX})
    if (file.read_record(n).found) fuzzing::fail("an absent record was read");
}

void exercise(run::RunContext& run, std::vector<std::string>& names) {
  bbsdata::Board& board = run.board;
  if (!bbsdata::open_data_files(board).ok()) return;
  read_all(board.user_file);
  read_all(board.user_conference_file);
  read_all(board.user_index_file);
  read_all(board.alias_index_file);
  // A damaged board may refuse a file (a directory in its place): a
  // refusal, never an exit.
  if (bbsdata::open_conference_file(board).ok()) read_all(board.conference_file);
  if (bbsdata::open_whoson_file(board).ok()) read_all(board.whoson_file);
  if (board.user_file.read_record(1).found && !message::fill_template_values({run.setup, board, board.user_file.bytes(), board.system_file.bytes()}).ok())
    fuzzing::fail("the template values could not be filled");
  for (const std::string& name : names) {
    std::int32_t slot = bbsdata::probe_index(board.alias_index_file, name).value;
    if (slot < 0 || slot > bbsdata::index_entry::kSlotCount) fuzzing::fail("slot out of range");
    std::int32_t user = bbsdata::find_user_number(board, name).value;
    if (user != bbsdata::kUserNotFound && (user < 0 || user > 0xFFFE)) fuzzing::fail("user number out of range");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Template& t = sample();
  std::string board = fuzzing::setup() + "/board";
  std::error_code ignored;
  fs::remove_all(board, ignored);
  fs::create_directories(board + "/MWORK");
  for (const StoredFile& file : t.files) write_back(board, file);

  std::vector<std::string> names = t.names;
  Input in(data, size);
  damage(board, in, names);

  run::Program program;  // its board's files close when it goes
  program.context.board.directory = board;
  // Nothing below the run ends the process: a damaged board is a refusal
  // or a read, never an exit.
  exercise(program.context, names);
  return 0;
}
