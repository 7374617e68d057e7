// tovel as a new user meets it: -h, --help and --version, the window's size,
// the keys that stop and pause the movie, and the one-line messages when the
// display or the sound device cannot be opened.
#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <thread>

#include "directx.h"
#include "host_cells.h"
#include "movie_player.h"
#include "player_test_util.h"
#include "screen.h"
#include "x_display.h"

namespace {

using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------------------
// Command line
// ---------------------------------------------------------------------------
struct TUsageCase {
  const char* name;
  std::vector<std::string> args;  // "MOVIE" stands for a movie's path
  int status;
  std::string out_start;  // standard output begins with this
  std::string err_start;  // standard error begins with this (empty: nothing on it)
};
void PrintTo(const TUsageCase& c, std::ostream* os) { *os << c.name; }

class Usage : public ::testing::TestWithParam<TUsageCase> {};

TEST_P(Usage, HelpAndVersionOnStandardOutputARejectedWordNamedFirst) {
  test_support::TempDir dir;
  playertest::TMovieRecipe recipe;
  recipe.cols = 4;
  recipe.rows = 2;
  recipe.frames = 2;
  recipe.codes = {0xE};
  playertest::random_movie(recipe).save(dir.file("m.mve"));
  std::vector<std::string> argv = {TOVEL_BIN};
  for (const std::string& a : GetParam().args) argv.push_back(a == "MOVIE" ? dir.file("m.mve") : a);
  const auto r = test_support::run(argv);
  EXPECT_EQ(r.exit_status, GetParam().status) << r.err;
  EXPECT_EQ(r.out.substr(0, GetParam().out_start.size()), GetParam().out_start) << r.out;
  if (GetParam().err_start.empty()) {
    EXPECT_EQ(r.err, "");
  } else {
    EXPECT_EQ(r.err.substr(0, GetParam().err_start.size()), GetParam().err_start) << r.err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Usage,
    ::testing::Values(
        TUsageCase{"dash_h", {"-h"}, 0, "usage: tovel [options] input_file.mve [output_file.avi]\n", ""},
        TUsageCase{"help", {"--help"}, 0, "usage: tovel [options] input_file.mve [output_file.avi]\n", ""},
        TUsageCase{"help_among_other_words", {"-nosave", "--help", "MOVIE"}, 0, "usage: tovel", ""},
        TUsageCase{"version", {"--version"}, 0, "tovel 1.0\n", ""},
        TUsageCase{"unknown_option", {"--bogus", "MOVIE"}, 2, "", "tovel: unknown option --bogus\nusage: tovel"},
        TUsageCase{"first_of_two_unknown", {"--bogus", "--worse", "MOVIE"}, 2, "",
                   "tovel: unknown option --bogus\nusage: tovel"},
        TUsageCase{"unknown_present_mode", {"--present=fancy", "MOVIE"}, 2, "",
                   "tovel: unknown option --present=fancy\nusage: tovel"},
        TUsageCase{"no_movie", {}, 2, "", "tovel: no movie named\nusage: tovel"}),
    [](const ::testing::TestParamInfo<TUsageCase>& info) { return std::string(info.param.name); });

TEST(Usage, HelpNamesTheKeysAndQuietAsTheReadmeDoes) {
  const auto r = test_support::run({TOVEL_BIN, "--help"});
  for (const char* text : {"  -h, --help ", "  --version ", "Esc or q", "space pauses", "f switches full screen",
                           "--quiet           no summary line at the end (warnings and errors are still shown)"})
    EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
  const std::string readme = playertest::read_text(README_FILE);
  EXPECT_NE(readme.find("| `--quiet` | no summary line at the end (warnings and errors are still shown) |"),
            std::string::npos);
}

// ---------------------------------------------------------------------------
// The window's size: the player names the part of the screen to show, the
// library fits it to the desktop.
// ---------------------------------------------------------------------------
struct TSizeCase {
  int movie_width, movie_height;
  LONG desktop_width, desktop_height;
  tovel::TPresentMode mode;
  LONG width, height;
};

TEST(WindowSize, MovieSizeFittedToTheDesktopOrTheWholeScreenWhenDrawnIntoIt) {
  using tovel::TPresentMode;
  const TSizeCase cases[] = {
      {320, 200, 1920, 1080, TPresentMode::blt, 320, 200},
      {320, 200, 1920, 1080, TPresentMode::lock, 640, 480},
      {640, 480, 600, 400, TPresentMode::blt, 533, 400},
      {640, 480, 600, 400, TPresentMode::lock, 533, 400},
      {320, 200, 300, 200, TPresentMode::blt, 300, 188},
      {320, 200, 512, 384, TPresentMode::lock, 512, 384},
      {800, 600, 1920, 1080, TPresentMode::blt, 640, 480},   // what of it lies on the 640 x 480 screen
      {1280, 100, 1920, 1080, TPresentMode::blt, 640, 100},
      {1280, 100, 320, 1080, TPresentMode::blt, 320, 50},
      {16, 8, 1920, 1080, TPresentMode::blt, 16, 8},
  };
  for (const TSizeCase& c : cases) {
    const tovel::TWindowPart part = tovel::window_part(c.movie_width, c.movie_height, c.mode);
    LONG w = 0, h = 0;
    directx_fit_size(part.rect.right - part.rect.left, part.rect.bottom - part.rect.top, c.desktop_width,
                     c.desktop_height, &w, &h);
    EXPECT_EQ(part.whole, c.mode == TPresentMode::lock) << c.movie_width << "x" << c.movie_height;
    EXPECT_EQ(w, c.width) << c.movie_width << "x" << c.movie_height << " on " << c.desktop_width << "x"
                          << c.desktop_height;
    EXPECT_EQ(h, c.height) << c.movie_width << "x" << c.movie_height << " on " << c.desktop_width << "x"
                           << c.desktop_height;
  }
}

TEST(WindowSize, ThePartIsWhereTheMovieIsOnTheScreen) {
  const tovel::TWindowPart odd = tovel::window_part(321, 201, tovel::TPresentMode::blt);
  EXPECT_EQ(odd.rect.left, 159);
  EXPECT_EQ(odd.rect.top, 140);  // the bottom row on row height/2 + 239
  EXPECT_EQ(odd.rect.right, 480);
  EXPECT_EQ(odd.rect.bottom, 341);
  const tovel::TPoint origin = tovel::movie_origin(321, 201);
  EXPECT_EQ(origin.x, odd.rect.left);
  EXPECT_EQ(origin.y, odd.rect.top);
}

// ---------------------------------------------------------------------------
// Keys and pause, with the player in this process and the keys pushed into
// SDL's event queue from another thread, as the window would deliver them.
// ---------------------------------------------------------------------------
std::int32_t frames_played_now() {
  return std::atomic_ref<std::int32_t>(host_frames_played).load(std::memory_order_relaxed);
}

void push_key(SDL_Keycode key) {
  SDL_Event event{};
  event.type = SDL_KEYDOWN;
  event.key.state = SDL_PRESSED;
  event.key.keysym.sym = key;
  SDL_PushEvent(&event);
}

mvetest::TMovie movie_with_sound(int frames) {
  playertest::TMovieRecipe recipe;
  recipe.cols = 4;
  recipe.rows = 2;
  recipe.frames = frames;
  recipe.codes = {0xE, 0xF};
  recipe.sound = playertest::TSound::s16_stereo_dpcm;
  return playertest::random_movie(recipe);  // 15 frames a second
}

// The real times at which the frame count went up, sampled every millisecond
// until told to stop.
struct TFrameTimes {
  std::vector<Clock::time_point> at;
  void sample() {
    const std::int32_t n = frames_played_now();
    while (static_cast<std::int32_t>(at.size()) < n) at.push_back(Clock::now());
  }
};

// Space after the sixth frame, space again 800 ms later.  The pause stops
// the library's clock: no frame is dropped, the frames after it keep their
// spacing, and the audio device plays the movie's sound on from where it
// held it (SDL's "disk" driver writes what the device plays to a file).
TEST(PlayerKeys, SpacePausesAndResumesWithNothingDropped) {
  test_support::TempDir dir;
  const int frames = 24;
  movie_with_sound(frames).save(dir.file("m.mve"));
  const auto reference = playertest::run_tovel(dir.file("m.mve"), dir.file("dump"));
  ASSERT_EQ(reference.run.exit_status, 0) << reference.run.err;

  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  ::setenv("SDL_AUDIODRIVER", "disk", 1);
  ::setenv("SDL_DISKAUDIOFILE", dir.file("device.raw").c_str(), 1);
  directx_set_mode(0);
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0) << SDL_GetError();
  tovel::TPlayerOptions options;
  options.movie = dir.file("m.mve");
  tovel::TMoviePlayer player(options);
  const auto pause_length = std::chrono::milliseconds(800);
  std::atomic<bool> done{false};
  TFrameTimes times;
  std::thread keys([&] {
    while (!done && frames_played_now() < 6) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    push_key(SDLK_SPACE);
    const auto resume = Clock::now() + pause_length;
    while (!done && Clock::now() < resume) {
      times.sample();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    push_key(SDLK_SPACE);
    while (!done) {
      times.sample();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    times.sample();
  });
  const std::uint64_t clock_start = directx_clock_us();
  const auto real_start = Clock::now();
  tovel::TPlayResult r;
  try {
    r = player.play();
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what();
  }
  const double real_us = std::chrono::duration<double, std::micro>(Clock::now() - real_start).count();
  const std::uint64_t clock_us = directx_clock_us() - clock_start;
  done = true;
  keys.join();
  ::unsetenv("SDL_AUDIODRIVER");

  // Had the clock run on, the 800 ms would drop a dozen frames; one more
  // than a frame's time (67 ms) late by a stall of a loaded machine drops one.
  EXPECT_EQ(r.frames_shown + r.frames_dropped, frames);
  EXPECT_LE(r.frames_dropped, 1);
  EXPECT_FALSE(directx_paused());
  // The clock stood still for the pause; the real time did not.
  EXPECT_GE(real_us, 1.6e6 + 0.75e6);
  EXPECT_LT(static_cast<double>(clock_us), real_us - 0.6e6);
  ASSERT_EQ(times.at.size(), static_cast<std::size_t>(r.frames_shown));
  // One long gap, at the pause; the frames after it are spaced by the
  // movie's timer, not hurried to catch up.
  const double frame_us = 1e6 / 15;
  std::size_t pause_at = 0;
  double longest = 0;
  for (std::size_t i = 1; i < times.at.size(); ++i) {
    const double gap = std::chrono::duration<double, std::micro>(times.at[i] - times.at[i - 1]).count();
    if (gap > longest) {
      longest = gap;
      pause_at = i;
    }
  }
  EXPECT_GE(longest, 0.7e6);
  EXPECT_GE(pause_at, 6u);
  const std::size_t after = times.at.size() - 1 - pause_at;
  ASSERT_GE(after, 8u);
  const double span = std::chrono::duration<double, std::micro>(times.at.back() - times.at[pause_at]).count();
  EXPECT_GE(span, static_cast<double>(after - 1) * frame_us) << after << " frames after the pause";

  if (!test_support::file_exists(dir.file("device.raw"))) GTEST_SKIP() << "SDL has no disk audio driver here";
  // Had the clock run on during the pause, its sound would be missing.
  const auto device = playertest::audible_s16(test_support::read_file(dir.file("device.raw")));
  const auto movie = playertest::audible_s16(reference.audio);
  ASSERT_GT(movie.size(), 20000u);
  const auto [found, pieces] = playertest::pieces_in_order(device, movie);
  EXPECT_GE(found * 4, pieces * 3) << found << " of " << pieces << " pieces reached the device in order";
}

// Esc and q end the movie as its end does: play returns, no signal is
// reported, and the dump holds every frame decoded up to then.
int stop_by_key(SDL_Keycode key, const std::string& movie, const std::string& dump) {
  directx_set_mode(DIRECTX_MODE_HEADLESS);
  if (SDL_InitSubSystem(SDL_INIT_EVENTS) != 0) return 100;
  tovel::TPlayerOptions options;
  options.movie = movie;
  options.headless = true;
  options.dump_dir = dump;
  tovel::TMoviePlayer player(options);
  std::atomic<bool> done{false};
  Clock::time_point pressed{};
  std::thread keys([&] {
    while (!done && frames_played_now() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    pressed = Clock::now();
    push_key(key);
  });
  const tovel::TPlayResult r = player.play();
  const double after_key_s = std::chrono::duration<double>(Clock::now() - pressed).count();
  done = true;
  keys.join();
  int failed = 0;
  auto expect = [&failed](bool ok, const std::string& what) {
    if (!ok) std::fprintf(stderr, "check failed: %s\n", what.c_str());
    failed += ok ? 0 : 1;
  };
  expect(r.stop_signal == 0, "a signal reported");
  expect(r.frames_shown >= 3 && r.frames_shown < 30, std::to_string(r.frames_shown) + " frames shown of 30");
  expect(after_key_s < 0.5, "the player went on for " + std::to_string(after_key_s) + " s after the key");
  const auto info = playertest::read_text(dump + "/info.txt");
  const long decoded = r.frames_shown + r.frames_dropped;
  expect(info.find("frames " + std::to_string(decoded) + "\n") != std::string::npos, "the dump's info: " + info);
  const auto video = test_support::read_file(dump + "/video.pal8");
  expect(video.size() == static_cast<std::size_t>(decoded) * (32 * 16 + 768),
         "the dump's pictures: " + std::to_string(video.size()) + " bytes");
  return failed;
}

class StopKey : public ::testing::TestWithParam<SDL_Keycode> {};

TEST_P(StopKey, EndsTheMovieAsItsEndDoes) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  test_support::TempDir dir;
  movie_with_sound(30).save(dir.file("m.mve"));
  EXPECT_EXIT(std::exit(stop_by_key(GetParam(), dir.file("m.mve"), dir.file("dump"))),
              ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Keys, StopKey, ::testing::Values(SDLK_ESCAPE, SDLK_q),
                         [](const ::testing::TestParamInfo<SDL_Keycode>& info) {
                           return std::string(info.param == SDLK_ESCAPE ? "escape" : "q");
                         });

// ---------------------------------------------------------------------------
// Messages when the display or the sound device cannot be opened
// ---------------------------------------------------------------------------
struct TMessageCase {
  const char* name;
  bool display_variable;  // DISPLAY names a display no server answers (else it is unset)
  std::vector<std::string> args;
  std::string display_reason;  // expected inside the display line; empty: no such line
  bool sound_line;
};
void PrintTo(const TMessageCase& c, std::ostream* os) { *os << c.name; }

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool is_line(const std::string& line, const std::string& start, const std::string& inside, const std::string& end) {
  return line.size() > start.size() + end.size() && line.compare(0, start.size(), start) == 0 &&
         line.compare(line.size() - end.size(), end.size(), end) == 0 &&
         line.find(inside, start.size()) != std::string::npos;
}

// The frames of tovel's summary line, shown and dropped (a loaded machine
// may drop some on the real clock); -1 without the line.
long frames_in_summary(const std::string& out) {
  std::smatch m;
  if (!std::regex_search(out, m, std::regex(R"((\d+) frames played, (\d+) dropped)"))) return -1;
  return std::stol(m[1]) + std::stol(m[2]);
}

// tovel with the display and the audio device of the environment; SDL's own
// words for the failure sit between the parentheses.
test_support::CommandResult run_with_devices(const std::string& display, const std::vector<std::string>& args,
                                             const std::string& movie) {
  std::vector<std::string> argv = {"env", "-u", "WAYLAND_DISPLAY"};
  if (display.empty()) argv.insert(argv.end(), {"-u", "DISPLAY"});
  else argv.push_back("DISPLAY=" + display);
  argv.insert(argv.end(), {"SDL_AUDIODRIVER=nonexistent",
                           std::string("LSAN_OPTIONS=print_suppressions=0:suppressions=") + SDL_LEAKS, TOVEL_BIN});
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(movie);
  return test_support::run(argv);
}

class DeviceMessages : public ::testing::TestWithParam<TMessageCase> {};

TEST_P(DeviceMessages, OneLineEachAndTheMoviePlaysOn) {
  const TMessageCase& c = GetParam();
  test_support::TempDir dir;
  movie_with_sound(6).save(dir.file("m.mve"));
  const auto r = run_with_devices(c.display_variable ? playertest::absent_display() : "", c.args, dir.file("m.mve"));
  ASSERT_EQ(r.exit_status, 0) << r.err;
  std::vector<std::string> expected_lines;
  const auto lines = lines_of(r.err);
  std::size_t at = 0;
  if (!c.display_reason.empty()) {
    ASSERT_GT(lines.size(), at) << r.err;
    EXPECT_TRUE(is_line(lines[at++], "tovel: no display (", c.display_reason, "); playing without pictures")) << r.err;
  }
  if (c.sound_line) {
    ASSERT_GT(lines.size(), at) << r.err;
    EXPECT_TRUE(is_line(lines[at++], "tovel: no sound device (", "nonexistent", "); playing without sound")) << r.err;
  }
  EXPECT_EQ(lines.size(), at) << r.err;
  const bool quiet = std::find(c.args.begin(), c.args.end(), "--quiet") != c.args.end();
  EXPECT_EQ(frames_in_summary(r.out), quiet ? -1 : 6) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Table, DeviceMessages,
    ::testing::Values(TMessageCase{"no_display_server_no_sound_driver", true, {}, "x11", true},
                      TMessageCase{"no_display_named", false, {}, "neither DISPLAY nor WAYLAND_DISPLAY is set", true},
                      TMessageCase{"quiet_still_says_it", true, {"--quiet"}, "x11", true},
                      TMessageCase{"lock_presents_the_same", true, {"--present=lock"}, "x11", true},
                      TMessageCase{"headless_asked_for", true, {"--headless"}, "", false},
                      TMessageCase{"fast_asked_for", true, {"--fast"}, "", false},
                      TMessageCase{"no_display_named_fast", false, {"--fast"}, "", false}),
    [](const ::testing::TestParamInfo<TMessageCase>& info) { return std::string(info.param.name); });

// With a display there is a window and only the sound device is missed.
TEST(DeviceMessages, WithADisplayOnlyTheSoundIsMissed) {
  if (std::system("command -v Xvfb >/dev/null 2>&1") != 0) GTEST_SKIP() << "Xvfb is not installed";
  playertest::TVirtualDisplay x(800, 600);
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  test_support::TempDir dir;
  movie_with_sound(6).save(dir.file("m.mve"));
  for (const char* present : {"--present=blt", "--present=lock"}) {
    const auto r = run_with_devices(x.display(), {present}, dir.file("m.mve"));
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const auto lines = lines_of(r.err);
    ASSERT_EQ(lines.size(), 1u) << r.err;
    EXPECT_TRUE(is_line(lines[0], "tovel: no sound device (", "nonexistent", "); playing without sound")) << r.err;
    EXPECT_EQ(frames_in_summary(r.out), 6) << r.out;
  }
}

}  // namespace
