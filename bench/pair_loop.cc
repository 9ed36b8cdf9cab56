// Two commands run in turn, A B A B ..., each started with posix_spawn and
// timed from its start to its exit, so that the ratio of their times is
// taken pair by pair on a machine whose speed may drift.
//
//   pair_loop ROUNDS DIR A... -- B...
//
// Both run in DIR with standard output and error to /dev/null. Prints the
// median wall milliseconds of A and of B and the median of the pairwise
// ratios A/B. (Peak memory is not taken here: a spawned child's count
// starts before its exec.)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

double now_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// One run: its wall milliseconds.
double run_once(std::vector<char*>& argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  double start = now_ms();
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    std::perror(argv[0]);
    std::exit(1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  double spent = now_ms() - start;
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s ended with status %d\n", argv[0], WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    std::exit(1);
  }
  return spent;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: pair_loop ROUNDS DIR A... -- B...\n");
    return 2;
  }
  const int rounds = std::atoi(argv[1]);
  if (chdir(argv[2]) != 0) {
    std::perror(argv[2]);
    return 1;
  }
  std::vector<char*> a, b;
  bool second = false;
  for (int i = 3; i < argc; ++i) {
    if (std::string(argv[i]) == "--" && !second) {
      second = true;
      continue;
    }
    (second ? b : a).push_back(argv[i]);
  }
  if (a.empty() || b.empty() || rounds < 1) return 2;
  a.push_back(nullptr);
  b.push_back(nullptr);
  std::vector<double> times_a, times_b, ratios;
  for (int round = 0; round < rounds; ++round) {
    double ta = run_once(a);
    double tb = run_once(b);
    times_a.push_back(ta);
    times_b.push_back(tb);
    ratios.push_back(ta / tb);
  }
  std::printf("%.3f %.3f %.3f\n", median(times_a), median(times_b), median(ratios));
  return 0;
}
