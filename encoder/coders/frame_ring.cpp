#include "coders/frame_ring.h"

#include <cstring>

#include "coders/byte_match_kernels.h"

namespace {

std::int32_t round_up_8(std::int32_t v) { return (v + 7) / 8 * 8; }

// One 8-pixel row compared as a single 64-bit word.
inline bool same_row(const std::uint8_t* a, const std::uint8_t* b) {
  std::uint64_t wa;
  std::uint64_t wb;
  std::memcpy(&wa, a, 8);
  std::memcpy(&wb, b, 8);
  return wa == wb;
}

}  // namespace

TFrame::TFrame(std::int32_t width_, std::int32_t height_) : width(width_), height(height_) {
  const std::size_t size = static_cast<std::size_t>(round_up_8(width)) * round_up_8(height);
  pixels = new std::uint8_t[size]();
}

TFrame::~TFrame() { delete[] pixels; }

void TFrame::load(const std::uint8_t* source) {
  std::memcpy(pixels, source, static_cast<std::size_t>(width) * height);
}

bool TFrame::same_block(std::int32_t x, std::int32_t y, const TFrame& other, std::int32_t x2,
                        std::int32_t y2) const {
  if (x < 0 || y < 0 || x2 < 0 || y2 < 0) return false;
  if (x > width - 8 || x2 > width - 8 || y > height - 8 || y2 > height - 8) return false;
  const std::uint8_t* a = pixels + y * width + x;
  const std::uint8_t* b = other.pixels + y2 * width + x2;
  for (int r = 0; r < 8; ++r, a += width, b += width)
    if (!same_row(a, b)) return false;
  return true;
}

bool TFrame::same_block_at(std::int32_t column, std::int32_t row, const TFrame& other) const {
  return same_block(8 * column, 8 * row, other, 8 * column, 8 * row);
}

// The census lists the distinct colours in ascending order. Marking each
// pixel's index in a table of 256 flags and reading the table from index 0 up
// yields them already sorted, which is what ordering them by exchange after
// first appearance produces too. The flags are plain byte stores, so the 64
// pixels do not wait on each other.
TBlockCensus TFrame::colour_census(std::int32_t column, std::int32_t row) const {
  TBlockCensus result;
  census_into(column, row, result);
  return result;
}

// Writes every field of result: count, the colours (zero past count) and the
// whole map, so take_census can fill the frame's census in place.
//
// slot_ is a table of 256 entries that holds absent_slot for every index
// between calls: the block's indices are marked in it, the table is read from
// index 0 up (which yields the colours already sorted, as ordering them by
// exchange after first appearance does), the marks become the colours'
// positions for the map, and only the entries used are reset afterwards.
void TFrame::census_into(std::int32_t column, std::int32_t row, TBlockCensus& result) const {
  std::uint8_t* slot = slot_.data();
  const std::int32_t w = width;
  const std::uint8_t* src = pixels + 8 * row * w + 8 * column;
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) slot[src[r * w + c]] = 0;

  std::memset(result.colours, 0, sizeof result.colours);
  std::int32_t count = 0;
  const TByteProbe marked = byte_probe(0);
  for (int base = 0; base < 256; base += 16) {
    std::uint32_t marks = matching_bytes(slot + base, marked);
    while (marks) {
      const int v = base + __builtin_ctz(marks);
      marks &= marks - 1;
      slot[v] = static_cast<std::uint8_t>(count);
      result.colours[count++] = static_cast<std::uint8_t>(v);
    }
  }
  result.count = count;
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) result.map[8 * r + c] = slot[src[r * w + c]];
  for (int k = 0; k < count; ++k) slot[result.colours[k]] = absent_slot;
}

void TFrame::take_census(std::int32_t column, std::int32_t row) { census_into(column, row, census); }

void TFrameRing::create_frame_ring() {
  tf_current = std::make_unique<TFrame>(width_, height_);
  tf_previous = std::make_unique<TFrame>(width_, height_);
  tf_two_back = std::make_unique<TFrame>(width_, height_);
}

// The frame that falls out of the ring is reused for the new one: every pixel
// is overwritten by load, so this equals freeing it and allocating a
// fresh frame, without the allocation per frame.
void TFrameRing::push_frame(const std::uint8_t* picture) {
  if (!exists()) create_frame_ring();
  std::unique_ptr<TFrame> reused = std::move(tf_two_back);
  tf_two_back = std::move(tf_previous);
  tf_previous = std::move(tf_current);
  if (!reused) reused = std::make_unique<TFrame>(width_, height_);
  reused->census = TBlockCensus{};
  reused->load(picture);
  tf_current = std::move(reused);
}

void TFrameRing::free_frame_ring() {
  tf_current.reset();
  tf_previous.reset();
  tf_two_back.reset();
}
