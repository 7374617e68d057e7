// The block codes that both picture depths draw alike, one function per code,
// named by its number and what it shows. A depth describes how it reads a
// colour and how it tells the two layouts of a code apart; a decoder of that
// depth lists these functions, with its own for the codes that differ, in a
// table indexed by the code of the decoding map.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "block_patterns.h"
#include "mve_reader.h"

namespace mve {

// Everything one block of a frame draws from and into.
template <typename Pixel>
struct TBlockDrawing {
  Pixel* current;          // the picture being drawn
  const Pixel* previous;   // the other picture: the frame before
  const Pixel* two_back;   // the picture being drawn as it stood before the frame (16-bit code 0x6 only)
  int width;               // of both pictures, in pixels
  int height;
  std::size_t offset;      // of the block's top-left pixel, the same in every picture
  TByteReader& data;       // the block data
  TByteReader& motion;     // the one-byte displacements of codes 0x2, 0x3 and 0x4
  long& bad_vectors;       // copies refused because their source lay outside the picture
  long& undrawn_blocks;    // blocks of the code that has no drawing at this depth

  Pixel* block() const { return current + offset; }
};

template <typename Pixel>
using TBlockCode = void (*)(TBlockDrawing<Pixel>&);

// Copies the 8x8 block displaced by (dx, dy) from `source` into the block.
// The displacement is counted linearly in the picture (one that crosses the
// left or right edge continues on the neighbouring row). This is the one
// bounds check of every copying code: a source outside the picture is
// refused, and the block keeps what it had.
template <typename Pixel>
void copy_from(TBlockDrawing<Pixel>& b, const Pixel* source, int dx, int dy) {
  const long size = static_cast<long>(b.width) * b.height;
  const long start = static_cast<long>(b.offset) + static_cast<long>(dy) * b.width + dx;
  if (start < 0 || start + 7L * b.width + 8 > size) {
    ++b.bad_vectors;
    return;
  }
  Pixel* dst = b.block();
  const Pixel* src = source + start;
  for (int y = 0; y < 8; ++y) std::memmove(dst + y * b.width, src + y * b.width, 8 * sizeof(Pixel));
}

template <typename Depth>
void read_colours(TByteReader& data, typename Depth::Pixel* colours, int count) {
  for (int i = 0; i < count; ++i) colours[i] = Depth::colour(data);
}

// Code 0x0: the block at the same place in the frame before.
template <typename Depth>
void code_0x0_previous_copy(TBlockDrawing<typename Depth::Pixel>& b) {
  copy_from(b, b.previous, 0, 0);
}

// Code 0x1: unchanged, what the picture being drawn already holds.
template <typename Depth>
void code_0x1_unchanged(TBlockDrawing<typename Depth::Pixel>&) {}

// Code 0x2: a block of the picture being drawn, below or right of this one.
template <typename Depth>
void code_0x2_near_copy(TBlockDrawing<typename Depth::Pixel>& b) {
  int dx, dy;
  near_displacement(b.motion.u8(), false, dx, dy);
  copy_from(b, b.current, dx, dy);
}

// Code 0x3: as code 0x2 mirrored, above or left of this block.
template <typename Depth>
void code_0x3_near_copy_mirrored(TBlockDrawing<typename Depth::Pixel>& b) {
  int dx, dy;
  near_displacement(b.motion.u8(), true, dx, dy);
  copy_from(b, b.current, dx, dy);
}

// Code 0x4: the frame before, displaced by -8..7 each way (one byte: dx + 8
// in the low nibble, dy + 8 in the high one).
template <typename Depth>
void code_0x4_motion_copy(TBlockDrawing<typename Depth::Pixel>& b) {
  const int v = b.motion.u8();
  copy_from(b, b.previous, (v & 0xF) - 8, (v >> 4) - 8);
}

// A copy displaced by two signed bytes of the block data, dx first.
template <typename Pixel>
void copy_by_signed_bytes(TBlockDrawing<Pixel>& b, const Pixel* source) {
  const int dx = static_cast<std::int8_t>(b.data.u8());
  const int dy = static_cast<std::int8_t>(b.data.u8());
  copy_from(b, source, dx, dy);
}

// Code 0x5: the frame before, displaced by two signed bytes.
template <typename Depth>
void code_0x5_far_motion_copy(TBlockDrawing<typename Depth::Pixel>& b) {
  copy_by_signed_bytes(b, b.previous);
}

// Code 0x7: two colours with a pattern of pixels (first layout) or of 2x2 cells.
template <typename Depth>
void code_0x7_two_colour(TBlockDrawing<typename Depth::Pixel>& b) {
  typename Depth::Pixel c[2];
  read_colours<Depth>(b.data, c, 2);
  if (Depth::first_layout(c)) draw_bits1(b.block(), b.width, 8, 8, b.data.bytes(8), c);
  else draw_cells(b.block(), b.width, 2, 2, b.data.bytes(2), 1, c);
}

// Codes 0x8 and 0xA: `Colours` (2 or 4) colours with a pattern of one or two
// bits a pixel, either for each quadrant, each with colours of its own (first
// layout of the first group), or for two halves: left and right (first layout
// of the second group's colours) or top and bottom.
template <typename Depth, int Colours>
void draw_quadrants_or_halves(TBlockDrawing<typename Depth::Pixel>& b) {
  using Pixel = typename Depth::Pixel;
  constexpr int kBits = Colours == 2 ? 1 : 2;
  constexpr auto draw = Colours == 2 ? draw_bits1<Pixel> : draw_bits2<Pixel>;
  Pixel* p = b.block();
  const int w = b.width;
  Pixel c[2 * Colours];
  read_colours<Depth>(b.data, c, Colours);
  if (Depth::first_layout(c)) {
    for (int q = 0; q < 4; ++q) {
      if (q > 0) read_colours<Depth>(b.data, c, Colours);
      draw(p + quadrant_y[q] * w + quadrant_x[q], w, 4, 4, b.data.bytes(2 * kBits), c);
    }
    return;
  }
  const std::uint8_t* first = b.data.bytes(4 * kBits);
  read_colours<Depth>(b.data, c + Colours, Colours);
  const std::uint8_t* second = b.data.bytes(4 * kBits);
  if (Depth::first_layout(c + Colours)) {
    draw(p, w, 4, 8, first, c);
    draw(p + 4, w, 4, 8, second, c + Colours);
  } else {
    draw(p, w, 8, 4, first, c);
    draw(p + 4 * w, w, 8, 4, second, c + Colours);
  }
}

// Code 0x8: two colours and a pixel pattern for each quadrant, or for two halves.
template <typename Depth>
void code_0x8_quad_two_colour(TBlockDrawing<typename Depth::Pixel>& b) {
  draw_quadrants_or_halves<Depth, 2>(b);
}

// Code 0x9: four colours with a 2-bit pattern of pixels, of 2x2 cells, of
// 2x1 cells (pixel pairs in a row) or of 1x2 cells (pixel pairs in a column),
// chosen by the layouts of the first and of the second pair of colours.
template <typename Depth>
void code_0x9_four_colour(TBlockDrawing<typename Depth::Pixel>& b) {
  typename Depth::Pixel c[4];
  read_colours<Depth>(b.data, c, 4);
  auto* p = b.block();
  const int w = b.width;
  if (Depth::first_layout(c)) {
    if (Depth::first_layout(c + 2)) draw_bits2(p, w, 8, 8, b.data.bytes(16), c);
    else draw_cells(p, w, 2, 2, b.data.bytes(4), 2, c);
  } else {
    if (Depth::first_layout(c + 2)) draw_cells(p, w, 2, 1, b.data.bytes(8), 2, c);
    else draw_cells(p, w, 1, 2, b.data.bytes(8), 2, c);
  }
}

// Code 0xA: four colours and a 2-bit pixel pattern for each quadrant, or for two halves.
template <typename Depth>
void code_0xA_quad_four_colour(TBlockDrawing<typename Depth::Pixel>& b) {
  draw_quadrants_or_halves<Depth, 4>(b);
}

// Code 0xE: one colour.
template <typename Depth>
void code_0xE_solid(TBlockDrawing<typename Depth::Pixel>& b) {
  fill_rect(b.block(), b.width, 8, 8, Depth::colour(b.data));
}

}  // namespace mve
