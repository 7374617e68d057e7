/*
 * Turns decoded movie pictures into pixels on a DirectDraw primary surface. open comes first,
 * because it fixes the mode and the pixel format that the rest relies on; set_movie_size must
 * follow before a picture can appear. show and show_colours each note the caller's picture, make
 * sure a lookup table of ready surface values exists, and hand over to present. That locks either
 * the primary or an off-screen surface, lets draw fill it through the table, and in Blt mode
 * copies the result across. Setup calls report failure by exception, while a failed frame is only
 * counted.
 */
#include "screen.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace tovel {
namespace {

std::string hex_result(HRESULT r) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08X", static_cast<unsigned>(r));
  return text;
}

void check(HRESULT r, const char* call) {
  if (FAILED(r)) throw std::runtime_error(std::string("DirectDraw ") + call + " failed with " + hex_result(r));
}

// Places an 8-bit colour component into a mask of any position and width.
std::uint32_t place(std::uint8_t value, DWORD mask) {
  // An empty mask has no set bit to stop the first loop below.
  if (mask == 0) return 0;
  int shift = 0, bits = 0;
  while (!((mask >> shift) & 1u)) ++shift;
  while (shift + bits < 32 && ((mask >> (shift + bits)) & 1u)) ++bits;
  // Wide masks get the value shifted up, narrow ones lose its low bits. With value 200 and mask
  // 0x07E0, shift is 5 and bits is 6, so 200 >> 2 = 50 lands as 0x0640.
  const std::uint32_t v = bits >= 8 ? static_cast<std::uint32_t>(value) << (bits - 8) : value >> (8 - bits);
  return v << shift;
}

}  // namespace

// A movie larger than the screen gets a negative origin, which callers must clip: width 800 gives
// x = -80. Height is halved separately, so an odd height of 321 starts at row 80, not 79.
TPoint movie_origin(int movie_width, int movie_height) {
  return TPoint{(kScreenWidth - movie_width) / 2, kScreenHeight / 2 - movie_height / 2};
}

TWindowPart window_part(int movie_width, int movie_height, TPresentMode mode) {
  TWindowPart part;
  if (mode == TPresentMode::lock || movie_width <= 0 || movie_height <= 0) return part;
  const TPoint o = movie_origin(movie_width, movie_height);
  part.whole = false;
  part.rect = RECT{std::max(o.x, 0), std::max(o.y, 0), std::min(o.x + movie_width, kScreenWidth),
                   std::min(o.y + movie_height, kScreenHeight)};
  return part;
}

void TScreen::open(TPresentMode mode) {
  mode_ = mode;
  check(DirectDrawCreate(nullptr, &draw_, nullptr), "DirectDrawCreate");
  // Exclusive full screen where the display mode can be set; otherwise the
  // desktop as it is, which must then be 16-bit (as a 16-bit Xvfb screen):
  // a capture library records 16-bit frames.
  if (FAILED(draw_->SetCooperativeLevel(directx_window(), DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN)) ||
      FAILED(draw_->SetDisplayMode(kScreenWidth, kScreenHeight, 16))) {
    check(draw_->SetCooperativeLevel(directx_window(), DDSCL_NORMAL), "SetCooperativeLevel");
    DDSURFACEDESC desktop{};
    desktop.dwSize = sizeof(desktop);
    check(draw_->GetDisplayMode(&desktop), "GetDisplayMode");
    if (desktop.ddpfPixelFormat.dwRGBBitCount != 16)
      throw std::runtime_error("the display mode 640 x 480 at 16 bits cannot be set, and the desktop has " +
                               std::to_string(desktop.ddpfPixelFormat.dwRGBBitCount) +
                               " bits per pixel; 16 are needed");
  }
  DDSURFACEDESC d{};
  d.dwSize = sizeof(d);
  // No size or format is given: a primary surface takes both from the current display mode, so the
  // mode must be settled before this.
  d.dwFlags = DDSD_CAPS;
  d.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
  check(draw_->CreateSurface(&d, &primary_, nullptr), "CreateSurface (primary)");
  format_ = DDPIXELFORMAT{};
  format_.dwSize = sizeof(format_);
  check(primary_->GetPixelFormat(&format_), "GetPixelFormat");
  // draw writes either two or four bytes per pixel, so other depths are refused here.
  if (format_.dwRGBBitCount != 16 && format_.dwRGBBitCount != 32)
    throw std::runtime_error("the primary surface has " + std::to_string(format_.dwRGBBitCount) +
                             " bits per pixel; 16 or 32 are needed");
}

