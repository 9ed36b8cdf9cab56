// The least a locked read of a record file can cost beyond reading its
// bytes: one exclusive lock and one unlock of each record, as the BBS
// takes them, and nothing read; with --read, each record is read under its
// lock as well (the floor of a scan that reads every record).
//
//   lock_floor [--read] RECORD_SIZE FILE [RECORD_SIZE FILE ...]
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

bool set_lock(int fd, short type, off_t start, off_t length) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = length;
  return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool read_records = argc > 1 && std::string(argv[1]) == "--read";
  if (read_records) {
    --argc;
    ++argv;
  }
  if (argc < 3 || argc % 2 != 1) {
    std::fprintf(stderr, "usage: lock_floor [--read] RECORD_SIZE FILE [RECORD_SIZE FILE ...]\n");
    return 2;
  }
  std::vector<char> buffer;
  long records = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const off_t size = std::atol(argv[i]);
    int fd = open(argv[i + 1], O_RDWR);
    struct stat st {};
    if (size <= 0 || fd < 0 || fstat(fd, &st) != 0) {
      std::perror(argv[i + 1]);
      return 1;
    }
    buffer.resize(static_cast<std::size_t>(size));
    for (off_t at = 0; at + size <= st.st_size; at += size, ++records) {
      if (!set_lock(fd, F_WRLCK, at, size) ||
          (read_records && pread(fd, buffer.data(), buffer.size(), at) != static_cast<ssize_t>(size)) ||
          !set_lock(fd, F_UNLCK, at, size)) {
        std::perror(argv[i + 1]);
        return 1;
      }
    }
    close(fd);
  }
  std::printf("%ld\n", records);
  return 0;
}
