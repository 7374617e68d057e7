// What quarvel does with the files it is given: it never writes over what it
// reads, refuses names that are no files, leaves an older movie as it was when
// a run fails, and ends at once on a second break without leaving anything.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include "test_support.h"

using namespace test_support;

namespace {

// Comes back once the run has ended. Tests that must send signals or run several at once use
// TRunningQuarvel instead.
CommandResult quarvel(const std::vector<std::string>& arguments, const std::string& cwd) {
  std::vector<std::string> argv = {QUARVEL_BIN};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return run(argv, cwd);
}

// A process started for a test as a shell starts one, in the folder cwd: its
// standard input and output the descriptors given (every other descriptor of
// the test is opened close-on-exec, so that no process holds a pipe's other
// end) or its output a file, the signals the test process may have set aside
// at their defaults, an optional file-size limit, in process group group (0:
// a group of its own, led by it).
class TProcess {
 public:
  struct TSetup {
    std::string cwd;
    int input = -1;   // -1: /dev/null
    int output = -1;  // -1: output_file, or /dev/null
    pid_t group = 0;
    rlim_t file_size_limit = RLIM_INFINITY;
    std::string output_file{};
  };
  TProcess(std::vector<std::string> argv, const TSetup& setup) {
    std::vector<char*> raw;
    for (std::string& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    pid_ = fork();
    if (pid_ == 0) {
      // Only async-signal-safe calls between fork and exec.
      setpgid(0, setup.group);
      for (const int number : {SIGPIPE, SIGINT, SIGXFSZ}) std::signal(number, SIG_DFL);
      const rlimit limit{setup.file_size_limit, setup.file_size_limit};
      if (setup.file_size_limit != RLIM_INFINITY) setrlimit(RLIMIT_FSIZE, &limit);
      if (chdir(setup.cwd.c_str()) != 0) _exit(126);
      int output = setup.output >= 0 ? setup.output : null;
      if (setup.output < 0 && !setup.output_file.empty())
        output = open(setup.output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(setup.input >= 0 ? setup.input : null, STDIN_FILENO);
      dup2(output, STDOUT_FILENO);
      execvp(raw[0], raw.data());
      _exit(127);
    }
    close(null);
    EXPECT_GT(pid_, 0);
    // Set on both sides, so the group stands before either goes on.
    if (pid_ > 0) setpgid(pid_, setup.group);
  }
  ~TProcess() {
    if (pid_ > 0 && !waited_) {
      kill(pid_, SIGKILL);
      wait();
    }
  }
  pid_t pid() const { return pid_; }
  void signal(int number) { kill(pid_, number); }
  // The exit status; 128 + the signal that ended it.
  int wait() {
    if (!waited_) collect(0);
    return status_;
  }
  // True once the process has ended (its status then kept for wait()).
  bool ended() { return waited_ || collect(WNOHANG); }

 private:
  bool collect(int options) {
    int status = 0;
    if (waitpid(pid_, &status, options) != pid_) return false;
    waited_ = true;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
  }

  pid_t pid_ = -1;
  bool waited_ = false;
  int status_ = -1;
};

// A quarvel process running beside the test, its standard output in a file.
class TRunningQuarvel {
 public:
  TRunningQuarvel(const std::vector<std::string>& arguments, const std::string& cwd, const std::string& output)
      : output_(output), process_(quarvel_argv(arguments), {.cwd = cwd, .output_file = output}) {}
  // Waits until the output holds text (false after a minute, or when the
  // process ended first).
  bool wait_for(const std::string& text) {
    for (int i = 0; i < 6000; ++i) {
      if (said().find(text) != std::string::npos) return true;
      if (process_.ended()) return said().find(text) != std::string::npos;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  void signal(int number) { process_.signal(number); }
  int wait() { return process_.wait(); }
  std::string said() const {
    if (!file_exists(output_)) return {};
    const Bytes bytes = read_file(output_);
    return std::string(bytes.begin(), bytes.end());
  }

 private:
  static std::vector<std::string> quarvel_argv(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {QUARVEL_BIN};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
  }

  std::string output_;
  TProcess process_;
};

// One second at 10 frames a second gives frames 0 to 9, the numbers StartPastTheLastFrameIsSaid
// expects. A failure is recorded with EXPECT because ASSERT cannot be used in a function that
// returns a value.
std::string small_movie(const TempDir& dir, const std::string& name = "clip.avi") {
  const std::string path = dir.file(name);
  EXPECT_TRUE(make_movie(path, {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-f", "lavfi", "-i",
                                "sine=frequency=440:sample_rate=22050:duration=1", "-c:v", "rawvideo", "-pix_fmt",
                                "bgr24", "-c:a", "pcm_s16le", "-f", "avi"}));
  return path;
}

// A movie whose passes take many seconds: time for signals to arrive.
std::string long_movie(const TempDir& dir) {
  // 40 seconds at 25 frames a second make 1000 frames, the bound
  // BreakInPass2LeavesACompleteMovieUnderItsName uses to tell a movie that was cut short.
  const std::string path = dir.file("long.avi");
  EXPECT_TRUE(make_movie(path, {"-f", "lavfi", "-i", "testsrc=size=640x480:rate=25:duration=40", "-c:v", "mpeg4",
                                "-q:v", "31"}));
  return path;
}

std::string text_of(const std::string& path) {
  const Bytes bytes = read_file(path);
  return std::string(bytes.begin(), bytes.end());
}

// Polls for text in the file path while process runs (false after a minute).
bool file_says(const std::string& path, const std::string& text) {
  for (int i = 0; i < 6000; ++i) {
    if (file_exists(path) && text_of(path).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A complete movie: FFmpeg decodes frames from it without a word.
void expect_complete_movie(const std::string& path, int frames_at_least, int frames_below) {
  const VideoInfo info = probe_video(path);
  EXPECT_GE(info.frames, frames_at_least) << path;
  EXPECT_LT(info.frames, frames_below) << path;
  EXPECT_EQ(decode_warnings(path), "") << path;
}

}  // namespace

TEST(ConversionFiles, OutputsNeverGoOverWhatTheRunReads) {
  struct TCase {
    const char* name;
    std::vector<std::string> arguments;
    const char* error;
  };
  // The clash comes about in several ways: the same name, a symbolic link, a hard link, and names
  // the program derives itself. "movie.mve" alone derives its own name as output, and "x.pal" as
  // output is also the palette name of pass 1.
  const TCase cases[] = {
      {"output_is_input", {"clip.avi", "clip.avi"},
       "Error: The output `clip.avi' is the same file as the input movie `clip.avi'"},
      {"output_links_to_input", {"clip.avi", "link.mve"},
       "Error: The output `link.mve' is the same file as the input movie `clip.avi'"},
      {"output_hard_link_of_input", {"clip.avi", "hard.mve"},
       "Error: The output `hard.mve' is the same file as the input movie `clip.avi'"},
      {"derived_output_is_input", {"movie.mve"},
       "Error: The output `movie.mve' is the same file as the input movie `movie.mve'"},
      {"output_is_palette", {"clip.avi", "user.pal", "-p", "user.pal"},
       "Error: The output `user.pal' is the same file as the palette `user.pal'"},
      {"output_is_pass1_palette", {"clip.avi", "x.pal"},
       "Error: The output `x.pal' is the same file as the palette file of pass 1 `x.pal'"},
      {"output_is_sound", {"clip.avi", "sound.avi", "-w", "sound.avi"},
       "Error: The output `sound.avi' is the same file as the sound file `sound.avi'"},
      {"pass1_palette_is_input", {"movie.pal", "out.mve"},
       "Error: The palette file of pass 1 `out.pal' is the same file as the input movie `movie.pal'"},
  };
  TempDir dir;
  small_movie(dir);
  small_movie(dir, "sound.avi");
  std::filesystem::copy_file(dir.file("clip.avi"), dir.file("movie.mve"));
  std::filesystem::copy_file(dir.file("clip.avi"), dir.file("movie.pal"));
  std::filesystem::create_symlink("clip.avi", dir.file("link.mve"));
  std::filesystem::create_hard_link(dir.file("clip.avi"), dir.file("hard.mve"));
  // With out.mve as output the palette of pass 1 is out.pal, and this link leads it to movie.pal,
  // the input of the last case.
  std::filesystem::create_symlink("movie.pal", dir.file("out.pal"));
  // Makes a real palette for the user.pal case from a short run; the movie it leaves is removed
  // below.
  ASSERT_EQ(quarvel({"clip.avi", "first.mve", "-len", "1"}, dir.path()).exit_status, 0);
  std::filesystem::rename(dir.file("first.pal"), dir.file("user.pal"));
  std::filesystem::remove(dir.file("first.mve"));
  // Taken after the whole setup, so the comparison in the loop shows a file added or lost by any
  // case. The cases share this folder and need it unchanged from one to the next.
  const std::vector<std::string> before = folder_entries(dir.path());
  const Bytes movie = read_file(dir.file("clip.avi"));
  const Bytes palette = read_file(dir.file("user.pal"));
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = quarvel(c.arguments, dir.path());
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_NE(r.out.find(std::string(c.error) + "\n"), std::string::npos) << r.out;
    // The refusal has to come before the first pass starts, not after minutes of work.
    EXPECT_EQ(r.out.find("Pass 1"), std::string::npos) << r.out;
    EXPECT_EQ(folder_entries(dir.path()), before);
    EXPECT_TRUE(read_file(dir.file("clip.avi")) == movie);
    EXPECT_TRUE(read_file(dir.file("movie.mve")) == movie);
    EXPECT_TRUE(read_file(dir.file("user.pal")) == palette);
  }
}

TEST(ConversionFiles, InputsMustBeRegularFilesThatCanBeLookedAt) {
  TempDir dir;
  small_movie(dir);
  // Opening a FIFO for reading normally blocks until something writes to it. Nothing does here, so
  // a run that opened it that way would hang instead of giving the error.
  ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0600), 0);
  std::filesystem::create_directory(dir.file("folder"));
  // Longer than Linux allows for a name (255 bytes) or a path (4096), so the lookup fails with an
  // error other than a missing file.
  const std::string long_name(5000, 'a');
  test_support::write_file(dir.file("notes.txt"), Bytes{'h', 'i', '\n'});
  struct TCase {
    std::vector<std::string> arguments;
    std::string error;
  };
  // "clip.avi/x.avi" uses a regular file as a folder; that is reported as a missing movie, while a
  // name that is too long gets the system's own message.
  const TCase cases[] = {
      {{"pipe"}, "Error: Input movie is not a regular file: `pipe'"},
      {{"folder"}, "Error: Input movie is not a regular file: `folder'"},
      {{"clip.avi", "-p", "pipe"}, "Error: Input palette is not a regular file: `pipe'"},
      {{"clip.avi", "-w", "pipe"}, "Error: Input sound file is not a regular file: `pipe'"},
      {{long_name + ".avi"}, "Error: Cannot open `" + long_name + ".avi': File name too long"},
      {{"clip.avi", "-p", long_name}, "Error: Cannot open `" + long_name + "': File name too long"},
      {{"clip.avi/x.avi"}, "Error: Input movie doesn't exist: `clip.avi/x.avi'"},
      {{"clip.avi", "-w", "missing.wav"}, "Error: Input sound file doesn't exist: `missing.wav'"},
      {{"clip.avi", "-w", "notes.txt"}, "Error: The sound file `notes.txt' holds no sound that can be used."},
  };
  for (const TCase& c : cases) {
    // Cut to 80 characters, since two of the messages hold a name of 5000.
    SCOPED_TRACE(c.error.substr(0, 80));
    const auto r = quarvel(c.arguments, dir.path());
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_NE(r.out.find(c.error + "\n"), std::string::npos) << r.out.substr(0, 400);
    // clip.mve is the name derived from clip.avi when no output is given, so a refused run must
    // not have created it.
    EXPECT_FALSE(file_exists(dir.file("clip.mve")));
  }
  // A sound file the run does not read is not looked at.
  EXPECT_EQ(quarvel({"clip.avi", "-ns", "-w", "missing.wav", "-len", "1"}, dir.path()).exit_status, 0);
}

TEST(ConversionFiles, UnreadableFolderIsAnError) {
  // Root passes permission checks, so the run would find the movie and the expected error would
  // not come.
  if (geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  TempDir dir;
  small_movie(dir);
  std::filesystem::create_directory(dir.file("closed"));
  std::filesystem::copy_file(dir.file("clip.avi"), dir.file("closed/clip.avi"));
  chmod(dir.file("closed").c_str(), 0);
  const auto r = quarvel({"closed/clip.avi"}, dir.path());
  // Restored before the checks, so the folder can be emptied again when the test's directory is
  // cleaned up, whatever the checks say.
  chmod(dir.file("closed").c_str(), 0755);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.out.find("Error: Cannot open `closed/clip.avi': Permission denied\n"), std::string::npos) << r.out;
}

TEST(ConversionFiles, FailedRunLeavesTheOlderMovieAsItWas) {
  TempDir dir;
  small_movie(dir);
  ASSERT_EQ(quarvel({"clip.avi", "out.mve"}, dir.path()).exit_status, 0);
  const Bytes good = read_file(dir.file("out.mve"));
  // The same movie cut short: pass 2 (with the palette, no pass 1) fails on
  // the first frame that is gone.
  const Bytes whole = read_file(dir.file("clip.avi"));
  write_file(dir.file("cut.avi"), Bytes(whole.begin(), whole.begin() + static_cast<long>(whole.size() * 2 / 3)));
  // out.pal comes from the good run above, and the output names that run's movie, so this run has
  // something to spoil.
  const auto r = quarvel({"cut.avi", "out.mve", "-p", "out.pal"}, dir.path());
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.out.find("Error: Cannot decompress data\n"), std::string::npos) << r.out;
  EXPECT_TRUE(read_file(dir.file("out.mve")) == good);
  // The exact list also shows that the failed run left no partial file under another name.
  EXPECT_EQ(folder_entries(dir.path()), (std::vector<std::string>{"clip.avi", "cut.avi", "out.mve", "out.pal"}));
}

TEST(ConversionFiles, ConcurrentRunsEachLeaveAWholeMovie) {
  TempDir dir;
  small_movie(dir);
  ASSERT_EQ(quarvel({"clip.avi", "alone.mve"}, dir.path()).exit_status, 0);
  // Held by pointer because the destructor kills its process: a copy made while the vector grows
  // would end the run when the old element is destroyed.
  std::vector<std::unique_ptr<TRunningQuarvel>> runs;
  for (int i = 0; i < 8; ++i)
    runs.push_back(std::make_unique<TRunningQuarvel>(
        std::vector<std::string>{dir.file("clip.avi"), dir.file("same.mve")}, dir.path(),
        dir.file("log" + std::to_string(i))));
  // All runs must have ended before the files are compared, as each of them writes the same two
  // names.
  for (auto& run : runs) EXPECT_EQ(run->wait(), 0) << run->said();
  // A run on its own gives the expected bytes, so a mixture of several writers would show as a
  // difference.
  EXPECT_TRUE(read_file(dir.file("same.mve")) == read_file(dir.file("alone.mve")));
  EXPECT_TRUE(read_file(dir.file("same.pal")) == read_file(dir.file("alone.pal")));
  for (const std::string& name : folder_entries(dir.path())) EXPECT_NE(name[0], '.') << name;
}

TEST(ConversionFiles, SecondBreakEndsAtOnceInPass1) {
  TempDir dir;
  const std::string movie = long_movie(dir);
  TRunningQuarvel run({movie, dir.file("long.mve")}, dir.path(), dir.file("said.txt"));
  ASSERT_TRUE(run.wait_for("Pass 1. Color reduction.")) << run.said();
  run.signal(SIGINT);
  // The second signal waits for the answer to the first, so that it arrives as a second break and
  // not together with the first.
  ASSERT_TRUE(run.wait_for("Break signalled. Terminating.")) << run.said();
  run.signal(SIGTERM);
  // SIGTERM's default action would give 128 + 15 = 143, so 130 shows that the program dealt with
  // the second break itself.
  EXPECT_EQ(run.wait(), 130);
  EXPECT_EQ(run.said().find("Palette saved"), std::string::npos) << run.said();
  // Nothing half-written stays behind, under any name.
  EXPECT_EQ(folder_entries(dir.path()), (std::vector<std::string>{"long.avi", "said.txt"}));
}

TEST(ConversionFiles, BreakInPass2LeavesACompleteMovieUnderItsName) {
  TempDir dir;
  const std::string movie = long_movie(dir);
  // A palette of the first frame spares the test a long pass 1.
  ASSERT_EQ(quarvel({movie, dir.file("first.mve"), "-len", "1"}, dir.path()).exit_status, 0);
  // The child does not change its folder, so the paths are full ones.
  TRunningQuarvel second({movie, dir.file("long.mve"), "-p", dir.file("first.pal")}, dir.path(),
                         dir.file("said2.txt"));
  ASSERT_TRUE(second.wait_for("Pass 2. Making MVE.")) << second.said();
  // A single break, this time by SIGHUP, whose default action would give 129 instead of the 130
  // expected below.
  second.signal(SIGHUP);
  EXPECT_EQ(second.wait(), 130) << second.said();
  const VideoInfo info = probe_video(dir.file("long.mve"));
  EXPECT_GE(info.frames, 1);
  // Fewer than the 1000 frames of the source prove that the break cut the movie short; at least
  // one frame must still be there.
  EXPECT_LT(info.frames, 1000);
  EXPECT_EQ(decode_warnings(dir.file("long.mve")), "");
  for (const std::string& name : folder_entries(dir.path())) EXPECT_NE(name[0], '.') << name;
}

TEST(ConversionFiles, StartPastTheLastFrameIsSaid) {
  TempDir dir;
  small_movie(dir);
  const auto r = quarvel({"clip.avi", "-start", "5000", "-old"}, dir.path());
  EXPECT_EQ(r.exit_status, 0);
  // The movie has 10 frames, so the last is 9. A start past it is a warning and not an error: the
  // status stays 0 and the range begins at 0 again.
  EXPECT_NE(r.out.find("\nWarning: The start frame 5000 lies past the last frame (9); the movie is converted from "
                       "frame 0.\nProcessing frames from 0 to 9\n"),
            std::string::npos)
      << r.out;
}

// Standard output a pipe whose reader is gone (ended before the run, or after
// the first bytes): what quarvel writes there is lost, the movie is not. The
// run goes on to the end, the movie takes its name over the older one, and
// the status says the movie is complete.
TEST(ConversionFiles, ConsoleReaderThatGoesAwayLosesNoMovie) {
  struct TCase {
    const char* name;
    std::vector<std::string> reader;
  };
  const TCase cases[] = {{"reader ended before the run", {"true"}}, {"head -c 10", {"head", "-c", "10"}}};
  TempDir dir;
  small_movie(dir);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir.file("out.mve"), Bytes{'o', 'l', 'd'});
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);  // only the ends given to a process stay open in it
    TProcess reader(c.reader, {.cwd = dir.path(), .input = ends[0]});
    close(ends[0]);
    // The first reader is gone before quarvel writes its first byte.
    if (c.reader.front() == "true") {
      EXPECT_EQ(reader.wait(), 0);
    }
    TProcess run({QUARVEL_BIN, "clip.avi", "out.mve"}, {.cwd = dir.path(), .output = ends[1], .group = reader.pid()});
    close(ends[1]);
    EXPECT_EQ(run.wait(), 0);
    EXPECT_EQ(reader.wait(), 0);
    expect_complete_movie(dir.file("out.mve"), 10, 11);
    EXPECT_EQ(folder_entries(dir.path()), (std::vector<std::string>{"clip.avi", "out.mve", "out.pal"}));
  }
}

