// The least a locked read of a record file can cost beyond reading its
// bytes: one exclusive lock and one unlock of each record, as the BBS
// takes them, and nothing read.
//
//   lock_floor RECORD_SIZE FILE [RECORD_SIZE FILE ...]
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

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
  if (argc < 3 || argc % 2 != 1) {
    std::fprintf(stderr, "usage: lock_floor RECORD_SIZE FILE [RECORD_SIZE FILE ...]\n");
    return 2;
  }
  long records = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const off_t size = std::atol(argv[i]);
    int fd = open(argv[i + 1], O_RDWR);
    struct stat st {};
    if (size <= 0 || fd < 0 || fstat(fd, &st) != 0) {
      std::perror(argv[i + 1]);
      return 1;
    }
    for (off_t at = 0; at + size <= st.st_size; at += size, ++records) {
      if (!set_lock(fd, F_WRLCK, at, size) || !set_lock(fd, F_UNLCK, at, size)) {
        std::perror(argv[i + 1]);
        return 1;
      }
    }
    close(fd);
  }
  std::printf("%ld\n", records);
  return 0;
}
