// The MVE block codes of a 16-bit (hi-colour) movie: what the player draws
// for each code the encoder writes at this depth, its payload byte by byte,
// and the pictures the player holds (15-bit colours, 0RRRRRGGGGGBBBBB).
//
// The codes mean what they mean in an 8-bit movie, with two differences.
// A colour is a 15-bit value of two bytes (little-endian), and where the 8-bit
// code chooses its layout by comparing two palette indices, the top bit of
// the first colour of the pair chooses it (clear: the layout of "P0 <= P1"),
// so any two colours can be drawn in either layout. The one-byte displacement
// of code 0x4 does not stand among the payloads: every frame's block data
// starts with a 16-bit offset (from the start of the block data) of a stream
// of its own that holds the displacement bytes in block order
// (hicolor_block_data). There is no checkerboard at this depth (0xF draws
// nothing in a player), so the encoder never writes it.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "mve/mve_writer.h"

using TColour15 = std::uint16_t;

// A 15-bit colour's component (0..31) widened to 8 bits as a player shows it.
constexpr std::int32_t widen5(std::int32_t v) { return (v << 3) | (v >> 2); }
inline std::int32_t red8(TColour15 c) { return widen5((c >> 10) & 31); }
inline std::int32_t green8(TColour15 c) { return widen5((c >> 5) & 31); }
inline std::int32_t blue8(TColour15 c) { return widen5(c & 31); }
// The 5-bit value whose widened form lies nearest an 8-bit component (the
// smaller of two equally near), for every 8-bit value.
extern const std::array<std::uint8_t, 256> nearest5_of;
inline std::int32_t nearest5(std::int32_t component8) { return nearest5_of[static_cast<std::size_t>(component8 & 0xFF)]; }
inline TColour15 colour15(std::int32_t red, std::int32_t green, std::int32_t blue) {
  return static_cast<TColour15>(nearest5(red) << 10 | nearest5(green) << 5 | nearest5(blue));
}

// The layouts of a code: the pixel pattern of 0x7 and 0x9 (and the
// quadrants of 0x8 and 0xA), or the pattern of 2x2 cells of 0x7 and 0x9.
enum class THicolorLayout : std::uint8_t { pixels = 0, cells = 1 };

// One way of coding one block at 16 bits. What counts by code:
//   0x0, 0x1: nothing;  0x4: dx, dy (-8..7);
//   0xE: colours[0];  0xD: colours[0..3] top-left, top-right, bottom-left,
//     bottom-right;  0xC: pixels[0..15], one colour a 2x2 cell, raster order;
//   0xB: pixels[0..63];
//   0x7: colours[0..1], map (0..1 a pixel; with cells the value of each
//     pixel's cell);  0x9: colours[0..3], map 0..3 likewise;
//   0x8: colours[2q], colours[2q+1] of quadrant q, map 0..1 a pixel;
//   0xA: colours[4q .. 4q+3] of quadrant q, map 0..3 a pixel;
//   quadrants q in the payload's order: top-left, bottom-left, top-right,
//   bottom-right.
// map is in the block's raster order.
struct THicolorBlock {
  std::uint8_t code = 0xB;
  THicolorLayout layout = THicolorLayout::pixels;
  std::int8_t dx = 0;
  std::int8_t dy = 0;
  std::array<TColour15, 16> colours{};
  std::array<std::uint8_t, 64> map{};
  std::array<TColour15, 64> pixels{};
};

// Payload bytes of the block (the displacement byte of 0x4 included, which
// goes into the displacement stream); std::out_of_range for a code the
// encoder does not write at this depth (0x2, 0x3, 0x5, 0x6, 0xF).
std::int32_t hicolor_payload_size(const THicolorBlock& block);
// Appends the payload (for 0x4 its displacement byte).
void emit_hicolor_block(const THicolorBlock& block, TBytes& out);

// The pictures a player holds: W*H colours each, top row first.
struct THicolorViews {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<TColour15> current;   // the frame being drawn
  std::vector<TColour15> previous;  // the frame before (empty on the first)
  std::vector<TColour15> two_back;  // the one before that (empty on the first two)

  void setup(std::int32_t frame_width, std::int32_t frame_height);
  // Once per frame before it is drawn (from the second frame on): current
  // becomes previous, previous becomes two_back, and current starts as a copy
  // of two_back (black on the second frame), since a player draws the frame
  // over the picture it showed two frames back.
  void rotate();
};

// Draws the block, exactly as a player decodes it, into views.current at
// the block whose top-left pixel is at offset. A displacement must keep the
// block inside the picture (counted linearly, as in a player).
void draw_hicolor_block(const THicolorBlock& block, THicolorViews& views, std::int32_t offset);

// The block data of one video_data piece: the displacement stream's offset,
// the payloads of every block but the displacement bytes, then those bytes
// (both in block order). std::length_error when the displacement stream
// would start past what the 16-bit offset can say.
TBytes hicolor_block_data(const TBytes& main_payloads, const TBytes& displacements);
// True for the codes whose payload is a displacement byte (only 0x4 is written).
inline bool is_displacement_code(std::uint8_t code) { return code == 0x2 || code == 0x3 || code == 0x4; }
