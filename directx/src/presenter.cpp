// Presentation through SDL2: the primary surface in a 640 x 480 window and the
// sound buffers on audio devices.  Headless is automatic: without a display
// (no DISPLAY or WAYLAND_DISPLAY) or when SDL cannot start its video, pictures
// go nowhere; without an audio device, or on the fast clock (sound cannot be
// played faster than real time), sound goes nowhere and the buffers' cursors
// still advance by the library's clock.
#include <SDL.h>

#include <cstdlib>
#include <filesystem>

#include "directx_internal.h"

namespace directx {
namespace {

bool headless_requested() { return (current_mode() & DIRECTX_MODE_HEADLESS) != 0; }

bool display_present() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 && *x11) || (wayland && *wayland);
}

// Position and width of a mask's bits, for converting any RGB layout.
struct TChannel {
  int shift = 0;
  int bits = 0;
};
TChannel channel_of(DWORD mask) {
  TChannel c;
  if (mask == 0) return c;
  while (!(mask & 1u)) {
    mask >>= 1;
    ++c.shift;
  }
  while (mask & 1u) {
    mask >>= 1;
    ++c.bits;
  }
  return c;
}
std::uint32_t expand_to_8(std::uint32_t value, int bits) {
  if (bits <= 0) return 0;
  if (bits >= 8) return value >> (bits - 8);
  std::uint32_t out = value << (8 - bits);
  for (int have = bits; have < 8; have += bits) out |= out >> have;
  return out & 0xFF;
}

// Whether some audio output can exist: a driver named by the user, a sound
// server's socket, or a sound card.  Without one SDL would only try, and its
// sound libraries would print their failures on standard error.
bool audio_device_present() {
  const char* driver = std::getenv("SDL_AUDIODRIVER");
  if (driver && *driver) return true;
  const char* pulse = std::getenv("PULSE_SERVER");
  if (pulse && *pulse) return true;
  std::error_code error;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime) {
    const std::filesystem::path dir(runtime);
    if (std::filesystem::exists(dir / "pulse" / "native", error) || std::filesystem::exists(dir / "pipewire-0", error))
      return true;
  }
  for (const auto& entry : std::filesystem::directory_iterator("/dev/snd", error))
    if (entry.path().filename().string().rfind("pcm", 0) == 0) return true;
  return false;
}

}  // namespace

TPresenter& TPresenter::instance() {
  static TPresenter presenter;
  return presenter;
}

bool TPresenter::open_window() {
  video_tried_ = true;
  if (headless_requested() || !display_present()) return false;
  // With only an X display, SDL is told so; otherwise it first probes for
  // Wayland and complains on standard error when there is none.
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (!(wayland && *wayland)) SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
  SDL_Window* window = SDL_CreateWindow("tovel", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 640, 480, 0);
  if (!window) return false;
  SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, 0);
  if (!renderer) {
    SDL_DestroyWindow(window);
    return false;
  }
  window_ = window;
  renderer_ = renderer;
  return true;
}

void TPresenter::prepare_window() {
  if (!video_tried_) video_ok_ = open_window();
}

