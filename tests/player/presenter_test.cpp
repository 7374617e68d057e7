// libdirectx's presenter as the user meets it: the window's keys read from
// SDL's event queue, the pause that stops the library's clock and the sound
// buffers, the window's size rule, and (under Xvfb) the window itself.
#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "directx.h"
#include "x_display.h"

// SDL's video start-up leaves libdbus's global state allocated until exit;
// that is the library's, not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {

// ---------------------------------------------------------------------------
// Keys
// ---------------------------------------------------------------------------
struct TKeyCase {
  const char* name;
  std::vector<SDL_Keycode> keys;
  bool repeat;  // the keys arrive as the keyboard's auto-repeat
  bool quit;
  bool paused;
};
void PrintTo(const TKeyCase& c, std::ostream* os) { *os << c.name; }

void push_key(SDL_Keycode key, bool repeat = false) {
  SDL_Event event{};
  event.type = SDL_KEYDOWN;
  event.key.state = SDL_PRESSED;
  event.key.repeat = repeat ? 1 : 0;
  event.key.keysym.sym = key;
  SDL_PushEvent(&event);
}

// Runs in a child process of its own (the stop request cannot be taken back):
// the exit status tells 1 for a stop request, 2 for a pause.
int outcome_of_keys(const TKeyCase& c) {
  directx_set_mode(DIRECTX_MODE_HEADLESS | DIRECTX_MODE_FAST_CLOCK);
  if (SDL_InitSubSystem(SDL_INIT_EVENTS) != 0) return 100;
  for (const SDL_Keycode key : c.keys) push_key(key, c.repeat);
  directx_poll_events();
  return (directx_quit_requested() ? 1 : 0) | (directx_paused() ? 2 : 0);
}

class Keys : public ::testing::TestWithParam<TKeyCase> {};

TEST_P(Keys, ReachTheLibraryThroughSdlsEventQueue) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const int expected = (GetParam().quit ? 1 : 0) | (GetParam().paused ? 2 : 0);
  EXPECT_EXIT(std::exit(outcome_of_keys(GetParam())), ::testing::ExitedWithCode(expected), "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, Keys,
    ::testing::Values(TKeyCase{"escape_stops", {SDLK_ESCAPE}, false, true, false},
                      TKeyCase{"q_stops", {SDLK_q}, false, true, false},
                      TKeyCase{"space_pauses", {SDLK_SPACE}, false, false, true},
                      TKeyCase{"space_again_resumes", {SDLK_SPACE, SDLK_SPACE}, false, false, false},
                      TKeyCase{"held_space_does_not_toggle", {SDLK_SPACE}, true, false, false},
                      TKeyCase{"f_without_a_window_does_nothing", {SDLK_f}, false, false, false},
                      TKeyCase{"other_keys_do_nothing", {SDLK_a, SDLK_RETURN, SDLK_p}, false, false, false}),
    [](const ::testing::TestParamInfo<TKeyCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Pause
// ---------------------------------------------------------------------------
class Pause : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    fast_ = GetParam();
    directx_set_mode(DIRECTX_MODE_HEADLESS | (fast_ ? DIRECTX_MODE_FAST_CLOCK : 0));
    ASSERT_EQ(DirectSoundCreate(nullptr, &ds_, nullptr), DS_OK);
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = 2;
    f.nSamplesPerSec = 8000;
    f.wBitsPerSample = 16;
    f.nBlockAlign = 4;
    f.nAvgBytesPerSec = 32000;
    DSBUFFERDESC d{};
    d.dwSize = sizeof(d);
    d.dwBufferBytes = 64000;  // two seconds
    d.lpwfxFormat = &f;
    ASSERT_EQ(ds_->CreateSoundBuffer(&d, &buffer_, nullptr), DS_OK);
  }
  void TearDown() override {
    directx_set_paused(0);
    if (buffer_) buffer_->Release();
    if (ds_) ds_->Release();
  }
  DWORD play_cursor() {
    DWORD play = 0;
    EXPECT_EQ(buffer_->GetCurrentPosition(&play, nullptr), DS_OK);
    return play;
  }
  bool fast_ = false;
  IDirectSound* ds_ = nullptr;
  IDirectSoundBuffer* buffer_ = nullptr;
};

