/*
 * Measures how far palette-index pictures lie from the red-green-blue source, as sums of squared
 * component differences, and holds the palette tables this rests on. The tables come either from a
 * mapper, which also fills the palette in the shared views, or from another encoder that already
 * has them. One of the two must run before a block is measured, because the row steps come from
 * the width set there. The block measures read the palette through the views at each call, and
 * most follow the current block edge of 4 or 8.
 */
#include "blocks/frame_encoder.h"

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <utility>
#include <vector>

#include "colours/exact_mapping.h"
#include "colours/palette.h"
#include "colours/palette_mapper.h"

namespace {

// Squared red-green-blue difference of a source pixel and a palette colour.
inline std::int32_t pixel_error(const std::uint8_t* source, const std::uint8_t* colour) {
  // Each difference lies in -255 .. 255, so a pixel adds at most 3 * 255 * 255 = 195075, and a
  // whole 8x8 block at most 12484800, well inside 32 bits.
  const std::int32_t dr = static_cast<std::int32_t>(source[0]) - colour[0];
  const std::int32_t dg = static_cast<std::int32_t>(source[1]) - colour[1];
  const std::int32_t db = static_cast<std::int32_t>(source[2]) - colour[2];
  return dr * dr + dg * dg + db * db;
}

}  // namespace

TFrameEncoder::TFrameEncoder(TFrameViews& views, std::ostream& console)
    : views_(views), console_(console), colour_distance_(256 * 256, 0) {}

// Copies the tables instead of computing the 65536 distances again. The palette in this encoder's
// own views is not written and the block edge is not taken over, so those views must already hold
// the same palette.
void TFrameEncoder::share_palette_tables(const TFrameEncoder& from) {
  width_ = from.width_;
  for (auto& group : groups_) group = TColourGroup{};
  active_count_ = 0;
  colour_distance_ = from.colour_distance_;
  mapper_ = from.mapper_;
  exact_ = from.exact_;
  cell_nearest_ = from.cell_nearest_;
}

void TFrameEncoder::setup_palette_tables(std::shared_ptr<const TPaletteMapper> mapper, std::int32_t width) {
  width_ = width;
  for (auto& group : groups_) group = TColourGroup{};
  active_count_ = 0;

  // Must come before the distance loop, which reads the entries written here.
  colour_entries(mapper->colours(), mapper->colour_count(), views_.palette_rgb.data());

  const std::uint8_t* rgb = views_.palette_rgb.data();
  for (std::int32_t i = 0; i < 256; ++i) {
    for (std::int32_t j = 0; j < 256; ++j) {
      const std::int32_t dr = rgb[4 * i] - rgb[4 * j];
      const std::int32_t dg = rgb[4 * i + 1] - rgb[4 * j + 1];
      const std::int32_t db = rgb[4 * i + 2] - rgb[4 * j + 2];
      // Row i, column j: the pair (2, 3) is at 2 * 256 + 3 = 515. Both orders of a pair are
      // stored, so a lookup needs no sorting of its indices.
      colour_distance_[static_cast<std::size_t>(i) * 256 + j] = dr * dr + dg * dg + db * db;
    }
  }

  // A refined palette maps every colour exactly, so the merging asks the same
  // table; a plain one answers per cell of its colour cube, for every colour
  // the merging can ask for.
  mapper_ = std::move(mapper);
  // Read through the member, since the parameter is empty after the move.
  exact_ = mapper_->exact();
  cell_nearest_ = mapper_->cell_nearest();
}

// Any value other than 4 selects 8.
void TFrameEncoder::set_block_size(std::int32_t edge) { edge_ = edge == 4 ? 4 : 8; }

std::uint8_t TFrameEncoder::nearest_index(std::int32_t red, std::int32_t green, std::int32_t blue) const {
  if (exact_) return exact_->nearest_made(static_cast<std::uint32_t>(red), static_cast<std::uint32_t>(green),
                                          static_cast<std::uint32_t>(blue));
  return cell_nearest_[cache_cell(red, green, blue)];
}

