// tovel as a program and as a host: split frames, both ways of presenting,
// broken movies, the command line shared with the capture library, the host
// cells seen from a library loaded in front of it, and the two clocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "directx.h"
#include "player_test_util.h"
#include "screen.h"

namespace tovel {
// Test names show the presenting mode, not its byte.
void PrintTo(TPresentMode mode, std::ostream* os) { *os << (mode == TPresentMode::blt ? "blt" : "lock"); }
}  // namespace tovel

namespace {

using playertest::Bytes;

// Frames of a 320 x 16 movie: frame f fills block i with colour (f * 40 + i) % 256.
mvetest::TFrameBlocks solid_frame(int f, int blocks) {
  mvetest::TFrameBlocks b;
  for (int i = 0; i < blocks; ++i) b.add(0xE, {static_cast<std::uint8_t>((f * 40 + i) % 256)});
  return b;
}

mvetest::TMovie three_frames(bool split_second) {
  const int cols = 40, rows = 2, blocks = cols * rows;
  mvetest::TMovie m;
  m.chunk(2, {mvetest::op_video_mode(), mvetest::op_surface_alloc(cols, rows),
              mvetest::op_set_palette(0, 256, playertest::palette6(3))});
  for (int f = 0; f < 3; ++f) {
    mvetest::TFrameBlocks whole = solid_frame(f, blocks);
    std::vector<mvetest::TOp> head;
    if (f == 0) head.push_back(mvetest::op_set_delay(8333, 8));
    if (f == 1 && split_second) {
      // First piece: the first 30 blocks, the rest unchanged (code 1); no show_frame.
      mvetest::TFrameBlocks first, second;
      for (int i = 0; i < blocks; ++i) {
        const std::uint8_t colour = whole.data[i];
        if (i < 30) {
          first.add(0xE, {colour});
          second.add(0x1);
        } else {
          first.add(0x1);
          second.add(0xE, {colour});
        }
      }
      m.chunk(3, {mvetest::op_decoding_map(first.map()), mvetest::op_video_data(2, cols, rows, 1, first.data)});
      m.chunk(3, {mvetest::op_decoding_map(second.map()), mvetest::op_video_data(2, cols, rows, 0, second.data),
                  mvetest::op_show_frame()});
      continue;
    }
    head.push_back(mvetest::op_decoding_map(whole.map()));
    head.push_back(mvetest::op_video_data(f + 1, cols, rows, 1, whole.data));
    head.push_back(mvetest::op_show_frame(f == 0 ? 256 : 0));
    m.chunk(3, head);
  }
  m.closing();
  return m;
}

// A frame sent in two pieces shows once, as the whole frame would.  (FFmpeg
// makes a frame of each piece, so the player is the reference here.)
TEST(Tovel, SplitFrameShowsLikeTheWholeFrame) {
  test_support::TempDir dir;
  three_frames(true).save(dir.file("split.mve"));
  three_frames(false).save(dir.file("whole.mve"));
  const auto split = playertest::run_tovel(dir.file("split.mve"), dir.file("d1"));
  const auto whole = playertest::run_tovel(dir.file("whole.mve"), dir.file("d2"));
  ASSERT_EQ(split.run.exit_status, 0) << split.run.err;
  ASSERT_EQ(whole.run.exit_status, 0) << whole.run.err;
  ASSERT_EQ(split.frames.size(), 3u);
  EXPECT_TRUE(split.frames == whole.frames);
  EXPECT_EQ(split.frames[1][0], 40);
  EXPECT_EQ(split.frames[1][8 * 39], 40 + 39);
  // The whole-frame movie is what FFmpeg decodes too.
  const auto decoded = test_support::decode_frames(dir.file("whole.mve"), "pal8");
  ASSERT_EQ(decoded.size(), 3u);
  EXPECT_TRUE(Bytes(decoded[1].begin(), decoded[1].begin() + 320 * 16) == whole.frames[1]);
}

TEST(Tovel, BothWaysOfPresentingPlayTheSameMovie) {
  test_support::TempDir dir;
  playertest::TMovieRecipe recipe;
  recipe.codes = {0x0, 0x4, 0x7, 0xB, 0xE};
  recipe.sound = playertest::TSound::s16_stereo_dpcm;
  playertest::random_movie(recipe).save(dir.file("m.mve"));
  const auto blt = playertest::run_tovel(dir.file("m.mve"), dir.file("blt"), {"--present=blt"});
  const auto lock = playertest::run_tovel(dir.file("m.mve"), dir.file("lock"), {"--present=lock"});
  ASSERT_EQ(blt.run.exit_status, 0) << blt.run.err;
  ASSERT_EQ(lock.run.exit_status, 0) << lock.run.err;
  EXPECT_EQ(blt.frames.size(), static_cast<std::size_t>(recipe.frames));
  EXPECT_TRUE(blt.frames == lock.frames);
  EXPECT_TRUE(blt.audio == lock.audio);
  EXPECT_EQ(blt.info.at("sound_bytes"), static_cast<long long>(blt.audio.size()));
}

// The screen draws the movie centred on the 640 x 480 primary surface, in the
// pixel layout the surface reports (5-6-5 here), by either way.
class ScreenPresents : public ::testing::TestWithParam<tovel::TPresentMode> {};

TEST_P(ScreenPresents, CentredInTheReportedLayout) {
  directx_set_mode(DIRECTX_MODE_HEADLESS | DIRECTX_MODE_FAST_CLOCK);
  const int w = 320, h = 240;
  Bytes indices(static_cast<std::size_t>(w) * h);
  for (int i = 0; i < w * h; ++i) indices[i] = static_cast<std::uint8_t>(i % 7);
  Bytes palette(768, 0);
  const std::uint8_t colours[7][3] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}, {8, 4, 8}, {200, 100, 50}};
  for (int i = 0; i < 7; ++i)
    for (int k = 0; k < 3; ++k) palette[3 * i + k] = colours[i][k];
  tovel::TScreen screen;
  screen.open(GetParam());
  screen.set_movie_size(w, h);
  screen.show(indices.data(), palette.data());
  EXPECT_EQ(screen.failures(), 0);
  DDSURFACEDESC d{};
  d.dwSize = sizeof(d);
  ASSERT_EQ(screen.primary()->Lock(nullptr, &d, DDLOCK_WAIT, nullptr), DD_OK);
  ASSERT_EQ(d.dwWidth, 640u);
  ASSERT_EQ(d.dwHeight, 480u);
  auto pixel = [&](int x, int y) {
    const auto* row = static_cast<const std::uint8_t*>(d.lpSurface) + static_cast<std::ptrdiff_t>(y) * d.lPitch;
    return static_cast<unsigned>(row[2 * x] | row[2 * x + 1] << 8);
  };
  auto rgb565 = [&](int i) {
    return static_cast<unsigned>((colours[i][0] >> 3) << 11 | (colours[i][1] >> 2) << 5 | colours[i][2] >> 3);
  };
  for (int y = 0; y < h; y += 7)
    for (int x = 0; x < w; x += 5) ASSERT_EQ(pixel(160 + x, 120 + y), rgb565(indices[y * w + x])) << x << "," << y;
  EXPECT_EQ(pixel(160 + w - 1, 120 + h - 1), rgb565(indices[h * w - 1]));
  EXPECT_EQ(pixel(159, 120), 0u);  // outside the picture the screen stays black
  EXPECT_EQ(pixel(160, 119), 0u);
  EXPECT_EQ(pixel(480, 360), 0u);
  screen.primary()->Unlock(d.lpSurface);
}