void TPresenter::show(const TPicture& picture) {
  prepare_window();
  if (!video_ok_ || picture.width <= 0 || picture.height <= 0) return;
  auto* renderer = static_cast<SDL_Renderer*>(renderer_);
  if (!texture_ || texture_width_ != picture.width || texture_height_ != picture.height) {
    if (texture_) SDL_DestroyTexture(static_cast<SDL_Texture*>(texture_));
    texture_ = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_XRGB8888, SDL_TEXTUREACCESS_STREAMING, picture.width,
                                 picture.height);
    texture_width_ = picture.width;
    texture_height_ = picture.height;
    if (!texture_) return;
  }
  // Convert whatever layout the surface has into one the renderer takes.
  rgb_.resize(static_cast<std::size_t>(picture.width) * picture.height);
  const DWORD bit_count = picture.format.dwRGBBitCount;
  const bool indexed = (picture.format.dwFlags & DDPF_PALETTEINDEXED8) != 0;
  const TChannel r = channel_of(picture.format.dwRBitMask);
  const TChannel g = channel_of(picture.format.dwGBitMask);
  const TChannel b = channel_of(picture.format.dwBBitMask);
  for (int y = 0; y < picture.height; ++y) {
    const std::uint8_t* row = picture.pixels + static_cast<std::ptrdiff_t>(y) * picture.pitch;
    std::uint32_t* out = &rgb_[static_cast<std::size_t>(y) * picture.width];
    for (int x = 0; x < picture.width; ++x) {
      if (indexed) {
        const PALETTEENTRY e = picture.palette ? picture.palette[row[x]] : PALETTEENTRY{row[x], row[x], row[x], 0};
        out[x] = static_cast<std::uint32_t>(e.peRed) << 16 | static_cast<std::uint32_t>(e.peGreen) << 8 | e.peBlue;
        continue;
      }
      std::uint32_t v = 0;
      if (bit_count == 16) v = static_cast<std::uint32_t>(row[2 * x] | row[2 * x + 1] << 8);
      else if (bit_count == 32) v = static_cast<std::uint32_t>(row[4 * x] | row[4 * x + 1] << 8 | row[4 * x + 2] << 16 | static_cast<std::uint32_t>(row[4 * x + 3]) << 24);
      const std::uint32_t rr = expand_to_8((v >> r.shift) & ((1u << r.bits) - 1), r.bits);
      const std::uint32_t gg = expand_to_8((v >> g.shift) & ((1u << g.bits) - 1), g.bits);
      const std::uint32_t bb = expand_to_8((v >> b.shift) & ((1u << b.bits) - 1), b.bits);
      out[x] = rr << 16 | gg << 8 | bb;
    }
  }
  SDL_UpdateTexture(static_cast<SDL_Texture*>(texture_), nullptr, rgb_.data(), picture.width * 4);
  SDL_RenderClear(renderer);
  SDL_RenderCopy(renderer, static_cast<SDL_Texture*>(texture_), nullptr, nullptr);
  SDL_RenderPresent(renderer);
  SDL_Event event;
  while (SDL_PollEvent(&event))
    if (event.type == SDL_QUIT) quit_requested_ = true;
}

std::uint32_t TPresenter::open_audio(const WAVEFORMATEX& format) {
  if (headless_requested() || fast_clock()) return 0;
  if (!audio_tried_) {
    audio_tried_ = true;
    audio_ok_ = audio_device_present() && SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
  }
  if (!audio_ok_) return 0;
  SDL_AudioSpec want{};
  want.freq = static_cast<int>(format.nSamplesPerSec);
  want.format = format.wBitsPerSample == 8 ? AUDIO_U8 : AUDIO_S16LSB;
  want.channels = static_cast<Uint8>(format.nChannels);
  want.samples = 512;
  const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
  if (device == 0) return 0;
  SDL_PauseAudioDevice(device, 0);
  return device;
}

void TPresenter::queue_audio(std::uint32_t device, const std::uint8_t* bytes, std::uint32_t count) {
  if (device != 0 && count != 0) SDL_QueueAudio(device, bytes, count);
}

void TPresenter::clear_audio(std::uint32_t device) {
  if (device != 0) SDL_ClearQueuedAudio(device);
}

// The device plays what it was given before it closes (for at most a second),
// so that the end of a movie's sound is heard.
void TPresenter::close_audio(std::uint32_t device) {
  if (device == 0) return;
  for (int waited = 0; waited < 1000 && SDL_GetQueuedAudioSize(device) > 0; waited += 5) SDL_Delay(5);
  SDL_Delay(20);  // the device's own last piece
  SDL_CloseAudioDevice(device);
}

}  // namespace directx