TEST_P(Pause, StopsTheClockAndTheSoundCursorsWhichGoOnWhereTheyStopped) {
  ASSERT_EQ(buffer_->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  directx_sleep_us(100000);
  directx_set_paused(1);
  EXPECT_TRUE(directx_paused());
  const std::uint64_t stopped = directx_clock_us();
  const DWORD cursor = play_cursor();
  if (fast_) {
    EXPECT_EQ(cursor, 3200u);
  }
  // Paused, a sleep takes real time (no spinning) and the clock stands.
  const auto real_start = std::chrono::steady_clock::now();
  directx_sleep_us(200000);
  EXPECT_GE(std::chrono::steady_clock::now() - real_start, std::chrono::milliseconds(190));
  EXPECT_EQ(directx_clock_us(), stopped);
  EXPECT_EQ(play_cursor(), cursor);
  directx_set_paused(0);
  EXPECT_FALSE(directx_paused());
  // Resumed, the clock goes on from where it stood: the 200 ms of the pause
  // are not counted.
  EXPECT_LT(directx_clock_us() - stopped, 100000u);
  if (fast_) {
    directx_sleep_us(250000);
    EXPECT_EQ(directx_clock_us(), stopped + 250000);
    EXPECT_EQ(play_cursor(), cursor + 8000);
  }
}

INSTANTIATE_TEST_SUITE_P(Clocks, Pause, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "fast" : "real");
                         });

// ---------------------------------------------------------------------------
// The window's size rule
// ---------------------------------------------------------------------------
struct TFitCase {
  LONG width, height, max_width, max_height;
  LONG fit_width, fit_height;
};

TEST(WindowSize, ScaledDownToFitWithTheAspectKeptNeverUp) {
  const TFitCase cases[] = {
      {320, 200, 1920, 1080, 320, 200},   // fits: as it is
      {640, 480, 640, 480, 640, 480},     // exactly
      {640, 480, 600, 400, 533, 400},     // the height limits: 640 * 400 / 480 = 533.3
      {320, 200, 300, 200, 300, 188},     // the width limits: 200 * 300 / 320 = 187.5, rounded
      {4096, 4096, 1920, 1050, 1050, 1050},
      {3000, 10, 1000, 1000, 1000, 3},    // 3.3
      {10, 3000, 1000, 1000, 3, 1000},
      {2000, 1, 1000, 1000, 1000, 1},     // never below one pixel
      {0, 0, 800, 600, 1, 1},
  };
  for (const TFitCase& c : cases) {
    LONG w = -1, h = -1;
    directx_fit_size(c.width, c.height, c.max_width, c.max_height, &w, &h);
    EXPECT_EQ(w, c.fit_width) << c.width << "x" << c.height << " in " << c.max_width << "x" << c.max_height;
    EXPECT_EQ(h, c.fit_height) << c.width << "x" << c.height << " in " << c.max_width << "x" << c.max_height;
  }
}

// ---------------------------------------------------------------------------
// The window
// ---------------------------------------------------------------------------
bool xvfb_installed() { return std::system("command -v Xvfb >/dev/null 2>&1") == 0; }

// The DirectDraw objects a host makes before its first picture.
struct THostScreen {
  IDirectDraw* dd = nullptr;
  IDirectDrawSurface* primary = nullptr;
  ~THostScreen() {
    if (primary) primary->Release();
    if (dd) dd->Release();
  }
  bool open() {
    DDSURFACEDESC d{};
    d.dwSize = sizeof(d);
    d.dwFlags = DDSD_CAPS;
    d.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
    return DirectDrawCreate(nullptr, &dd, nullptr) == DD_OK && dd->SetDisplayMode(640, 480, 16) == DD_OK &&
           dd->CreateSurface(&d, &primary, nullptr) == DD_OK;
  }
  void show() {
    DDBLTFX fx{};
    fx.dwSize = sizeof(fx);
    fx.dwFillColor = 0x07E0;
    primary->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx);
  }
};

// Checks that print what they find on standard error, for a child process
// whose exit status is the number of failed checks.
struct TChildChecks {
  int failed = 0;
  void expect(bool ok, const std::string& what) {
    if (ok) return;
    ++failed;
    std::fprintf(stderr, "check failed: %s\n", what.c_str());
  }
  void expect_window(LONG width, LONG height, bool full_screen, const std::string& when) {
    LONG w = 0, h = 0;
    BOOL full = 0;
    const bool exists = directx_window_state(&w, &h, &full) != 0;
    expect(exists && w == width && h == height && (full != 0) == full_screen,
           when + ": window " + (exists ? std::to_string(w) + "x" + std::to_string(h) : "missing") +
               (full ? " full screen" : "") + ", expected " + std::to_string(width) + "x" + std::to_string(height) +
               (full_screen ? " full screen" : ""));
  }
};

