#include "platform/dos_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/exit.h"
#include "platform/host_file.h"
#include "platform/host_path.h"
#include "platform/os_calls.h"

namespace platform {
namespace {


}  // namespace

std::string decode_dos_text(const std::string& bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    char c = bytes[i];
    if (c == kCtrlZ) break;
    if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;  // the LF follows
    text += c;
  }
  return text;
}

std::string encode_dos_text(const std::string& text) {
  std::string bytes;
  bytes.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') bytes += '\r';
    bytes += c;
  }
  return bytes;
}

DosTextReader::~DosTextReader() { close(); }

bool DosTextReader::open(const std::string& path) {
  close();
  // Spelled as the host spells it, the file opens with this one call.
  int fd = open_path(path, O_RDONLY);
  if (fd < 0) return false;
  fd_ = fd;
  ended_ = false;
  return true;
}

int DosTextReader::next(bool peek) {
  if (at_ == buffer_.size()) {
    char chunk[4096];
    ssize_t got;
    do {
      got = os().read(fd_, chunk, sizeof chunk);
    } while (got < 0 && errno == EINTR && !interrupt_requested());
    if (got <= 0) return -1;
    buffer_.assign(chunk, static_cast<std::size_t>(got));
    at_ = 0;
  }
  auto c = static_cast<unsigned char>(buffer_[at_]);
  if (!peek) ++at_;
  return c;
}

bool DosTextReader::get_line(std::string& line, std::size_t max_chars) {
  line.clear();
  if (fd_ < 0 || ended_ || max_chars == 0) return false;
  while (line.size() < max_chars) {
    int c = next();
    if (c < 0) break;
    if (c == kCtrlZ) {
      ended_ = true;
      break;
    }
    if (c == '\r' && next(true) == '\n') c = next();
    line += static_cast<char>(c);
    if (c == '\n') break;
  }
  return !line.empty();
}

void DosTextReader::close() {
  if (fd_ >= 0) {
    os().close(fd_);
    fd_ = -1;
  }
  buffer_.clear();
  at_ = 0;
  ended_ = false;
}

AppendResult append_dos_text(const std::string& path, const std::string& text, bool create, int* error_number) {
  int flags = O_WRONLY | O_APPEND | (create ? O_CREAT : 0);
  int fd = open_path(path, flags);
  if (fd < 0) {
    if (error_number != nullptr) *error_number = errno;
    return AppendResult::not_opened;
  }
  std::string bytes = encode_dos_text(text);
  // Normally one write; the rest only after a short one.
  int failure = write_fully(fd, bytes.data(), bytes.size(), false);
  if (os().close(fd) != 0 && errno != EINTR && failure == 0) failure = errno;
  if (error_number != nullptr) *error_number = failure;
  return failure == 0 ? AppendResult::written : AppendResult::not_written;
}

bool write_dos_text(const std::string& path, const std::string& text) {
  return write_whole_file(path, encode_dos_text(text));
}

}  // namespace platform
