/*
 * Converts line ends between DOS and memory form, for whole strings and for files read in chunks.
 * Both opens of the reader close the former file and share one check of result and size; get_line
 * then takes bytes from next, which refills the buffer from a kept file offset. Appending encodes
 * the whole text before the file is touched.
 */
#include "platform/dos_text.h"

#include <cerrno>
#include <utility>

#include "platform/host_file.h"

namespace platform {

std::string decode_dos_text(const std::string& bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    char c = bytes[i];
    if (c == kCtrlZ) break;
    // In CR CR LF the first CR stays, as no LF follows it directly.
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

bool DosTextReader::open(const std::string& path, std::int64_t max_size) {
  close();
  return take_opened(HostFile::open_read_only(path), max_size);
}

bool DosTextReader::open_for_update(const std::string& path, std::int64_t max_size) {
  close();
  return take_opened(HostFile::open(path, false), max_size);
}

HostFile DosTextReader::take_file() {
  // Moved out first, so that close resets the reader without closing the file handed over.
  HostFile file = std::move(file_);
  close();
  return file;
}

bool DosTextReader::take_opened(OpenedFile opened, std::int64_t max_size) {
  if (!opened.ok()) {
    errno = opened.error_number;
    return false;
  }
  if (max_size >= 0 && opened.size > max_size) {
    errno = EFBIG;
    return false;
  }
  file_ = std::move(opened.file);
  size_ = opened.size;
  return true;
}

int DosTextReader::next(bool peek) {
  if (at_ == buffer_.size()) {
    if (size_ >= 0 && read_to_ >= size_) return -1;
    char chunk[4096];
    std::size_t wanted = sizeof chunk;
    // Keeps the read within the length seen at open: of 5000 bytes the second chunk asks for 904.
    if (size_ >= 0 && size_ - read_to_ < static_cast<std::int64_t>(wanted))
      wanted = static_cast<std::size_t>(size_ - read_to_);
    // One read a chunk: a short one is no end yet, an empty one is.
    long got = file_.read_some_at(chunk, wanted, read_to_);
    if (got <= 0) return -1;
    read_to_ += got;
    buffer_.assign(chunk, static_cast<std::size_t>(got));
    at_ = 0;
  }
  // Unsigned, so that byte FF comes back as 255 and not as the -1 of the end.
  auto c = static_cast<unsigned char>(buffer_[at_]);
  if (!peek) ++at_;
  return c;
}

bool DosTextReader::get_line(std::string& line, std::size_t max_chars) {
  line.clear();
  if (!file_.is_open() || ended_ || max_chars == 0) return false;
  while (line.size() < max_chars) {
    int c = next();
    if (c < 0) break;
    if (c == kCtrlZ) {
      ended_ = true;
      break;
    }
    // The peek may refill the buffer, which is harmless as the CR is already taken; a pair split
    // between chunks is thus still joined. It counts as one character towards max_chars.
    if (c == '\r' && next(true) == '\n') c = next();
    line += static_cast<char>(c);
    if (c == '\n') break;
  }
  return !line.empty();
}

void DosTextReader::close() {
  file_.close();
  read_to_ = 0;
  size_ = -1;
  buffer_.clear();
  at_ = 0;
  ended_ = false;
}

AppendResult append_dos_text(const std::string& path, const std::string& text, bool create, int* error_number,
                             bool keep_open) {
  const std::string bytes = encode_dos_text(text);
  Appended appended = keep_open ? append_kept(path, bytes, create) : append_to_file(path, bytes, create);
  if (error_number != nullptr) *error_number = appended.error;
  if (!appended.opened) return AppendResult::not_opened;
  return appended.error == 0 ? AppendResult::written : AppendResult::not_written;
}

}  // namespace platform
