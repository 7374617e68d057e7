// The nearest palette colour of every colour, as the mappings (pixel_mapping.h)
// and the block coder's merging ask for it.
//
// Plain palette: the colour cube's cells of 4 x 4 x 8 colour values
// (cell_of_colour) each map to the palette colour nearest to the cell's
// centre by colour_distance, ties to the lower index. The answers are made a
// block of 8 x 8 x 4 cells at a time, from the few colours that can be nearest
// somewhere in the block. Refined palette (palette_refinement.h): every colour
// maps to its truly nearest palette colour (exact_mapping.h).
//
// TPaletteMapper makes every answer when it is built and is only read
// afterwards: one mapper is shared, const, by every thread that maps onto its
// palette. TLazyPaletteMapper is for a palette whose colours change from frame
// to frame (the old method's palette per frame): it makes only the blocks the
// pictures meet, as they meet them, so a look-up writes it and it serves one
// thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "colours/exact_mapping.h"
#include "colours/palette.h"

class TPaletteMapper {
 public:
  // The palette's colours as they stand (sorted, as palette_set,
  // palette_compute and palette_load leave them); the palette is not kept. A
  // refined palette's exact table starts from the one the palette holds, when
  // it is of these colours. Throws TPaletteAllocFailure when memory is short.
  explicit TPaletteMapper(const TPalette& palette);

  const std::array<TPaletteColour, max_palette_colours>& colours() const { return colours_; }
  std::int32_t colour_count() const { return colour_count_; }
  bool refined() const { return exact_ != nullptr; }

  // The palette index of one colour, as the plain or the exact mapping gives it.
  std::uint8_t nearest(std::uint32_t red, std::uint32_t green, std::uint32_t blue) const {
    if (exact_) return exact_->nearest_made(red, green, blue);
    return cell_nearest_[static_cast<std::size_t>(cell_of_colour(red, green, blue))];
  }

  // A plain palette's answer for every cell (histogram_cells, element
  // cell_of(...)); null for a refined palette.
  const std::uint8_t* cell_nearest() const { return exact_ ? nullptr : cell_nearest_.data(); }
  // A refined palette's exact table, complete; null for a plain palette.
  const TExactNearest* exact() const { return exact_.get(); }

 private:
  std::array<TPaletteColour, max_palette_colours> colours_{};
  std::int32_t colour_count_ = 0;
  std::vector<std::uint8_t> cell_nearest_;
  std::shared_ptr<const TExactNearest> exact_;
};

class TLazyPaletteMapper {
 public:
  // palette must outlive the mapper; its colours are read at every look-up.
  // Throws TPaletteAllocFailure when memory is short.
  explicit TLazyPaletteMapper(TPalette& palette);
  TLazyPaletteMapper(const TLazyPaletteMapper&) = delete;
  TLazyPaletteMapper& operator=(const TLazyPaletteMapper&) = delete;

  // The palette's colours changed: every answer made so far is dropped.
  void forget();

  const TPalette& palette() const { return palette_; }
  // The refined palette's exact table (made or made anew for its current
  // colours), or null for a plain palette.
  std::shared_ptr<TExactNearest> exact();

  // The nearest colour of the cell (cell_of(...)), making its block first
  // when no look-up has met it since the last forget().
  std::uint8_t cell_nearest(std::int32_t cell) {
    const std::uint16_t value = cell_nearest_[static_cast<std::size_t>(cell)];
    return static_cast<std::uint8_t>(value != 0 ? value - 1 : make_block(cell));
  }

 private:
  // Makes the answers of the block holding cell; returns that of cell.
  std::uint8_t make_block(std::int32_t cell);

  TPalette& palette_;
  // Per cell: 0 before its block is made, else the palette index + 1.
  std::vector<std::uint16_t> cell_nearest_;
};