struct TWindowCase {
  const char* name;
  int screen_width, screen_height;
  bool whole;  // the window shows the whole primary surface
  RECT part;
  LONG width, height;
};
void PrintTo(const TWindowCase& c, std::ostream* os) { *os << c.name; }

// The library on this display, before the host's DirectDraw objects exist.
void use_display(const std::string& display) {
  ::setenv("DISPLAY", display.c_str(), 1);
  ::unsetenv("WAYLAND_DISPLAY");
  directx_set_mode(0);
}

int window_of_case(const TWindowCase& c) {
  playertest::TVirtualDisplay x(c.screen_width, c.screen_height);
  if (x.display().empty()) return 100;
  use_display(x.display());
  THostScreen screen;
  if (!screen.open()) return 101;
  TChildChecks checks;
  checks.expect(directx_display_problem() == nullptr, "a problem with a display that works");
  directx_set_window_part(c.whole ? nullptr : &c.part);
  screen.show();
  checks.expect_window(c.width, c.height, false, "first picture");
  return checks.failed;
}

class Window : public ::testing::TestWithParam<TWindowCase> {};

TEST_P(Window, TakesThePartsSizeScaledDownToTheDesktop) {
  if (!xvfb_installed()) GTEST_SKIP() << "Xvfb is not installed";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(window_of_case(GetParam())), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, Window,
    ::testing::Values(TWindowCase{"movie_part", 800, 600, false, {160, 140, 480, 340}, 320, 200},
                      TWindowCase{"whole_primary", 800, 600, true, {}, 640, 480},
                      TWindowCase{"whole_primary_on_a_small_desktop", 400, 300, true, {}, 400, 300},
                      TWindowCase{"part_on_a_narrow_desktop", 256, 600, false, {160, 140, 480, 340}, 256, 160},
                      TWindowCase{"part_that_fits_a_small_desktop", 400, 300, false, {160, 140, 480, 340}, 320, 200}),
    [](const ::testing::TestParamInfo<TWindowCase>& info) { return std::string(info.param.name); });

// The window follows a part named after the first picture; f fills the
// screen and f again gives the window back; Esc asks to stop.
int window_keys() {
  playertest::TVirtualDisplay x(800, 600);
  if (x.display().empty()) return 100;
  use_display(x.display());
  THostScreen screen;
  if (!screen.open()) return 101;
  TChildChecks checks;
  screen.show();
  checks.expect_window(640, 480, false, "no part named");
  const RECT part{160, 140, 480, 340};
  directx_set_window_part(&part);
  checks.expect_window(320, 200, false, "part named");
  push_key(SDLK_f);
  directx_poll_events();
  checks.expect_window(800, 600, true, "f");
  push_key(SDLK_f);
  directx_poll_events();
  screen.show();
  checks.expect_window(320, 200, false, "f again");
  checks.expect(!directx_quit_requested(), "a stop request before Esc");
  push_key(SDLK_ESCAPE);
  screen.show();  // a picture reads the events too
  checks.expect(directx_quit_requested() != 0, "no stop request after Esc");
  return checks.failed;
}

TEST(Window, FullScreenByTheKeyAndBack) {
  if (!xvfb_installed()) GTEST_SKIP() << "Xvfb is not installed";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(window_keys()), ::testing::ExitedWithCode(0), "");
}

// Without a display server the picture goes nowhere and the reason is kept.
int absent_display_outcome() {
  use_display(playertest::absent_display());
  THostScreen screen;
  if (!screen.open()) return 101;
  screen.show();
  TChildChecks checks;
  checks.expect(directx_window_state(nullptr, nullptr, nullptr) == 0, "a window without a display");
  const char* problem = directx_display_problem();
  checks.expect(problem && *problem, "no reason given");
  if (problem) std::fprintf(stderr, "reason: %s\n", problem);
  return checks.failed;
}

TEST(Window, NoDisplayServerIsKeptAsTheReason) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(absent_display_outcome()), ::testing::ExitedWithCode(0), "reason: .+");
}

}  // namespace
