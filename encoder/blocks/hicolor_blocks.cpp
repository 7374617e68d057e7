/*
 * Turns one coded 16-bit block into payload bytes and into the pixels a player shows, both from
 * the same THicolorBlock. The size, emit and draw functions each switch on the block's code, so a
 * change to a code's layout has to reach all three. Emitting only appends to the caller's buffer,
 * while drawing writes views.current and may read views.previous, so setup has to come first and
 * rotate before each later frame. hicolor_block_data finally joins the payloads and the
 * displacement bytes, which the caller gathers in separate buffers.
 */
#include "blocks/hicolor_blocks.h"

#include <stdexcept>
#include <string>
#include <utility>

namespace {

constexpr int quadrant_x[4] = {0, 0, 4, 4};  // payload order: top-left, bottom-left, top-right, bottom-right
constexpr int quadrant_y[4] = {0, 4, 0, 4};

// Bit 15 of the colour is masked off, so flag alone decides it. 0x7C00 with the flag becomes
// 0xFC00 and goes out as 00 FC.
void put_colour(TColour15 colour, bool flag, TBytes& out) {
  const std::uint16_t v = static_cast<std::uint16_t>((colour & 0x7FFF) | (flag ? 0x8000 : 0));
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// Pattern values of the w x h area at (x0, y0) of the block, `bits` bits
// each, least significant first, in raster order.
void put_pattern(const std::array<std::uint8_t, 64>& map, int x0, int y0, int w, int h, int bits, TBytes& out) {
  // With 1 or 2 bits a value, filled reaches exactly 8, and each area used here fills whole bytes,
  // so nothing is left to flush. Values are not masked: one too large for its bits would spill
  // into its neighbours. At 2 bits, 1, 2, 3, 0 pack to 0x39.
  unsigned acc = 0;
  int filled = 0;
  for (int y = y0; y < y0 + h; ++y)
    for (int x = x0; x < x0 + w; ++x) {
      acc |= static_cast<unsigned>(map[static_cast<std::size_t>(8 * y + x)]) << filled;
      filled += bits;
      if (filled == 8) {
        out.push_back(static_cast<std::uint8_t>(acc));
        acc = 0;
        filled = 0;
      }
    }
}

// The pattern of 2x2 cells: one value a cell, taken from the cell's top-left pixel.
void put_cell_pattern(const std::array<std::uint8_t, 64>& map, int bits, TBytes& out) {
  std::array<std::uint8_t, 64> cells{};
  // Cell (1, 2) reads map[34], which is row 4, column 2. The cell's other three pixels are ignored
  // here but drawn from their own map entries, so all four must agree or the picture departs from
  // the payload.
  for (int cy = 0; cy < 4; ++cy)
    for (int cx = 0; cx < 4; ++cx) cells[static_cast<std::size_t>(4 * cy + cx)] = map[static_cast<std::size_t>(16 * cy + 2 * cx)];
  unsigned acc = 0;
  int filled = 0;
  for (int k = 0; k < 16; ++k) {
    acc |= static_cast<unsigned>(cells[static_cast<std::size_t>(k)]) << filled;
    filled += bits;
    if (filled == 8) {
      out.push_back(static_cast<std::uint8_t>(acc));
      acc = 0;
      filled = 0;
    }
  }
}

// Has to number the quadrants as quadrant_x and quadrant_y do: the emitter walks those tables,
// drawing asks here. Pixel (5, 2) gives 2, top-right.
int quadrant_of(int x, int y) { return (x >= 4 ? 2 : 0) + (y >= 4 ? 1 : 0); }

// Being noreturn, it lets hicolor_payload_size end its default case without a value.
[[noreturn]] void refuse(std::uint8_t code) {
  throw std::out_of_range("the encoder writes no block code " + std::to_string(code) + " in a 16-bit movie");
}

}  // namespace

namespace {

// nearest5 of every 8-bit value, made once at compile time.
struct TNearest5 {
  std::array<std::uint8_t, 256> of{};
  constexpr TNearest5() {
    for (std::int32_t c = 0; c < 256; ++c) {
      std::int32_t best = 0;
      for (std::int32_t v = 1; v < 32; ++v) {
        const std::int32_t d = widen5(v) - c;
        const std::int32_t best_d = widen5(best) - c;
        // The strict comparison keeps the smaller value on a tie: 4 lies midway between widen5(0)
        // = 0 and widen5(1) = 8, and stays 0.
        if (d * d < best_d * best_d) best = v;
      }
      of[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(best);
    }
  }
};

}  // namespace

// The header's extern declaration gives this const external linkage; without it the table would be
// local to this source.
const std::array<std::uint8_t, 256> nearest5_of = TNearest5().of;

std::int32_t hicolor_payload_size(const THicolorBlock& block) {
  const bool cells = block.layout == THicolorLayout::cells;
  switch (block.code) {
    case 0x0:
    case 0x1:
      return 0;
    case 0x4:
      return 1;
    // Two bytes a colour plus the pattern: 16 cells at one bit take 2 bytes, 64 pixels take 8.
    case 0x7:
      return cells ? 4 + 2 : 4 + 8;
    case 0x8:
      return 4 * (4 + 2);
    case 0x9:
      return cells ? 8 + 4 : 8 + 16;
    case 0xA:
      return 4 * (8 + 4);
    case 0xB:
      return 128;
    case 0xC:
      return 32;
    case 0xD:
      return 8;
    case 0xE:
      return 2;
    default:
      refuse(block.code);
  }
}

void emit_hicolor_block(const THicolorBlock& block, TBytes& out) {
  const bool cells = block.layout == THicolorLayout::cells;
  const auto& c = block.colours;
  switch (block.code) {
    case 0x0:
    case 0x1:
      return;
    case 0x4:
      // Each component moves from -8..7 to 0..15, dx in the low four bits: dx = -3, dy = 2 gives 5
      // + 16 * 10 = 0xA5. A dx out of range would carry into dy.
      out.push_back(static_cast<std::uint8_t>((block.dx + 8) + 16 * (block.dy + 8)));
      return;
    case 0x7:
      put_colour(c[0], cells, out);
      put_colour(c[1], false, out);
      if (cells) put_cell_pattern(block.map, 1, out);
      else put_pattern(block.map, 0, 0, 8, 8, 1, out);
      return;
    case 0x8:
      for (int q = 0; q < 4; ++q) {
        // The top bit stays clear because a player reads the layout from it.
        put_colour(c[static_cast<std::size_t>(2 * q)], false, out);
        put_colour(c[static_cast<std::size_t>(2 * q + 1)], false, out);
        put_pattern(block.map, quadrant_x[q], quadrant_y[q], 4, 4, 1, out);
      }
      return;
    case 0x9:
      // The first colour's bit clear; the third's chooses pixels or 2x2 cells.
      put_colour(c[0], false, out);
      put_colour(c[1], false, out);
      put_colour(c[2], cells, out);
      put_colour(c[3], false, out);
      if (cells) put_cell_pattern(block.map, 2, out);
      else put_pattern(block.map, 0, 0, 8, 8, 2, out);
      return;
    case 0xA:
      for (int q = 0; q < 4; ++q) {
        for (int i = 0; i < 4; ++i) put_colour(c[static_cast<std::size_t>(4 * q + i)], false, out);
        put_pattern(block.map, quadrant_x[q], quadrant_y[q], 4, 4, 2, out);
      }
      return;
    case 0xB:
      for (int i = 0; i < 64; ++i) put_colour(block.pixels[static_cast<std::size_t>(i)], false, out);
      return;
    case 0xC:
      for (int i = 0; i < 16; ++i) put_colour(block.pixels[static_cast<std::size_t>(i)], false, out);
      return;
    case 0xD:
      // Row by row here, unlike the column-wise quadrant order of 0x8 and 0xA.
      for (int i = 0; i < 4; ++i) put_colour(c[static_cast<std::size_t>(i)], false, out);
      return;
    case 0xE:
      put_colour(c[0], false, out);
      return;
    default:
      refuse(block.code);
  }
}

void THicolorViews::setup(std::int32_t frame_width, std::int32_t frame_height) {
  width = frame_width;
  height = frame_height;
  current.assign(static_cast<std::size_t>(width) * height, 0);
  // An empty picture means there is no such frame yet; rotate and the copy codes test for it.
  previous.clear();
  two_back.clear();
}

void THicolorViews::rotate() {
  // two_back must take previous before previous is overwritten. current is then refilled by a
  // copy, not a move, because two_back has to survive until the next rotation.
  two_back = std::move(previous);
  previous = std::move(current);
  // The player draws the new frame over the picture it showed two frames
  // back; on the second frame that picture is still black.
  if (two_back.empty()) current.assign(static_cast<std::size_t>(width) * height, 0);
  else current = two_back;
}

void draw_hicolor_block(const THicolorBlock& block, THicolorViews& views, std::int32_t offset) {
  const std::int32_t w = views.width;
  TColour15* p = views.current.data() + offset;
  auto at = [&](int x, int y) -> TColour15& { return p[static_cast<std::ptrdiff_t>(y) * w + x]; };
  const auto& c = block.colours;
  const auto& map = block.map;
  switch (block.code) {
    case 0x0:
    case 0x4: {
      if (views.previous.empty()) throw std::logic_error("a copy from the previous frame on the first frame");
      const std::int32_t source = offset + (block.code == 0x4 ? block.dy * w + block.dx : 0);
      // source + 7 * w + 8 is one past the last pixel read. Only the linear range is checked, so a
      // copy may cross a side edge: at width 320, offset 2560 with dx = -1 starts at 2559, the
      // last pixel of the row above.
      if (source < 0 || source + 7 * w + 8 > w * views.height)
        throw std::out_of_range("a displaced block outside the picture");
      const TColour15* s = views.previous.data() + source;
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) at(x, y) = s[y * w + x];
      return;
    }
    case 0x1:
      // The pixels from two frames back are already in place, because rotate started current as
      // their copy.
      return;
    case 0x7:
    case 0x9:
      // The layout needs no test, since map holds a value for every pixel in either one.
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) at(x, y) = c[map[static_cast<std::size_t>(8 * y + x)]];
      return;
    case 0x8:
    case 0xA: {
      const int per_quadrant = block.code == 0x8 ? 2 : 4;
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
          at(x, y) = c[static_cast<std::size_t>(per_quadrant * quadrant_of(x, y) + map[static_cast<std::size_t>(8 * y + x)])];
      return;
    }
    case 0xB:
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) at(x, y) = block.pixels[static_cast<std::size_t>(8 * y + x)];
      return;
    case 0xC:
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) at(x, y) = block.pixels[static_cast<std::size_t>(4 * (y / 2) + x / 2)];
      return;
    case 0xD:
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) at(x, y) = c[static_cast<std::size_t>((y >= 4 ? 2 : 0) + (x >= 4 ? 1 : 0))];
      return;
    case 0xE:
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) at(x, y) = c[0];
      return;
    default:
      refuse(block.code);
  }
}

TBytes hicolor_block_data(const TBytes& main_payloads, const TBytes& displacements) {
  // The offset counts its own two bytes: 300 payload bytes give 302, stored as 2E 01. With no
  // displacements it is still written and points at the end of the data.
  const std::size_t start = 2 + main_payloads.size();
  if (start > 0xFFFF) throw std::length_error("16-bit block data too long for its displacement offset");
  TBytes data;
  data.reserve(start + displacements.size());
  data.push_back(static_cast<std::uint8_t>(start));
  data.push_back(static_cast<std::uint8_t>(start >> 8));
  data.insert(data.end(), main_payloads.begin(), main_payloads.end());
  data.insert(data.end(), displacements.begin(), displacements.end());
  return data;
}