INSTANTIATE_TEST_SUITE_P(Modes, ScreenPresents, ::testing::Values(tovel::TPresentMode::blt, tovel::TPresentMode::lock));

mvetest::TMovie small_movie(int frames, std::uint32_t tick_us, bool sound) {
  playertest::TMovieRecipe recipe;
  recipe.cols = 4;
  recipe.rows = 2;
  recipe.frames = frames;
  recipe.codes = {0xE, 0xF};
  recipe.sound = sound ? playertest::TSound::u8_mono : playertest::TSound::none;
  recipe.fps = static_cast<int>(125000 / tick_us);
  mvetest::TMovie m = playertest::random_movie(recipe);
  return m;
}

TEST(Tovel, TruncatedMovieStopsWithAMessageAfterTheFramesBeforeIt) {
  test_support::TempDir dir;
  Bytes movie = small_movie(6, 8333, true).bytes();
  // Cut the file in the middle of the fifth frame's chunk: find the chunk
  // headers from the start.
  std::size_t pos = 26, frame_chunks = 0, cut = 0;
  while (pos + 4 <= movie.size()) {
    const std::size_t length = movie[pos] | movie[pos + 1] << 8;
    if (movie[pos + 2] == 3 && ++frame_chunks == 5) {
      cut = pos + 4 + length / 2;
      break;
    }
    pos += 4 + length;
  }
  ASSERT_GT(cut, 0u);
  movie.resize(cut);
  test_support::write_file(dir.file("cut.mve"), movie);
  const auto r = playertest::run_tovel(dir.file("cut.mve"), dir.file("dump"));
  EXPECT_EQ(r.run.exit_status, 1);
  EXPECT_NE(r.run.err.find("tovel: error: "), std::string::npos) << r.run.err;
  EXPECT_NE(r.run.err.find("truncated chunk at file offset " + std::to_string(pos)), std::string::npos) << r.run.err;
  EXPECT_EQ(r.frames.size(), 4u);
}

