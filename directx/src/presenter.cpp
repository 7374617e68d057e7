// Presentation through SDL2: the primary surface (or the part of it the host
// names) in a window of that size, scaled down to fit the desktop, and the
// sound buffers on audio devices.  Headless is automatic: without a display
// (no DISPLAY or WAYLAND_DISPLAY) or when SDL cannot start its video, pictures
// go nowhere; without an audio device, or on the fast clock (sound cannot be
// played faster than real time), sound goes nowhere and the buffers' cursors
// still advance by the library's clock.  Either failure is kept in SDL's
// words for the host to tell its user.
#include <SDL.h>

#include <algorithm>
#include <cstdint>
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
  if (headless_requested()) return false;
  if (!display_present()) {
    display_problem_ = "neither DISPLAY nor WAYLAND_DISPLAY is set";
    return false;
  }
  // With only an X display, SDL is told so; otherwise it first probes for
  // Wayland and complains on standard error when there is none.
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (!(wayland && *wayland)) SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    display_problem_ = SDL_GetError();
    return false;
  }
  // Hidden until the host names the part to show or shows its first
  // picture, so that it never appears at a size it does not keep.
  const RECT part = shown_part();
  SDL_Window* window = SDL_CreateWindow("tovel", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                        part.right - part.left, part.bottom - part.top,
                                        SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE);
  if (!window) {
    display_problem_ = std::string("cannot create a window: ") + SDL_GetError();
    return false;
  }
  SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, 0);
  if (!renderer) {
    display_problem_ = std::string("cannot draw in a window: ") + SDL_GetError();
    SDL_DestroyWindow(window);
    return false;
  }
  window_ = window;
  renderer_ = renderer;
  fit_window();
  return true;
}

void TPresenter::prepare_window() {
  if (!video_tried_) video_ok_ = open_window();
}

RECT TPresenter::shown_part() const {
  const LONG width = texture_ ? texture_width_ : 640;
  const LONG height = texture_ ? texture_height_ : 480;
  const RECT whole{0, 0, width, height};
  if (!has_part_) return whole;
  const RECT r{std::clamp(part_.left, LONG{0}, width), std::clamp(part_.top, LONG{0}, height),
               std::clamp(part_.right, LONG{0}, width), std::clamp(part_.bottom, LONG{0}, height)};
  return r.right > r.left && r.bottom > r.top ? r : whole;
}

// The window takes the part's size, scaled down to the desktop's usable area
// less the window's frame; the renderer's logical size keeps the aspect when
// the window is resized or fills the screen.
void TPresenter::fit_window() {
  if (!window_) return;
  auto* window = static_cast<SDL_Window*>(window_);
  const RECT part = shown_part();
  const LONG width = part.right - part.left;
  const LONG height = part.bottom - part.top;
  SDL_RenderSetLogicalSize(static_cast<SDL_Renderer*>(renderer_), width, height);
  if (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN) return;
  const int display = std::max(0, SDL_GetWindowDisplayIndex(window));
  SDL_Rect usable{0, 0, width, height};
  if (SDL_GetDisplayUsableBounds(display, &usable) != 0 && SDL_GetDisplayBounds(display, &usable) != 0)
    usable = SDL_Rect{0, 0, width, height};
  // The frame is known only where a window manager draws one.
  int top = 0, left = 0, bottom = 0, right = 0;
  if (SDL_GetWindowBordersSize(window, &top, &left, &bottom, &right) != 0) top = left = bottom = right = 0;
  LONG fit_width = width, fit_height = height;
  directx_fit_size(width, height, usable.w - left - right, usable.h - top - bottom, &fit_width, &fit_height);
  int now_width = 0, now_height = 0;
  SDL_GetWindowSize(window, &now_width, &now_height);
  if (now_width == fit_width && now_height == fit_height) return;
  SDL_SetWindowSize(window, fit_width, fit_height);
  SDL_SetWindowPosition(window, SDL_WINDOWPOS_CENTERED_DISPLAY(display), SDL_WINDOWPOS_CENTERED_DISPLAY(display));
}

void TPresenter::set_window_part(const RECT* part) {
  has_part_ = part != nullptr;
  if (part) part_ = *part;
  fit_window();
  // The host knows what it will show: the window appears now, before the
  // host starts its clock, rather than holding up the first picture.
  reveal_window();
  render();
}

void TPresenter::reveal_window() {
  if (!window_ || window_shown_) return;
  auto* renderer = static_cast<SDL_Renderer*>(renderer_);
  SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
  SDL_RenderClear(renderer);
  SDL_RenderPresent(renderer);
  SDL_ShowWindow(static_cast<SDL_Window*>(window_));
  window_shown_ = true;
  fit_window();  // now that a window manager may have framed it
}

void TPresenter::render() {
  if (!texture_) return;
  auto* renderer = static_cast<SDL_Renderer*>(renderer_);
  const RECT part = shown_part();
  const SDL_Rect source{part.left, part.top, part.right - part.left, part.bottom - part.top};
  SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
  SDL_RenderClear(renderer);
  SDL_RenderCopy(renderer, static_cast<SDL_Texture*>(texture_), &source, nullptr);
  SDL_RenderPresent(renderer);
}

