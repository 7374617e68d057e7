// Inside libdirectx: the clock, the presenter (SDL window and audio devices,
// or nothing when headless), and the registries that tell our own objects from
// foreign pointers.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "directx.h"

namespace directx {

// Current mode bits (DIRECTX_MODE_*), fixed by directx_set_mode.
std::uint32_t current_mode();
bool fast_clock();
std::uint64_t now_us();
void sleep_us(std::uint64_t microseconds);
// The user's pause: the clock stands still while it lasts.  set_paused tells
// whether the state changed.
bool paused();
bool set_paused(bool pause);

// One picture to show: rows of the primary surface in its own pixel format.
struct TPicture {
  const std::uint8_t* pixels = nullptr;
  int width = 0;
  int height = 0;
  int pitch = 0;
  DDPIXELFORMAT format{};
  const PALETTEENTRY* palette = nullptr;  // 256 entries, for 8-bit surfaces
};

// The window and the audio devices.  Every call is a no-op when headless.
class TPresenter {
 public:
  static TPresenter& instance();
  // Opens the window (once) when there is a display, so that the first
  // picture does not wait for it.  It stays hidden until the host names the
  // part to show or the first picture comes.
  void prepare_window();
  void show(const TPicture& picture);
  // The part of the primary surface the window shows; null: all of it.
  void set_window_part(const RECT* part);
  // Reads the window's events: closing, and the keys of directx.h.
  void poll_events();
  bool window_state(LONG& width, LONG& height, bool& full_screen) const;
  // Opens an audio device for a buffer of this format; 0 when there is none
  // (headless, fast clock, or no device).
  std::uint32_t open_audio(const WAVEFORMATEX& format);
  void queue_audio(std::uint32_t device, const std::uint8_t* bytes, std::uint32_t count);
  void clear_audio(std::uint32_t device);  // drops what the device has not played yet
  void close_audio(std::uint32_t device);
  // Paused devices keep what they were given and play it on when resumed.
  void hold_audio(bool hold);
  bool quit_requested() const { return quit_requested_; }
  // Why the window or an audio device could not be opened; empty when it
  // was, when nothing was tried yet, or when none was asked for.
  const std::string& display_problem() const { return display_problem_; }
  const std::string& sound_problem() const { return sound_problem_; }

 private:
  TPresenter() = default;
  bool open_window();
  // The part shown, inside the last picture (or the 640 x 480 display before one).
  RECT shown_part() const;
  void fit_window();
  void reveal_window();
  void render();
  void toggle_full_screen();
  bool video_tried_ = false;
  bool video_ok_ = false;
  bool audio_tried_ = false;
  bool audio_ok_ = false;
  bool quit_requested_ = false;
  bool window_shown_ = false;
  bool has_part_ = false;
  RECT part_{};
  void* window_ = nullptr;
  void* renderer_ = nullptr;
  void* texture_ = nullptr;
  int texture_width_ = 0;
  int texture_height_ = 0;
  std::vector<std::uint32_t> rgb_;
  std::string display_problem_;
  std::string sound_problem_;
  std::mutex audio_mutex_;  // sound buffers open and close devices from any thread
  std::vector<std::uint32_t> devices_;
};

}  // namespace directx