void TScreen::set_movie_size(int width, int height) {
  width_ = width;
  height_ = height;
  const TWindowPart part = window_part(width, height, mode_);
  directx_set_window_part(part.whole ? nullptr : &part.rect);
  if (mode_ != TPresentMode::blt) return;
  // The pointer is cleared before the new surface is created, so a failure there leaves nothing
  // for close to release twice.
  if (picture_) {
    picture_->Release();
    picture_ = nullptr;
  }
  DDSURFACEDESC d{};
  d.dwSize = sizeof(d);
  // With no pixel format requested, the surface gets the primary's, so table values built from
  // format_ suit both surfaces.
  d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
  d.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN;
  d.dwWidth = static_cast<DWORD>(width);
  d.dwHeight = static_cast<DWORD>(height);
  check(draw_->CreateSurface(&d, &picture_, nullptr), "CreateSurface (picture)");
}

// Rebuilt for every indexed picture, since the palette may differ each time.
void TScreen::build_pixel_table(const std::uint8_t* palette_rgb) {
  for (int i = 0; i < 256; ++i)
    pixel_table_[i] = place(palette_rgb[3 * i], format_.dwRBitMask) | place(palette_rgb[3 * i + 1], format_.dwGBitMask) |
                      place(palette_rgb[3 * i + 2], format_.dwBBitMask);
}

// A 5-bit component widened to 8 bits, its top bits repeated below.
static std::uint8_t widen5(unsigned v) { return static_cast<std::uint8_t>((v & 0x1F) << 3 | (v & 0x1F) >> 2); }

// The values depend on format_ alone, so one fill serves all later pictures. With 5-6-5 masks,
// 0x7C00 has red 31, widened to 255 and placed as 0xF800.
void TScreen::build_colour_table() {
  if (!colour_table_.empty()) return;
  colour_table_.resize(0x8000);
  for (unsigned c = 0; c < 0x8000; ++c)
    colour_table_[c] = place(widen5(c >> 10), format_.dwRBitMask) | place(widen5(c >> 5), format_.dwGBitMask) |
                       place(widen5(c), format_.dwBBitMask);
}

// Draws the movie with its top-left pixel at (x0, y0) of a locked surface,
// leaving out whatever falls outside the surface.
void TScreen::draw(std::uint8_t* memory, long pitch, int surface_width, int surface_height, int x0, int y0) {
  const int bytes = static_cast<int>(format_.dwRGBBitCount / 8);
  for (int y = 0; y < height_; ++y) {
    const int sy = y0 + y;
    if (sy < 0 || sy >= surface_height) continue;
    // pitch counts bytes and can exceed the visible row, so rows are stepped by it and not by
    // width.
    std::uint8_t* row = memory + static_cast<std::ptrdiff_t>(sy) * pitch;
    const std::ptrdiff_t first = static_cast<std::ptrdiff_t>(y) * width_;
    for (int x = 0; x < width_; ++x) {
      const int sx = x0 + x;
      if (sx < 0 || sx >= surface_width) continue;
      // A non-null colours_ decides the picture type; the mask keeps the index within the table's
      // 0x8000 entries.
      const std::uint32_t v = colours_ ? colour_table_[colours_[first + x] & 0x7FFFu] : pixel_table_[indices_[first + x]];
      std::uint8_t* p = row + static_cast<std::ptrdiff_t>(sx) * bytes;
      // Bytes go out lowest first, the order of a little-endian surface.
      p[0] = static_cast<std::uint8_t>(v);
      p[1] = static_cast<std::uint8_t>(v >> 8);
      if (bytes == 4) {
        p[2] = static_cast<std::uint8_t>(v >> 16);
        p[3] = static_cast<std::uint8_t>(v >> 24);
      }
    }
  }
}