// Ctrl+C in pass 2 of `quarvel ... | tee log.txt`: the break reaches the whole
// pipeline, tee ends at once, and quarvel's break text finds no reader. The
// break still ends the movie after the current frame, complete under its
// name, with the break's status.
TEST(ConversionFiles, BreakThatEndsTheConsoleReaderStillCompletesTheMovie) {
  TempDir dir;
  const std::string movie = long_movie(dir);
  // A palette of the first frame spares the test a long pass 1.
  ASSERT_EQ(quarvel({movie, dir.file("first.mve"), "-len", "1"}, dir.path()).exit_status, 0);
  write_file(dir.file("long.mve"), Bytes{'o', 'l', 'd'});
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);  // only the ends given to a process stay open in it
  // -hq, as slow a pass 2 as there is: the break comes long before its end.
  TProcess run({QUARVEL_BIN, movie, "long.mve", "-p", "first.pal", "-hq"}, {.cwd = dir.path(), .output = ends[1]});
  close(ends[1]);
  TProcess tee({"tee", "log.txt"}, {.cwd = dir.path(), .input = ends[0], .group = run.pid()});
  close(ends[0]);
  ASSERT_TRUE(file_says(dir.file("log.txt"), "Pass 2. Making MVE.")) << text_of(dir.file("log.txt"));
  kill(-run.pid(), SIGINT);
  EXPECT_EQ(tee.wait(), 128 + SIGINT);
  EXPECT_EQ(run.wait(), 130);
  expect_complete_movie(dir.file("long.mve"), 1, 1000);
  for (const std::string& name : folder_entries(dir.path())) EXPECT_NE(name[0], '.') << name;
}

