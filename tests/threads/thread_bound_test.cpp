// -threads N bounds the whole process: a real quarvel converting an H.264
// movie (whose decoder would start threads of its own) never runs more than
// N + 1 threads, its main thread included, counted in /proc while it runs.
// And a break (SIGINT, SIGTERM, SIGHUP) is only ever taken by the main thread,
// which writes the console: every other thread has them blocked.
#include <gtest/gtest.h>

#include <spawn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

extern char** environ;

namespace {

// Whether a thread is ending: the kernel's PF_EXITING flag in its stat line
// (or the line gone).
bool is_ending(const std::filesystem::path& task) {
  std::ifstream stat(task / "stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const std::size_t after_name = line.rfind(')');
  if (after_name == std::string::npos) return true;
  std::istringstream fields(line.substr(after_name + 1));
  std::string state;
  long long ignored = 0;
  unsigned long long flags = 0;
  fields >> state >> ignored >> ignored >> ignored >> ignored >> ignored >> flags;
  constexpr unsigned long long pf_exiting = 0x4;
  return !fields || (flags & pf_exiting) != 0;
}

// Whether a thread of /proc has SIGINT, SIGTERM and SIGHUP blocked; nothing
// once it is ending (the mask of an ending thread reads as empty).
std::optional<bool> blocks_breaks(const std::filesystem::path& task) {
  std::ifstream status(task / "status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("SigBlk:", 0) != 0) continue;
    const unsigned long long blocked = std::strtoull(line.c_str() + 7, nullptr, 16);
    const unsigned long long breaks = 1ull << (SIGINT - 1) | 1ull << (SIGTERM - 1) | 1ull << (SIGHUP - 1);
    if ((blocked & breaks) == breaks) return true;
    if (is_ending(task)) return std::nullopt;
    return false;
  }
  return std::nullopt;
}

struct TThreadSample {
  int most = 0;              // the most threads the process had at once
  int taking_breaks = 0;     // threads besides the main one seen with a break not blocked
};

// The process's threads, sampled until it ends.
TThreadSample sample_threads_of(const std::vector<std::string>& argv, int& exit_status) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  TThreadSample sample;
  if (spawned != 0) {
    sample.most = -1;
    return sample;
  }
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  const std::string main_thread = std::to_string(pid);
  int status = 0;
  // A thread starts with its creator's signal mask: one look at each is enough.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    std::error_code failure;
    int count = 0;
    for (std::filesystem::directory_iterator it(tasks, failure), end; !failure && it != end; it.increment(failure)) {
      ++count;
      if (it->path().filename() != main_thread && blocks_breaks(it->path()) == false) ++sample.taking_breaks;
    }
    sample.most = std::max(sample.most, count);
    std::this_thread::sleep_for(std::chrono::microseconds(300));
  }
  exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return sample;
}

TEST(ThreadBound, NoMoreThanThreadsPlusOne) {
  test_support::TempDir dir;
  const std::string movie = dir.file("in.mp4");
  ASSERT_TRUE(test_support::make_movie(movie, {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=4",
                                               "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"}));
  struct Case {
    std::vector<std::string> options;
    int threads;
  };
  const Case cases[] = {{{"-threads", "1"}, 1}, {{"-threads", "3"}, 3}, {{"-threads", "5", "-dither"}, 5},
                        {{"-threads", "4", "-hq"}, 4},
                        {{"-threads", "3", "-hicolor"}, 3}, {{"-threads", "3", "-old"}, 3},
                        // The decoder has threads of its own here.
                        {{"-threads", "12"}, 12}};
  for (const Case& c : cases) {
    std::vector<std::string> argv{QUARVEL_BIN, movie, dir.file("out.mve")};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    int status = -1;
    const TThreadSample sample = sample_threads_of(argv, status);
    SCOPED_TRACE(c.options.back());
    ASSERT_EQ(status, 0);
    EXPECT_LE(sample.most, c.threads + 1);
    // The count saw the run's threads, not an empty process.
    if (c.threads > 1) {
      EXPECT_GE(sample.most, 2);
    }
    EXPECT_EQ(sample.taking_breaks, 0);
  }
}

}  // namespace
