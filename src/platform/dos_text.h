// DOS text files: on disk a line ends in CR LF and a Ctrl-Z byte ends the
// data; in memory a line ends in LF.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/host_file.h"

namespace platform {

// The byte that ends DOS text.
inline constexpr char kCtrlZ = 0x1A;

// Text-mode decoding of a whole byte string: CR LF becomes LF, data ends at
// the first Ctrl-Z. A lone CR is kept.
std::string decode_dos_text(const std::string& bytes);
// Text-mode encoding: every LF becomes CR LF.
std::string encode_dos_text(const std::string& text);

// Reads a DOS text file piece by piece, like a text-mode get-line: each
// piece holds at most max_chars characters and ends after a line feed when
// one comes first.
class DosTextReader {
 public:
  DosTextReader() = default;
  DosTextReader(const DosTextReader&) = delete;
  DosTextReader& operator=(const DosTextReader&) = delete;
  ~DosTextReader();
  // Opens a regular file as HostFile::open_read_only does (resolved first,
  // never blocking); false, errno set, when it cannot, and EFBIG when the
  // file is larger than max_size bytes (when that is not negative).
  bool open(const std::string& path, std::int64_t max_size = -1);
  // The same, the file opened for reading and writing as HostFile::open
  // opens it (nothing is created), for a caller that keeps the file once
  // it is read (take_file).
  bool open_for_update(const std::string& path, std::int64_t max_size = -1);
  // The open file, handed over; the reader is closed.
  HostFile take_file();
  bool is_open() const { return file_.is_open(); }
  // False at the end of the data (or on a read error) with nothing read.
  bool get_line(std::string& line, std::size_t max_chars);
  void close();

 private:
  // The next byte, read ahead in chunks (-1 at the end or on an error);
  // peek leaves it to be read again. The data ends at the length the open
  // saw, or at an empty read before it.
  int next(bool peek = false);
  bool take_opened(OpenedFile opened, std::int64_t max_size);
  HostFile file_;
  std::int64_t read_to_ = 0;  // the offset of the next chunk
  std::int64_t size_ = -1;    // the length the open saw
  std::string buffer_;
  std::size_t at_ = 0;
  bool ended_ = false;
};

// Appends text in text mode in one write, to a regular file only (opened as
// HostFile::open opens it). With create false, a missing file is not
// created (not_opened). The errno of a failure goes to error_number. With
// keep_open the file stays open for the next piece to the same path
// (append_kept), until close_kept_append.
enum class AppendResult { written, not_opened, not_written };
AppendResult append_dos_text(const std::string& path, const std::string& text, bool create,
                             int* error_number = nullptr, bool keep_open = false);

}  // namespace platform