void TPresenter::toggle_full_screen() {
  if (!window_) return;
  auto* window = static_cast<SDL_Window*>(window_);
  const bool full = (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN) != 0;
  // The desktop's own mode: no mode change, and the part scaled to the screen.
  SDL_SetWindowFullscreen(window, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
  if (full) fit_window();
  render();
}

void TPresenter::poll_events() {
  // Nothing to read before SDL started (headless, or no window yet).
  if (SDL_WasInit(SDL_INIT_EVENTS) == 0) return;
  SDL_Event event;
  while (SDL_PollEvent(&event)) {
    if (event.type == SDL_QUIT) {
      quit_requested_ = true;
    } else if (event.type == SDL_KEYDOWN) {
      switch (event.key.keysym.sym) {
        case SDLK_ESCAPE:
        case SDLK_q:
          quit_requested_ = true;
          break;
        case SDLK_SPACE:
          if (!event.key.repeat) directx_set_paused(paused() ? 0 : 1);
          break;
        case SDLK_f:
          if (!event.key.repeat) toggle_full_screen();
          break;
        default:
          break;
      }
    } else if (event.type == SDL_WINDOWEVENT && (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
                                                  event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)) {
      render();  // a paused movie's picture stays in the window
    }
  }
}

bool TPresenter::window_state(LONG& width, LONG& height, bool& full_screen) const {
  if (!window_) return false;
  auto* window = static_cast<SDL_Window*>(window_);
  int w = 0, h = 0;
  SDL_GetWindowSize(window, &w, &h);
  width = w;
  height = h;
  full_screen = (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN) != 0;
  return true;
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
    fit_window();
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
  reveal_window();
  render();
  poll_events();
}

std::uint32_t TPresenter::open_audio(const WAVEFORMATEX& format) {
  if (headless_requested() || fast_clock()) return 0;
  std::lock_guard<std::mutex> lock(audio_mutex_);
  if (!audio_tried_) {
    audio_tried_ = true;
    if (!audio_device_present()) sound_problem_ = "no sound server or sound card found";
    else if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) sound_problem_ = SDL_GetError();
    else audio_ok_ = true;
  }
  if (!audio_ok_) return 0;
  SDL_AudioSpec want{};
  want.freq = static_cast<int>(format.nSamplesPerSec);
  want.format = format.wBitsPerSample == 8 ? AUDIO_U8 : AUDIO_S16LSB;
  want.channels = static_cast<Uint8>(format.nChannels);
  want.samples = 512;
  const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
  if (device == 0) {
    // The first reason stays: the host may hold on to its text.
    if (sound_problem_.empty()) sound_problem_ = SDL_GetError();
    return 0;
  }
  SDL_PauseAudioDevice(device, paused() ? 1 : 0);
  devices_.push_back(device);
  return device;
}

void TPresenter::queue_audio(std::uint32_t device, const std::uint8_t* bytes, std::uint32_t count) {
  if (device != 0 && count != 0) SDL_QueueAudio(device, bytes, count);
}

void TPresenter::clear_audio(std::uint32_t device) {
  if (device != 0) SDL_ClearQueuedAudio(device);
}

void TPresenter::hold_audio(bool hold) {
  std::lock_guard<std::mutex> lock(audio_mutex_);
  for (const std::uint32_t device : devices_) SDL_PauseAudioDevice(device, hold ? 1 : 0);
}

// The device plays what it was given before it closes (for at most a second),
// so that the end of a movie's sound is heard; a paused device would never
// play it, and drops it.
void TPresenter::close_audio(std::uint32_t device) {
  if (device == 0) return;
  {
    std::lock_guard<std::mutex> lock(audio_mutex_);
    devices_.erase(std::remove(devices_.begin(), devices_.end(), device), devices_.end());
  }
  if (paused()) SDL_ClearQueuedAudio(device);
  for (int waited = 0; waited < 1000 && SDL_GetQueuedAudioSize(device) > 0; waited += 5) SDL_Delay(5);
  SDL_Delay(20);  // the device's own last piece
  SDL_CloseAudioDevice(device);
}

}  // namespace directx

extern "C" {

void directx_poll_events(void) { directx::TPresenter::instance().poll_events(); }

void directx_set_window_part(const RECT* part) { directx::TPresenter::instance().set_window_part(part); }

void directx_fit_size(LONG width, LONG height, LONG max_width, LONG max_height, LONG* fit_width, LONG* fit_height) {
  width = std::max<LONG>(width, 1);
  height = std::max<LONG>(height, 1);
  max_width = std::max<LONG>(max_width, 1);
  max_height = std::max<LONG>(max_height, 1);
  LONG w = width, h = height;
  // Products in 64 bits: sizes of a few thousand pixels overflow 32.
  if (width > max_width || height > max_height) {
    if (static_cast<std::int64_t>(width) * max_height >= static_cast<std::int64_t>(height) * max_width) {
      w = max_width;  // the width is the tighter limit
      h = static_cast<LONG>((2 * static_cast<std::int64_t>(height) * max_width + width) / (2 * width));
    } else {
      h = max_height;
      w = static_cast<LONG>((2 * static_cast<std::int64_t>(width) * max_height + height) / (2 * height));
    }
  }
  if (fit_width) *fit_width = std::clamp<LONG>(w, 1, max_width);
  if (fit_height) *fit_height = std::clamp<LONG>(h, 1, max_height);
}

BOOL directx_window_state(LONG* width, LONG* height, BOOL* full_screen) {
  LONG w = 0, h = 0;
  bool full = false;
  if (!directx::TPresenter::instance().window_state(w, h, full)) return 0;
  if (width) *width = w;
  if (height) *height = h;
  if (full_screen) *full_screen = full ? 1 : 0;
  return 1;
}

const char* directx_display_problem(void) {
  const std::string& problem = directx::TPresenter::instance().display_problem();
  return problem.empty() ? nullptr : problem.c_str();
}

const char* directx_sound_problem(void) {
  const std::string& problem = directx::TPresenter::instance().sound_problem();
  return problem.empty() ? nullptr : problem.c_str();
}

}