void TScreen::report(const char* call, HRESULT result) {
  if (failures_++ == 0)
    std::fprintf(stderr, "tovel: warning: %s failed with %s; frames may be missing\n", call, hex_result(result).c_str());
}

void TScreen::show(const std::uint8_t* indices, const std::uint8_t* palette_rgb) {
  if (!primary_ || width_ <= 0) return;
  indices_ = indices;
  // Left set, a pointer from an earlier 15-bit picture would make draw ignore the indices.
  colours_ = nullptr;
  build_pixel_table(palette_rgb);
  present();
}

void TScreen::show_colours(const std::uint16_t* colours) {
  if (!primary_ || width_ <= 0) return;
  colours_ = colours;
  build_colour_table();
  present();
}

void TScreen::present() {
  const TPoint origin = movie_origin(width_, height_);
  const int x0 = origin.x;
  const int y0 = origin.y;
  DDSURFACEDESC d{};
  d.dwSize = sizeof(d);
  if (mode_ == TPresentMode::lock) {
    // A null rectangle locks the whole surface; d returns its address, pitch and size, which draw
    // uses for clipping.
    HRESULT r = primary_->Lock(nullptr, &d, DDLOCK_WAIT | DDLOCK_WRITEONLY, nullptr);
    if (FAILED(r)) return report("Lock (primary)", r);
    draw(static_cast<std::uint8_t*>(d.lpSurface), d.lPitch, static_cast<int>(d.dwWidth), static_cast<int>(d.dwHeight),
         x0, y0);
    r = primary_->Unlock(d.lpSurface);
    if (FAILED(r)) report("Unlock (primary)", r);
    return;
  }
  HRESULT r = picture_->Lock(nullptr, &d, DDLOCK_WAIT | DDLOCK_WRITEONLY, nullptr);
  if (FAILED(r)) return report("Lock (picture)", r);
  draw(static_cast<std::uint8_t*>(d.lpSurface), d.lPitch, width_, height_, 0, 0);
  r = picture_->Unlock(d.lpSurface);
  if (FAILED(r)) return report("Unlock (picture)", r);
  // Only the part of the picture that fits on the screen is copied.
  RECT source{0, 0, width_, height_};
  // Source and target are trimmed by equal amounts so that Blt never scales. A movie 800 wide
  // spans -80 to 720 here and ends as source 80 to 720, target 0 to 640.
  RECT target{x0, y0, x0 + width_, y0 + height_};
  if (target.left < 0) {
    source.left -= target.left;
    target.left = 0;
  }
  if (target.top < 0) {
    source.top -= target.top;
    target.top = 0;
  }
  if (target.right > screen_width_) {
    source.right -= target.right - screen_width_;
    target.right = screen_width_;
  }
  if (target.bottom > screen_height_) {
    source.bottom -= target.bottom - screen_height_;
    target.bottom = screen_height_;
  }
  r = primary_->Blt(&target, picture_, &source, DDBLT_WAIT, nullptr);
  if (FAILED(r)) report("Blt", r);
}

// Surfaces are released before the DirectDraw object that created them. Clearing the pointers lets
// the destructor call this again after an explicit close, and makes later show calls return early.
void TScreen::close() {
  if (picture_) picture_->Release();
  if (primary_) primary_->Release();
  if (draw_) draw_->Release();
  picture_ = nullptr;
  primary_ = nullptr;
  draw_ = nullptr;
}

}  // namespace tovel