struct TArgsCase {
  const char* name;
  std::vector<std::string> args;  // "MOVIE" stands for the movie's path
  int status;
  const char* text;  // expected in standard error (empty: nothing to check)
};

// Test names show the case, not its bytes.
void PrintTo(const TArgsCase& c, std::ostream* os) { *os << c.name; }

class TovelCommandLine : public ::testing::TestWithParam<TArgsCase> {};

TEST_P(TovelCommandLine, AcceptsTheCaptureLibrarysWordsAndRejectsItsOwnUnknownOnes) {
  test_support::TempDir dir;
  small_movie(2, 8333, false).save(dir.file("m.mve"));
  std::vector<std::string> argv = {TOVEL_BIN};
  for (const std::string& a : GetParam().args) argv.push_back(a == "MOVIE" ? dir.file("m.mve") : a);
  const auto r = test_support::run(argv);
  EXPECT_EQ(r.exit_status, GetParam().status) << r.err;
  EXPECT_NE(r.err.find(GetParam().text), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Args, TovelCommandLine,
    ::testing::Values(
        TArgsCase{"capture_options", {"--fast", "--headless", "-nosave", "-log", "-30", "-bmp", "-nodirs", "-dec", "MOVIE", "out.avi"}, 0, ""},
        TArgsCase{"lock_and_quiet", {"--fast", "--headless", "--present=lock", "--quiet", "MOVIE"}, 0, ""},
        TArgsCase{"unknown_own_option", {"--fast", "--bogus", "MOVIE"}, 2, "unknown option --bogus"},
        TArgsCase{"no_movie", {"--fast", "-nosave"}, 2, "usage: tovel"},
        TArgsCase{"three_names", {"--fast", "MOVIE", "a.avi", "b.avi"}, 2, "too many names"},
        TArgsCase{"missing_movie", {"--fast", "--headless", "/nonexistent/m.mve"}, 1, "cannot open /nonexistent/m.mve"},
        TArgsCase{"not_a_movie", {"--fast", "--headless", TOVEL_BIN}, 1, "is not an Interplay MVE file"}),
    [](const ::testing::TestParamInfo<TArgsCase>& info) { return std::string(info.param.name); });

std::map<std::string, std::string> read_report(const std::string& path) {
  std::map<std::string, std::string> out;
  std::ifstream in(path);
  std::string key, value;
  while (in >> key >> value) out[key] = value;
  return out;
}

// A library loaded in front of the player finds the five cells by name, names
// the movie to play, and reads the counters when it is unloaded.
TEST(Tovel, HostCellsServeALibraryLoadedInFrontOfIt) {
  test_support::TempDir dir;
  small_movie(5, 8333, true).save(dir.file("probe.mve"));
  const auto r = test_support::run({"env", std::string("LD_PRELOAD=") + HOST_PROBE_LIB,
                                    "PROBE_MOVIE=" + dir.file("probe.mve"), "PROBE_REPORT=" + dir.file("report.txt"),
                                    "ASAN_OPTIONS=verify_asan_link_order=0", TOVEL_BIN, "--fast", "--headless",
                                    "-nosave", dir.file("named_but_not_played.mve"), dir.file("out.avi")});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_NE(r.out.find("probe.mve: 5 frames played, 0 dropped"), std::string::npos) << r.out;
  const auto report = read_report(dir.file("report.txt"));
  EXPECT_EQ(report.at("host_movie_name"), "found");
  EXPECT_EQ(report.at("host_frames_played"), "5");
  EXPECT_EQ(report.at("host_frames_dropped"), "0");
  EXPECT_EQ(report.at("host_sound_gate"), "0");  // closed once the sound has stopped
  EXPECT_EQ(report.at("host_frame_flag"), "0");  // the player leaves it to the library
}

// On the fast clock a movie of twenty one-second frames with sound plays at
// once; on the real clock the movie's timer is kept.
TEST(Tovel, FastClockKeepsTimingWithoutWaiting) {
  test_support::TempDir dir;
  small_movie(20, 125000, true).save(dir.file("slow.mve"));
  const auto start = std::chrono::steady_clock::now();
  const auto fast = playertest::run_tovel(dir.file("slow.mve"), dir.file("dump"));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_EQ(fast.run.exit_status, 0) << fast.run.err;
  EXPECT_EQ(fast.frames.size(), 20u);
  EXPECT_LT(seconds, 10.0);  // the movie lasts 20 seconds

  small_movie(6, 8333, false).save(dir.file("real.mve"));
  const auto real_start = std::chrono::steady_clock::now();
  const auto real = test_support::run({TOVEL_BIN, "--headless", dir.file("real.mve")});
  const double real_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - real_start).count();
  ASSERT_EQ(real.exit_status, 0) << real.err;
  EXPECT_NE(real.out.find("6 frames played"), std::string::npos) << real.out;
  EXPECT_GE(real_seconds, 5 * 0.0666);  // frame 6 is due five frame times after frame 1
}