// A file-size limit (ulimit -f) fails a write as a full disk does: the run
// ends with its Error line and status 1, removes its temporary files, and
// leaves the older movie and the older palette as they were, whether the
// limit stops the palette of pass 1 or the movie in pass 2 (when the new
// palette is already complete).
TEST(ConversionFiles, FileSizeLimitIsAWriteFailure) {
  struct TCase {
    rlim_t limit;
    const char* error;
  };
  const TCase cases[] = {
      {1000, "\nError: Could not write palette file `out.pal'\n"},
      {20000, "\nError: Cannot write `out.mve': File too large\n"},
  };
  TempDir dir;
  small_movie(dir);
  // The older movie and palette: of another picture, so that a palette of
  // this run put in their place would show.
  const std::string other = dir.file("other.avi");
  ASSERT_TRUE(make_movie(other, {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=10:duration=1", "-c:v", "rawvideo",
                                 "-pix_fmt", "bgr24"}));
  ASSERT_EQ(quarvel({"other.avi", "out.mve"}, dir.path()).exit_status, 0);
  ASSERT_EQ(quarvel({"clip.avi", "new.mve"}, dir.path()).exit_status, 0);
  ASSERT_FALSE(read_file(dir.file("new.pal")) == read_file(dir.file("out.pal")));
  ASSERT_GT(read_file(dir.file("new.mve")).size(), 20000u);
  const Bytes old_movie = read_file(dir.file("out.mve"));
  const Bytes old_palette = read_file(dir.file("out.pal"));
  const std::vector<std::string> before = folder_entries(dir.path());
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.limit);
    // The console goes to a pipe, which no file-size limit holds back.
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    TProcess run({QUARVEL_BIN, "clip.avi", "out.mve"}, {.cwd = dir.path(), .output = ends[1], .file_size_limit = c.limit});
    close(ends[1]);
    std::string console;
    char buffer[4096];
    for (ssize_t got; (got = read(ends[0], buffer, sizeof buffer)) > 0;) console.append(buffer, static_cast<std::size_t>(got));
    close(ends[0]);
    EXPECT_EQ(run.wait(), 1);
    EXPECT_NE(console.find(c.error), std::string::npos) << console;
    EXPECT_TRUE(read_file(dir.file("out.mve")) == old_movie);
    EXPECT_TRUE(read_file(dir.file("out.pal")) == old_palette);
    EXPECT_EQ(folder_entries(dir.path()), before);
  }
}
