// The player's picture output through DirectDraw: a 640 x 480 primary surface
// at 16 bits, and either an off-screen surface of the movie's size that is
// Blt onto the primary surface, or the primary surface locked and drawn into
// directly, the movie centred on it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "directx.h"

namespace tovel {

enum class TPresentMode { blt, lock };

// The display mode the player sets.
constexpr int kScreenWidth = 640;
constexpr int kScreenHeight = 480;

// The movie's top-left pixel on the screen: centred, its bottom row on row
// height/2 + 239 of a 480-row screen.
struct TPoint {
  int x = 0;
  int y = 0;
};
TPoint movie_origin(int movie_width, int movie_height);

// The part of the primary surface the window shows: where the movie is Blt,
// the movie's rectangle (what of it lies on the screen); where it is drawn
// into the locked primary surface, the whole primary (whole is then true).
struct TWindowPart {
  bool whole = true;
  RECT rect{0, 0, kScreenWidth, kScreenHeight};
};
TWindowPart window_part(int movie_width, int movie_height, TPresentMode mode);

class TScreen {
 public:
  ~TScreen() { close(); }
  // Creates DirectDraw, sets the display mode and creates the primary
  // surface; throws std::runtime_error when DirectDraw refuses.
  void open(TPresentMode mode);
  // The movie's picture size; in Blt mode this creates the off-screen
  // surface.  The window is told which part of the screen to show.
  void set_movie_size(int width, int height);
  // Shows a picture of palette indices with a palette of 256 x (r, g, b)
  // 8-bit entries, in the pixel layout the primary surface reports.
  void show(const std::uint8_t* indices, const std::uint8_t* palette_rgb);
  // Shows a picture of 15-bit colours (0RRRRRGGGGGBBBBB; the top bit is
  // ignored) in the same way.
  void show_colours(const std::uint16_t* colours);
  void close();
  // The primary surface (to look at what was shown).
  IDirectDrawSurface* primary() const { return primary_; }
  // Presentations that DirectDraw refused (the first one is reported).
  long failures() const { return failures_; }

 private:
  void build_pixel_table(const std::uint8_t* palette_rgb);
  void build_colour_table();
  void present();
  void draw(std::uint8_t* memory, long pitch, int surface_width, int surface_height, int x0, int y0);
  void report(const char* call, HRESULT result);

  TPresentMode mode_ = TPresentMode::blt;
  IDirectDraw* draw_ = nullptr;
  IDirectDrawSurface* primary_ = nullptr;
  IDirectDrawSurface* picture_ = nullptr;
  DDPIXELFORMAT format_{};
  int screen_width_ = kScreenWidth;
  int screen_height_ = kScreenHeight;
  int width_ = 0;
  int height_ = 0;
  const std::uint8_t* indices_ = nullptr;
  std::uint32_t pixel_table_[256] = {};
  const std::uint16_t* colours_ = nullptr;  // instead of indices_ for a 15-bit picture
  std::vector<std::uint32_t> colour_table_;  // surface value of every 15-bit colour
  long failures_ = 0;
};

}  // namespace tovel
