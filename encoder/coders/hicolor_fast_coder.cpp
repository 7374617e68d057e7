/*
 * Codes each 8x8 block of a frame reduced to 15 bits with the first code found to match its pixels
 * exactly, or else as 64 raw colours. code_frame reduces the picture; code_reduced_frame shifts
 * the history, counts the frame and runs code_block over the blocks in raster order, all appending
 * to one payload buffer. Copies are looked for in the two reduced frames kept from before, and
 * frames_coded_, which includes the current frame, tells whether those exist yet.
 */
#include "coders/hicolor_fast_coder.h"

#include <algorithm>

#include "colours/colour15_reduction.h"

THicolorFastCoder::THicolorFastCoder(std::int32_t width, std::int32_t height, bool dither)
    : width_(width), height_(height), dither_(dither) {}

TCodedFrame THicolorFastCoder::code_frame(const TFrameToCode& current, const TFrameToCode* /*next*/,
                                          std::int32_t /*chunk_audio_bytes*/) {
  std::vector<TColour15> frame;
  reduce_to_colour15(current.rgb, width_, height_, dither_, frame);
  return code_reduced_frame(frame);
}

TCodedFrame THicolorFastCoder::code_reduced_frame(const std::vector<TColour15>& frame) {
  // Oldest first: two_back_ must take previous_ before previous_ takes current_.
  two_back_ = std::move(previous_);
  previous_ = std::move(current_);
  current_ = frame;
  ++frames_coded_;
  TCodedFrame coded;
  const std::int32_t columns = width_ / 8;
  const std::int32_t rows = height_ / 8;
  // code_block runs as the argument, so a block's payload is already in coded.payloads when
  // add_block is called.
  for (std::int32_t row = 0; row < rows; ++row)
    for (std::int32_t column = 0; column < columns; ++column) coded.add_block(code_block(column, row, coded.payloads));
  return coded;
}

bool THicolorFastCoder::same_block(std::int32_t x, std::int32_t y, const std::vector<TColour15>& other,
                                   std::int32_t x2, std::int32_t y2) const {
  // Returning false here is what lets the motion search try displacements that leave the picture.
  // With width_ 640 the greatest x allowed is 632.
  if (x < 0 || y < 0 || x2 < 0 || y2 < 0 || x > width_ - 8 || x2 > width_ - 8 || y > height_ - 8 || y2 > height_ - 8)
    return false;
  for (std::int32_t r = 0; r < 8; ++r) {
    const TColour15* a = current_.data() + static_cast<std::ptrdiff_t>(y + r) * width_ + x;
    const TColour15* b = other.data() + static_cast<std::ptrdiff_t>(y2 + r) * width_ + x2;
    if (!std::equal(a, a + 8, b)) return false;
  }
  return true;
}

std::uint8_t THicolorFastCoder::code_block(std::int32_t column, std::int32_t row, TBytes& data) const {
  const std::int32_t x = 8 * column;
  const std::int32_t y = 8 * row;
  const std::int32_t n = frames_coded_;
  // two_back_ holds a picture only from the third frame on, previous_ from the second. Both copies
  // return without adding any payload.
  if (n > 2 && same_block(x, y, two_back_, x, y)) return 0x1;
  if (n > 1 && same_block(x, y, previous_, x, y)) return 0x0;
  THicolorBlock block;
  if (n > 1)
    for (std::int32_t dy = -8; dy <= 7; ++dy)
      for (std::int32_t dx = -8; dx <= 7; ++dx)
        if (same_block(x, y, previous_, x + dx, y + dy)) {
          // The first match ends the search, as an exact match cannot be bettered. Displacement 0,
          // 0 cannot get here, since the copy from previous_ has just failed.
          block.code = 0x4;
          block.dx = static_cast<std::int8_t>(dx);
          block.dy = static_cast<std::int8_t>(dy);
          emit_hicolor_block(block, data);
          return block.code;
        }
  std::array<TColour15, 64> pixels{};
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c)
      pixels[static_cast<std::size_t>(8 * r + c)] = current_[static_cast<std::size_t>((y + r) * width_ + x + c)];
  // The distinct colours, ascending (at most five are looked at).
  std::array<TColour15, 5> distinct{};
  int count = 0;
  for (const TColour15 p : pixels) {
    // Only the first count entries are searched: the unused ones are 0, which may also be a colour
    // of the block.
    if (std::find(distinct.begin(), distinct.begin() + count, p) != distinct.begin() + count) continue;
    // A count of 5 just means more than four; the list may then be incomplete, and the branches
    // below take no colours from it.
    if (count == 5) break;
    distinct[static_cast<std::size_t>(count++)] = p;
  }
  for (int i = 1; i < count; ++i)  // insertion sort of at most five
    for (int j = i; j > 0 && distinct[static_cast<std::size_t>(j)] < distinct[static_cast<std::size_t>(j - 1)]; --j)
      std::swap(distinct[static_cast<std::size_t>(j)], distinct[static_cast<std::size_t>(j - 1)]);
  // Compares each pixel with the top left one of its w x h cell: for 4 x 4, row 5, column 6 is
  // checked against row 4, column 4.
  auto uniform = [&](int w, int h) {
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 8; ++c)
        if (pixels[static_cast<std::size_t>(8 * r + c)] != pixels[static_cast<std::size_t>(8 * (r - r % h) + c - c % w)])
          return false;
    return true;
  };
  if (count == 1) {
    block.code = 0xE;
    block.colours[0] = distinct[0];
  } else if (count <= 4 && uniform(4, 4)) {
    block.code = 0xD;
    block.colours = {pixels[0], pixels[4], pixels[32], pixels[36]};
  } else if (uniform(2, 2)) {
    block.code = 0xC;
    // Takes the top left pixel of each 2x2 cell: sample 6 is 16 * 1 + 2 * 2 = 20, which is row 2,
    // column 4.
    for (int c = 0; c < 16; ++c) block.pixels[static_cast<std::size_t>(c)] = pixels[static_cast<std::size_t>(16 * (c / 4) + 2 * (c % 4))];
  } else if (count <= 4) {
    block.code = count == 2 ? 0x7 : 0x9;
    // Spare entries repeat the last colour: 3, 5, 9 is stored as 3, 5, 9, 9. The map finds the
    // first equal entry, so it does not point at a repeat.
    for (int i = 0; i < 4; ++i) block.colours[static_cast<std::size_t>(i)] = distinct[static_cast<std::size_t>(std::min(i, count - 1))];
    for (int p = 0; p < 64; ++p)
      block.map[static_cast<std::size_t>(p)] = static_cast<std::uint8_t>(
          std::find(distinct.begin(), distinct.begin() + count, pixels[static_cast<std::size_t>(p)]) - distinct.begin());
  } else {
    block.code = 0xB;
    block.pixels = pixels;
  }
  emit_hicolor_block(block, data);
  return block.code;
}
