// Recordings cut short: a process killed while writing, a file that cannot
// grow (the file size limit; a full disk fails the same writes), and output
// names that lead to the movie being played. Each recording is read back by
// FFmpeg.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "avi_output.h"
#include "capture_test_kit.h"

namespace {

using capture_test::Bytes;
using capture_test::read_text;
using namespace test_support;

constexpr int kWidth = 160, kHeight = 120;
constexpr int kSoundBlock = 2940;  // 1/15 s of 22050 Hz mono 16-bit sound

Bytes test_frame(int frame) {
  Bytes bytes(static_cast<std::size_t>(kWidth * kHeight * 2));
  for (int i = 0; i < kWidth * kHeight; ++i) {
    const std::uint16_t pixel = static_cast<std::uint16_t>((i * 7 + frame * 131) & 0x7FFF);
    bytes[2 * i] = static_cast<std::uint8_t>(pixel);
    bytes[2 * i + 1] = static_cast<std::uint8_t>(pixel >> 8);
  }
  return bytes;
}

Bytes test_sound(int block) {
  Bytes sound(kSoundBlock);
  for (int i = 0; i < kSoundBlock; ++i) sound[i] = static_cast<std::uint8_t>((i * 37 + block * 11) >> 1);
  return sound;
}

Bytes all_sound(int blocks) {
  Bytes all;
  for (int b = 1; b <= blocks; ++b) {
    const Bytes part = test_sound(b);
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

void set_mono_16(morvix::TAviOutput& avi) {
  std::uint8_t f[16] = {1, 0, 1, 0};
  const std::uint32_t rate = 22050, bytes_per_second = 44100;
  const std::uint16_t align = 2, bits = 16;
  std::memcpy(f + 4, &rate, 4);
  std::memcpy(f + 8, &bytes_per_second, 4);
  std::memcpy(f + 12, &align, 2);
  std::memcpy(f + 14, &bits, 2);
  std::memcpy(avi.saved_wave_format.data(), f, 16);
  avi.sample_rate = 22050;
  avi.block_align = 2;
}

// Records `frames` frames of 160 x 120 with a block of sound after each, as
// the surface and sound capture would; stops at the first failing write.
void record(morvix::TAviOutput& avi, morvix::TCaptureCounters& counters, int frames) {
  morvix::TFrameHeader header;
  header.width = kWidth;
  header.height = kHeight;
  header.image_size = kWidth * kHeight * 2;
  header.file_size = header.image_size + 54;
  set_mono_16(avi);
  avi.write_video_frame(header, nullptr, header.image_size, false);
  for (int n = 1; n <= frames && avi.file_open(); ++n) {
    counters.frame_counter = n;
    if (n == 1) avi.write_video_frame(header, nullptr, header.image_size, true);
    const Bytes frame = test_frame(n);
    if (avi.write_video_frame(header, frame.data(), header.image_size, false) != 0) return;
    const Bytes sound = test_sound(n);
    if (avi.write_sound_block(sound.data(), kSoundBlock) != 0) return;
  }
}

// Runs `body` in a child process; returns its wait status.
int in_child(const std::function<void()>& body) {
  const pid_t pid = fork();
  if (pid == 0) {
    body();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

std::string probe(const std::string& path, const std::string& kind, const std::string& entries) {
  return run({"ffprobe", "-v", "error", "-select_streams", kind, "-show_entries", entries, "-of", "csv=p=0", path})
      .out;
}

int probed_frames(const std::string& path) { return std::atoi(probe(path, "v", "stream=nb_frames").c_str()); }

struct TKill {
  std::uint64_t riff_limit;
  int frames;  // written before the kill
};

// Killed after a given frame: whatever the writer had handed to the system
// stays, the rest is lost, as at a kill at any moment.
class KilledRecording : public ::testing::TestWithParam<TKill> {};

TEST_P(KilledRecording, KeepsBothStreamsAndEveryFrameUpToTheLastRefresh) {
  const TKill kill = GetParam();
  TempDir dir;
  const std::string final_path = dir.file("killed.avi");
  const int status = in_child([&] {
    morvix::TCaptureLog log;
    morvix::TCaptureCounters counters;
    morvix::TAviOutput avi(log, counters);
    avi.set_riff_limit(kill.riff_limit);
    if (avi.open_capture_file(final_path) != 0) _exit(3);
    record(avi, counters, kill.frames);
    ::kill(getpid(), SIGKILL);
  });
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  // The recording stays under its temporary name; its own name was never written.
  EXPECT_FALSE(file_exists(final_path));
  const std::string path = capture_test::recording_in_progress(final_path);
  ASSERT_NE(path, "");

  EXPECT_EQ(probe(path, "v", "stream=codec_name,width,height"), "rawvideo,160,120\n");
  EXPECT_EQ(probe(path, "a", "stream=codec_name,sample_rate,channels"), "pcm_s16le,22050,1\n");
  // The headers were refreshed at least once a second of media (15 frames).
  const int refreshed = probed_frames(path);
  EXPECT_GE(refreshed, kill.frames - 16);
  EXPECT_LE(refreshed, kill.frames);
  std::string error;
  const auto frames = decode_frames(path, "rgb555le", &error);
  EXPECT_EQ(error, "");
  ASSERT_GE(static_cast<int>(frames.size()), refreshed);
  ASSERT_LE(static_cast<int>(frames.size()), kill.frames);
  for (std::size_t i = 0; i < frames.size(); ++i)
    ASSERT_EQ(frames[i], capture_test::flip_rows(test_frame(static_cast<int>(i) + 1), kWidth * 2)) << "frame " << i + 1;
  const Bytes sound = decode_audio_s16(path);
  const Bytes written = all_sound(kill.frames);
  EXPECT_GE(sound.size() + kSoundBlock, static_cast<std::size_t>(refreshed) * kSoundBlock);
  ASSERT_LE(sound.size(), written.size());
  EXPECT_TRUE(std::equal(sound.begin(), sound.end(), written.begin()));
}

// 38400 bytes a frame: with the RIFF limit lowered to 1 MiB, a RIFF holds about
// 25 frames, so the later kills fall inside OpenDML's AVIX RIFFs.
INSTANTIATE_TEST_SUITE_P(Moments, KilledRecording,
                         ::testing::Values(TKill{morvix::kOpenDmlRiffLimit, 1}, TKill{morvix::kOpenDmlRiffLimit, 16},
                                           TKill{morvix::kOpenDmlRiffLimit, 40}, TKill{1 << 20, 20},
                                           TKill{1 << 20, 31}, TKill{1 << 20, 47}, TKill{1 << 20, 80}),
                         [](const auto& info) {
                           return "riff_limit_" + std::to_string(info.param.riff_limit) + "_after_" +
                                  std::to_string(info.param.frames) + "_frames";
                         });

// A WAVE file (bitmap mode's sound) killed after 3.3 seconds of sound: its
// sizes on disk cover at least the 3 seconds of the last refresh.
TEST(KilledRecording, WaveFileKeepsTheSoundUpToTheLastRefresh) {
  TempDir dir;
  const std::string final_path = dir.file("killed.wav");
  const int blocks = 50;
  const int status = in_child([&] {
    morvix::TCaptureLog log;
    morvix::TCaptureCounters counters;
    morvix::TAviOutput avi(log, counters);
    if (avi.open_capture_file(final_path) != 0) _exit(3);
    set_mono_16(avi);
    for (int b = 1; b <= blocks; ++b) {
      const Bytes sound = test_sound(b);
      avi.write_sound_block(sound.data(), kSoundBlock);
    }
    ::kill(getpid(), SIGKILL);
  });
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  EXPECT_FALSE(file_exists(final_path));
  const std::string path = capture_test::recording_in_progress(final_path);
  ASSERT_NE(path, "");
  EXPECT_EQ(probe(path, "a", "stream=codec_name,sample_rate,channels"), "pcm_s16le,22050,1\n");
  const Bytes sound = decode_audio_s16(path);
  const Bytes written = all_sound(blocks);
  EXPECT_GE(sound.size(), 3u * 44100);
  ASSERT_LE(sound.size(), written.size());
  EXPECT_TRUE(std::equal(sound.begin(), sound.end(), written.begin()));
}

struct TLimit {
  std::uint64_t riff_limit;
  rlim_t file_limit;  // bytes the file may grow to
  int frames_kept;    // where worked out by hand (chunks of 38408 and 2948 bytes from offset 12312), else 0
};

// The file reaches the process's file size limit (EFBIG, as a full disk gives
// ENOSPC): the failure is logged, the file is completed with the frames and
// sound that reached it, and the counters report what it holds.
class FileThatCannotGrow : public ::testing::TestWithParam<TLimit> {};

TEST_P(FileThatCannotGrow, IsCompletedWithWhatReachedTheDisk) {
  const TLimit limit = GetParam();
  TempDir dir;
  const std::string path = dir.file("full.avi");
  const std::string counts = dir.file("counts.txt");
  const int status = in_child([&] {
    morvix::TCaptureLog log;
    log.open(dir.file("log.txt"));
    morvix::TCaptureCounters counters;
    morvix::TAviOutput avi(log, counters);
    avi.set_riff_limit(limit.riff_limit);
    if (avi.open_capture_file(path) != 0) _exit(3);
    const rlimit fsize{limit.file_limit, RLIM_INFINITY};
    setrlimit(RLIMIT_FSIZE, &fsize);
    record(avi, counters, 200);
    const bool open_after = avi.file_open();
    avi.close_capture_file();
    const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
    setrlimit(RLIMIT_FSIZE, &unlimited);
    log.line(std::string(open_after ? "open" : "closed") + " " + std::to_string(counters.recording_stopped) + " " +
             std::to_string(counters.frames_recorded) + " " + std::to_string(counters.sound_recorded));
  });
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_LE(std::filesystem::file_size(path), limit.file_limit);

  const int frames_kept = probed_frames(path);
  ASSERT_GT(frames_kept, 0);
  if (limit.frames_kept != 0) {
    EXPECT_EQ(frames_kept, limit.frames_kept);
  }
  EXPECT_LT(frames_kept, 200);
  EXPECT_EQ(capture_test::decode_faults(path), "");
  const auto frames = decode_frames(path, "rgb555le");
  ASSERT_EQ(static_cast<int>(frames.size()), frames_kept);
  for (std::size_t i = 0; i < frames.size(); ++i)
    ASSERT_EQ(frames[i], capture_test::flip_rows(test_frame(static_cast<int>(i) + 1), kWidth * 2)) << "frame " << i + 1;
  const Bytes sound = decode_audio_s16(path);
  const Bytes written = all_sound(200);
  ASSERT_LE(sound.size(), written.size());
  EXPECT_TRUE(std::equal(sound.begin(), sound.end(), written.begin()));

  // The failing write's own line, then what the recording keeps; the file
  // was closed at once and the counters give what it holds.
  const std::string log = read_text(dir.file("log.txt"));
  EXPECT_NE(log.find(": Cannot write "), std::string::npos) << log;
  EXPECT_NE(log.find("Recording stopped, the output cannot be written (File too large): " + path + " keeps " +
                     std::to_string(frames_kept) + " frames and " + std::to_string(sound.size()) + " sound bytes\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("\nclosed 1 " + std::to_string(frames_kept) + " " + std::to_string(sound.size()) + "\n"),
            std::string::npos)
      << log;
}

INSTANTIATE_TEST_SUITE_P(Limits, FileThatCannotGrow,
                         ::testing::Values(TLimit{morvix::kOpenDmlRiffLimit, 300000, 7},
                                           TLimit{morvix::kOpenDmlRiffLimit, 1000007, 23},
                                           // Room behind frame 2 too small for the index: frame 2 is given up.
                                           TLimit{morvix::kOpenDmlRiffLimit, 12312 + 38408 + 2948 + 38408 + 20, 1},
                                           TLimit{1 << 20, 1500000, 0}, TLimit{1 << 20, 2600001, 0}),
                         [](const auto& info) {
                           return "riff_limit_" + std::to_string(info.param.riff_limit) + "_file_limit_" +
                                  std::to_string(info.param.file_limit);
                         });

TEST(FileThatCannotGrow, WaveFileKeepsTheSoundThatReachedTheDisk) {
  TempDir dir;
  const std::string path = dir.file("full.wav");
  const int status = in_child([&] {
    morvix::TCaptureLog log;
    log.open(dir.file("log.txt"));
    morvix::TCaptureCounters counters;
    morvix::TAviOutput avi(log, counters);
    if (avi.open_capture_file(path) != 0) _exit(3);
    set_mono_16(avi);
    const rlimit fsize{100001, RLIM_INFINITY};
    setrlimit(RLIMIT_FSIZE, &fsize);
    for (int b = 1; b <= 100 && avi.file_open(); ++b) {
      const Bytes sound = test_sound(b);
      avi.write_sound_block(sound.data(), kSoundBlock);
    }
    const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
    setrlimit(RLIMIT_FSIZE, &unlimited);
    log.line(std::to_string(counters.recording_stopped) + " " + std::to_string(counters.sound_recorded));
  });
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(capture_test::decode_faults(path), "");
  const Bytes sound = decode_audio_s16(path);
  const Bytes written = all_sound(100);
  // All but the last partial block's tail: the file ends at the limit.
  EXPECT_GT(sound.size(), 100001u - 44 - kSoundBlock);
  ASSERT_LE(sound.size(), written.size());
  EXPECT_TRUE(std::equal(sound.begin(), sound.end(), written.begin()));
  const std::string log = read_text(dir.file("log.txt"));
  EXPECT_NE(log.find("Recording stopped, the output cannot be written (File too large): 0 bitmaps and " + path +
                     " keep " + std::to_string(sound.size()) + " sound bytes\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("\n1 " + std::to_string(sound.size()) + "\n"), std::string::npos) << log;
}

// The output name leads to the movie: by its own name, a symbolic link, a hard
// link. The movie stays as it was and nothing is opened.
TEST(SameFileAsTheMovie, IsNeverRecordedOver) {
  TempDir dir;
  const std::string movie = dir.file("m.mve");
  const Bytes content = capture_test::mve_head(8341, true);
  write_file(movie, content);
  std::filesystem::create_symlink(movie, dir.file("link.avi"));
  std::filesystem::create_hard_link(movie, dir.file("hard.avi"));
  std::filesystem::create_symlink(movie, dir.file("sound.wav"));
  for (const std::string& name : {movie, dir.file("link.avi"), dir.file("hard.avi"), dir.file("sound.wav")}) {
    SCOPED_TRACE(name);
    morvix::TCaptureLog log;
    log.open(dir.file("log.txt"));
    morvix::TCaptureCounters counters;
    morvix::TAviOutput avi(log, counters);
    avi.keep_file(morvix::file_identity(movie));
    EXPECT_EQ(avi.open_capture_file(name), morvix::AVIERR_FILEOPEN);
    EXPECT_FALSE(avi.file_open());
    EXPECT_EQ(avi.error_message(), "Cannot create output file:\n" + name);
    log.close();
    EXPECT_EQ(read_text(dir.file("log.txt")),
              "Output file " + name + " is the movie being played: it is not recorded over\n");
    EXPECT_EQ(read_file(movie), content);
  }
  // Any other file is recorded as before.
  morvix::TCaptureLog log;
  morvix::TCaptureCounters counters;
  morvix::TAviOutput avi(log, counters);
  avi.keep_file(morvix::file_identity(movie));
  EXPECT_EQ(avi.open_capture_file(dir.file("other.avi")), 0);
  EXPECT_TRUE(avi.file_open());
}

}  // namespace