// On the real clock with an audio device, the device receives the movie's
// sound in order.  SDL's "disk" audio driver stands in for a sound card and
// writes what it is given to a file.  If the machine stalls the player for
// longer than the device's lead, the device gets silence and the sound it
// missed is skipped, so the check leaves silence out and asks for the movie's
// sound in pieces, most of them, in order.
TEST(Tovel, RealClockSoundReachesTheAudioDevice) {
  test_support::TempDir dir;
  playertest::TMovieRecipe recipe;
  recipe.cols = 4;
  recipe.rows = 2;
  recipe.frames = 9;
  recipe.codes = {0xE};
  recipe.sound = playertest::TSound::s16_stereo_dpcm;
  playertest::random_movie(recipe).save(dir.file("m.mve"));
  const auto fast = playertest::run_tovel(dir.file("m.mve"), dir.file("dump"));
  ASSERT_EQ(fast.run.exit_status, 0) << fast.run.err;
  const auto r = test_support::run({"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "SDL_AUDIODRIVER=disk",
                                    "SDL_DISKAUDIOFILE=" + dir.file("device.raw"), TOVEL_BIN, "--quiet",
                                    dir.file("m.mve")});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  if (!test_support::file_exists(dir.file("device.raw"))) GTEST_SKIP() << "SDL has no disk audio driver here";
  const auto device = playertest::audible_s16(test_support::read_file(dir.file("device.raw")));
  const auto movie = playertest::audible_s16(fast.audio);
  ASSERT_GT(movie.size(), 10000u);
  const auto [found, pieces] = playertest::pieces_in_order(device, movie);
  EXPECT_GE(found * 4, pieces * 3) << found << " of " << pieces << " pieces reached the device in order";
  // Little else than silence besides (a stalled player may leave old sound in the loop).
  EXPECT_LE(device.size(), movie.size() + movie.size() / 4);
}

// A dump file that is the movie (a symbolic or a hard link to it) is refused
// before anything is written: the movie stays as it was.
TEST(TovelDump, ADumpFileThatIsTheMovieIsRefused) {
  for (const bool hard : {false, true}) {
    SCOPED_TRACE(hard ? "hard link" : "symbolic link");
    test_support::TempDir dir;
    three_frames(false).save(dir.file("m.mve"));
    const Bytes before = test_support::read_file(dir.file("m.mve"));
    std::filesystem::create_directory(dir.file("dump"));
    for (const char* name : {"video.pal8", "audio.pcm", "info.txt"}) {
      SCOPED_TRACE(name);
      std::filesystem::remove(dir.file("dump/video.pal8"));
      std::filesystem::remove(dir.file("dump/audio.pcm"));
      std::filesystem::remove(dir.file("dump/info.txt"));
      const std::string link = dir.file(std::string("dump/") + name);
      if (hard)
        std::filesystem::create_hard_link(dir.file("m.mve"), link);
      else
        std::filesystem::create_symlink(dir.file("m.mve"), link);
      const playertest::TDumpResult r = playertest::run_tovel(dir.file("m.mve"), dir.file("dump"));
      EXPECT_EQ(r.run.exit_status, 1);
      EXPECT_NE(r.run.err.find("the dump file " + link + " is the movie being played: it is not written over"),
                std::string::npos)
          << r.run.err;
      EXPECT_EQ(test_support::read_file(dir.file("m.mve")), before);
    }
  }
}

}  // namespace