// ---------------------------------------------------------------------------
// Error measures

std::int32_t TFrameEncoder::block_error(const std::uint8_t* source_block, const std::uint8_t* indices) const {
  const std::uint8_t* rgb = views_.palette_rgb.data();
  const std::size_t row_step = static_cast<std::size_t>(3 * width_);
  std::int32_t sum = 0;
  for (std::int32_t y = 0; y < edge_; ++y) {
    const std::uint8_t* source = source_block + y * row_step;
    for (std::int32_t x = 0; x < edge_; ++x) sum += pixel_error(source + 3 * x, rgb + 4 * indices[x]);
    // The candidate's indices are packed edge by edge without gaps, unlike the source rows, which
    // lie a full picture row apart.
    indices += edge_;
  }
  return sum;
}

std::int32_t TFrameEncoder::frame_block_error(const std::uint8_t* source_block, const std::uint8_t* view_block) const {
  const std::uint8_t* rgb = views_.palette_rgb.data();
  const std::size_t row_step = static_cast<std::size_t>(3 * width_);
  std::int32_t sum = 0;
  for (std::int32_t y = 0; y < edge_; ++y) {
    const std::uint8_t* source = source_block + y * row_step;
    // Here the indices sit in a view, so rows are a picture width apart.
    const std::uint8_t* view = view_block + static_cast<std::size_t>(y) * width_;
    for (std::int32_t x = 0; x < edge_; ++x) sum += pixel_error(source + 3 * x, rgb + 4 * view[x]);
  }
  return sum;
}

std::int32_t TFrameEncoder::solid_error(const std::uint8_t* source_block, std::uint8_t index) const {
  const std::uint8_t* colour = views_.palette_rgb.data() + 4 * index;
  const std::size_t row_step = static_cast<std::size_t>(3 * width_);
  std::int32_t sum = 0;
  for (std::int32_t y = 0; y < edge_; ++y) {
    const std::uint8_t* source = source_block + y * row_step;
    for (std::int32_t x = 0; x < edge_; ++x) sum += pixel_error(source + 3 * x, colour);
  }
  return sum;
}

// Always compares 8x8 pixels, whatever the block edge. Both pictures have rows of 3 * width bytes.
std::int32_t TFrameEncoder::rgb_block_error(const std::uint8_t* source_block, const std::uint8_t* rgb_block,
                                            std::int32_t limit) const {
  const std::size_t row_step = static_cast<std::size_t>(3 * width_);
  std::int32_t sum = 0;
  for (std::int32_t y = 0; y < 8; ++y) {
    const std::uint8_t* source = source_block + y * row_step;
    const std::uint8_t* colours = rgb_block + y * row_step;
    for (std::int32_t x = 0; x < 8; ++x) {
      const std::int32_t dr = static_cast<std::int32_t>(source[3 * x]) - colours[3 * x];
      const std::int32_t dg = static_cast<std::int32_t>(source[3 * x + 1]) - colours[3 * x + 1];
      const std::int32_t db = static_cast<std::int32_t>(source[3 * x + 2]) - colours[3 * x + 2];
      sum += dr * dr + dg * dg + db * db;
      // A result at or above the limit may be only a partial sum, so it tells that the candidate
      // lost, not by how much.
      if (sum >= limit) return sum;
    }
  }
  return sum;
}

double TFrameEncoder::frame_energy(const std::uint8_t* frame) const {
  // Every partial sum is an integer far below 2^53, so summing in 64-bit
  // integers gives exactly the double the byte-by-byte sum would.
  const std::size_t bytes = static_cast<std::size_t>(views_.grid.view_bytes()) * 3;
  // A 640x480 frame can reach 921600 * 65025, about 6 * 10^10, which needs more than 32 bits.
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < bytes; ++i) sum += static_cast<std::uint32_t>(frame[i]) * frame[i];
  return static_cast<double>(sum);
}
