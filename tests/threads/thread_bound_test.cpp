// -threads N bounds the whole process: a real quarvel converting an H.264
// movie (whose decoder would start threads of its own) never runs more than
// N + 1 threads, its main thread included, counted in /proc while it runs.
#include <gtest/gtest.h>

#include <spawn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

extern char** environ;

namespace {

// The most threads the process had at once while it ran, sampled until it ends.
int most_threads_of(const std::vector<std::string>& argv, int& exit_status) {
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
  if (spawned != 0) return -1;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  int most = 0;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    std::error_code failure;
    int count = 0;
    for (std::filesystem::directory_iterator it(tasks, failure), end; !failure && it != end; it.increment(failure))
      ++count;
    most = std::max(most, count);
    std::this_thread::sleep_for(std::chrono::microseconds(300));
  }
  exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return most;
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
    const int most = most_threads_of(argv, status);
    SCOPED_TRACE(c.options.back());
    ASSERT_EQ(status, 0);
    EXPECT_LE(most, c.threads + 1);
    // The count saw the run's threads, not an empty process.
    if (c.threads > 1) {
      EXPECT_GE(most, 2);
    }
  }
}

}  // namespace
