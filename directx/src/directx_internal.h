// Inside libdirectx: the clock, the presenter (SDL window and audio devices,
// or nothing when headless), and the registries that tell our own objects from
// foreign pointers.
#pragma once

#include <cstdint>
#include <vector>

#include "directx.h"

namespace directx {

// Current mode bits (DIRECTX_MODE_*), fixed by directx_set_mode.
std::uint32_t current_mode();
bool fast_clock();
std::uint64_t now_us();
void sleep_us(std::uint64_t microseconds);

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
  // picture does not wait for it.
  void prepare_window();
  void show(const TPicture& picture);
  // Opens an audio device for a buffer of this format; 0 when there is none
  // (headless, fast clock, or no device).
  std::uint32_t open_audio(const WAVEFORMATEX& format);
  void queue_audio(std::uint32_t device, const std::uint8_t* bytes, std::uint32_t count);
  void clear_audio(std::uint32_t device);  // drops what the device has not played yet
  void close_audio(std::uint32_t device);
  bool quit_requested() const { return quit_requested_; }

 private:
  TPresenter() = default;
  bool open_window();
  bool video_tried_ = false;
  bool video_ok_ = false;
  bool audio_tried_ = false;
  bool audio_ok_ = false;
  bool quit_requested_ = false;
  void* window_ = nullptr;
  void* renderer_ = nullptr;
  void* texture_ = nullptr;
  int texture_width_ = 0;
  int texture_height_ = 0;
  std::vector<std::uint32_t> rgb_;
};

}  // namespace directx
