// The truly nearest palette colour of every 24-bit colour, for the refined
// palette (-refine): the plain red-green-blue squared distance, the one the
// block coder's error measures use, with ties to the lower palette index.
//
// Every cell of 4 x 4 x 4 colour values lists the few palette colours that
// can be nearest to some colour of the cell, and a look-up measures only
// those. A cell's list is made when a colour of the cell is first looked up,
// from the list of its box of 8 x 8 x 8 colour values, made from that of its
// block of 32 x 32 x 32 (a palette per frame meets only a part of the colours); complete() makes all of them, a
// block at a time, after which the table is only read and mappings on
// several threads may share it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "colours/palette.h"

class TExactNearest {
 public:
  // From the first colour_count colours of the table (none: every colour maps to 0).
  TExactNearest(const std::array<TPaletteColour, max_palette_colours>& colours, std::int32_t colour_count);

  // Starts over for other colours, keeping the storage.
  void reset(const std::array<TPaletteColour, max_palette_colours>& colours, std::int32_t colour_count);

  // Makes a cell's list (unless made) from palette indices, ascending, each
  // the first of its colour, that hold every colour that can be nearest to
  // some colour of the cell: the same list as a look-up makes, at the cost of
  // a few candidates rather than of the cell's box and block.
  void make_cell_from(std::uint32_t cell, const std::uint8_t* superset, std::int32_t count);

  // Whether the table answers for exactly these colours.
  bool built_for(const TPalette& palette) const;

  // Makes the lists of every block: from then on look-ups only read.
  void complete();

  // nearest() of count red-green-blue pixels into destination. Footage
  // repeats its colours, so the answers of earlier pixels, kept by colour in
  // a small table of this call's own, spare most of the searches while the
  // lists are still being made.
  void map(const std::uint8_t* source, std::uint8_t* destination, std::size_t count);

  struct TCandidate {
    std::uint8_t index, red, green, blue;
  };
  // The list of a cell already made (red div 4, green div 4, blue div 4 as in
  // nearest()), or false: the palette indices, ascending, that can be nearest
  // to some colour of the cell, a list of several padded as below. Every
  // other colour of the table is farther from each colour of the cell than
  // one of the list, or repeats a colour of the list (repeats_colours()).
  bool made_cell(std::uint32_t cell, const TCandidate*& first, std::uint32_t& count) const {
    const TCell& c = cells_[cell];
    if (c.count == unmade_cell) return false;
    first = candidates_.data() + c.first;
    count = c.count;
    return true;
  }
  bool repeats_colours() const { return distinct_count_ != colour_count_; }

  std::uint8_t nearest(std::uint32_t red, std::uint32_t green, std::uint32_t blue) {
    const std::uint32_t at = cell_of_exact(red, green, blue);
    if (cells_[at].count == unmade_cell) make_cell(at);
    return nearest_made(red, green, blue);
  }

  // nearest() of a colour whose cell's list is made (every colour's, after
  // complete()): it only reads the table.
  std::uint8_t nearest_made(std::uint32_t red, std::uint32_t green, std::uint32_t blue) const {
    const TCell& cell = cells_[cell_of_exact(red, green, blue)];
    if (cell.count <= 1) return cell.count == 0 ? 0 : candidates_[cell.first].index;
    // Lists of several are padded to groups of four with copies of their
    // first candidate (never strictly nearer than itself), so that the
    // comparisons run without branches.
    std::int32_t best_distance = 0x7fffffff;
    std::uint8_t best = 0;
    const std::uint32_t end = cell.first + cell.count;
    for (std::uint32_t k = cell.first; k < end; k += 4)
      for (std::uint32_t j = k; j < k + 4; ++j) {
        const TCandidate& c = candidates_[j];
        const std::int32_t dr = static_cast<std::int32_t>(red) - c.red;
        const std::int32_t dg = static_cast<std::int32_t>(green) - c.green;
        const std::int32_t db = static_cast<std::int32_t>(blue) - c.blue;
        const std::int32_t d = dr * dr + dg * dg + db * db;
        // Candidates are in ascending index order: the first of equals stays.
        const bool nearer = d < best_distance;
        best_distance = nearer ? d : best_distance;
        best = nearer ? c.index : best;
      }
    return best;
  }

 private:
  static constexpr std::uint32_t unmade_cell = 0xffffffffu;
  static std::uint32_t cell_of_exact(std::uint32_t red, std::uint32_t green, std::uint32_t blue) {
    return (red >> 2) << 12 | (green >> 2) << 6 | blue >> 2;
  }
  struct TCell {
    std::uint32_t first = 0;            // in candidates_
    std::uint32_t count = unmade_cell;  // 0, 1, or a multiple of four (padded); unmade_cell before the first look-up
  };
  // Cells: (red div 4) * 4096 + (green div 4) * 64 + blue div 4; blocks:
  // (red div 32) * 64 + (green div 32) * 8 + blue div 32.
  static constexpr std::int32_t exact_cells = 64 * 64 * 64;
  static constexpr std::uint32_t exact_blocks = 8 * 8 * 8;

  // The block's list (the colours that can be nearest somewhere in it), made once.
  void make_block_list(std::uint32_t block);
  // The same for the box of 8 x 8 x 8 values (2 x 2 x 2 cells), from its block's list.
  void make_box_list(std::uint32_t box);
  void make_cell(std::uint32_t cell);
  void take_colours(const std::array<TPaletteColour, max_palette_colours>& colours, std::int32_t colour_count);
  void fill_box(const std::uint8_t* from, std::int32_t from_count, std::int32_t lo0, std::int32_t lo1,
                std::int32_t lo2, std::int32_t side);
  void set_cell(std::uint32_t cell, const std::uint8_t* list, std::int32_t count);

  std::array<TPaletteColour, max_palette_colours> colours_{};
  std::int32_t colour_count_ = 0;
  std::array<std::uint8_t, max_palette_colours> distinct_{};  // first index of every distinct colour
  std::int32_t distinct_count_ = 0;
  std::vector<TCell> cells_;
  bool completed_ = false;  // complete() made every list
  std::vector<std::uint8_t> built_;  // per block: 0 nothing, 1 its list, 2 its list and every cell
  std::vector<std::uint32_t> block_first_;  // per block: where its list starts in block_lists_
  std::vector<std::uint8_t> block_count_;   // per block: the list's length less one (lists are never empty)
  std::vector<std::uint8_t> block_lists_;
  // Per box of 8 x 8 x 8 values, (red div 8) * 1024 + (green div 8) * 32 + blue div 8:
  // whether its list is made, where it starts in box_lists_, its length less one.
  static constexpr std::uint32_t exact_boxes = 32 * 32 * 32;
  std::vector<std::uint8_t> box_made_;
  std::vector<std::uint32_t> box_first_;
  std::vector<std::uint8_t> box_count_;
  std::vector<std::uint8_t> box_lists_;
  std::vector<TCandidate> candidates_;
  std::vector<std::uint32_t> made_cells_;  // the cells made, until complete() makes all
};

// The exact table of the palette's current colours, made (and kept in the
// palette) when there is none yet or the colours changed since. Not for
// several threads at once unless the table is current and complete.
std::shared_ptr<TExactNearest> palette_exact_nearest(TPalette& palette);
