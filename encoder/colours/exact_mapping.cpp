/*
 * Narrows the palette to a few candidates for each small cube of colour space, so that a look-up
 * measures a handful of distances instead of the whole table. box_candidates does the pruning at
 * every level, and each level starts from the list of the larger cube around it: block, box, cell
 * on demand, or repeated halving in complete(). The lists lie end to end in growing vectors and
 * are addressed by offset, with per-block, per-box and per-cell marks saying which exist. Until
 * complete() has run, look-ups write to these shared vectors; reset() clears the marks for new
 * colours.
 */
#include "colours/exact_mapping.h"

#include <algorithm>
#include <limits>

namespace {

// Both bounds are inclusive, in colour values rather than cell numbers: the cell at the origin is
// 0..3 on each axis.
struct TBox {
  std::int32_t lo[3], hi[3];
};

// The colours of from (palette indices, ascending) that can be nearest to
// some colour of the box, into into; returns their count. A colour whose
// nearest distance to the box exceeds the farthest distance of another colour
// never wins inside it. Ties are kept, so the lower index can still win them.
std::int32_t box_candidates(const std::array<TPaletteColour, max_palette_colours>& colours, const std::uint8_t* from,
                            std::int32_t from_count, const TBox& box, std::uint8_t* into) {
  // Squared distances stay within 3 * 255 * 255 = 195075 for components of 0..255, far inside 32
  // bits.
  std::int32_t nearest[max_palette_colours];
  std::int32_t limit = std::numeric_limits<std::int32_t>::max();
  for (std::int32_t k = 0; k < from_count; ++k) {
    const TPaletteColour& c = colours[from[k]];
    const std::int32_t v[3] = {c.red, c.green, c.blue};
    std::int32_t near = 0, far = 0;
    for (int a = 0; a < 3; ++a) {
      // At most one of the two terms is positive; inside the range both are 0. For the range 0..3,
      // a value of 10 gives 7 and a value of 2 gives 0.
      const std::int32_t outside = std::max(box.lo[a] - v[a], 0) + std::max(v[a] - box.hi[a], 0);
      const std::int32_t across = std::max(v[a] - box.lo[a], box.hi[a] - v[a]);
      near += outside * outside;
      far += across * across;
    }
    nearest[k] = near;
    // The limit is final only after every colour has been seen, hence the second pass. For the
    // cell 0..3 on all axes, black has far 27, so (10,0,0) with near 49 is dropped while (8,0,0)
    // with near 25 stays. The test may keep a colour that never wins, but it drops none that
    // could.
    limit = std::min(limit, far);
  }
  std::int32_t count = 0;
  // The colour that set the limit passes its own test, as near never exceeds far, so a non-empty
  // input gives a non-empty list. Copying in input order keeps the indices ascending, on which
  // tie-breaking relies.
  for (std::int32_t k = 0; k < from_count; ++k)
    if (nearest[k] <= limit) into[count++] = from[k];
  return count;
}

TBox cube_box(std::int32_t lo0, std::int32_t lo1, std::int32_t lo2, std::int32_t side) {
  return TBox{{lo0, lo1, lo2}, {lo0 + side - 1, lo1 + side - 1, lo2 + side - 1}};
}

}  // namespace

// Only the storage is sized here, and no list is made yet. The sizes never change afterwards, so
// reset() can reuse the vectors.
TExactNearest::TExactNearest(const std::array<TPaletteColour, max_palette_colours>& colours,
                             std::int32_t colour_count)
    : cells_(static_cast<std::size_t>(exact_cells)),
      built_(static_cast<std::size_t>(exact_blocks), 0),
      block_first_(static_cast<std::size_t>(exact_blocks), 0),
      block_count_(static_cast<std::size_t>(exact_blocks), 0),
      box_made_(static_cast<std::size_t>(exact_boxes), 0),
      box_first_(static_cast<std::size_t>(exact_boxes), 0),
      box_count_(static_cast<std::size_t>(exact_boxes), 0) {
  take_colours(colours, colour_count);
}

// Works on a copy of the colours, so later changes to the caller's table don't reach the lists;
// built_for() detects them. Lists made earlier are left alone, so anything but a fresh object has
// to go through reset().
void TExactNearest::take_colours(const std::array<TPaletteColour, max_palette_colours>& colours,
                                 std::int32_t colour_count) {
  colours_ = colours;
  colour_count_ = std::clamp(colour_count, 0, max_palette_colours);
  // A colour that repeats an earlier one never wins (ties go to the lower
  // index), so it is no candidate anywhere; a palette file padded with black
  // would otherwise make every cell near black weigh all the copies.
  distinct_count_ = 0;
  // The search covers only entries before i and returns its end when none is equal. For colours A,
  // B, A the distinct list is 0, 1.
  for (std::int32_t i = 0; i < colour_count_; ++i)
    if (std::find(colours_.begin(), colours_.begin() + i, colours_[static_cast<std::size_t>(i)]) ==
        colours_.begin() + i)
      distinct_[distinct_count_++] = static_cast<std::uint8_t>(i);
}

// Block and box offsets and lengths may stay stale, because they are read only after built_ or
// box_made_ says the list exists.
void TExactNearest::reset(const std::array<TPaletteColour, max_palette_colours>& colours, std::int32_t colour_count) {
  take_colours(colours, colour_count);
  // A palette per frame makes a few thousand of the cells: those are undone.
  if (completed_)
    std::fill(cells_.begin(), cells_.end(), TCell{});
  else
    for (const std::uint32_t cell : made_cells_) cells_[cell] = TCell{};
  // Must come after the loop above, which needs the recorded cells to know what to undo.
  made_cells_.clear();
  std::fill(built_.begin(), built_.end(), 0);
  std::fill(box_made_.begin(), box_made_.end(), 0);
  block_lists_.clear();
  box_lists_.clear();
  candidates_.clear();
  completed_ = false;
}

// The superset must not be missing a possible winner: nothing here checks it, and the cell's list
// would stay wrong until reset().
void TExactNearest::make_cell_from(std::uint32_t at, const std::uint8_t* superset, std::int32_t count) {
  if (cells_[at].count != unmade_cell) return;
  if (count <= 1) {
    set_cell(at, superset, count);  // the one colour is nearest everywhere
    return;
  }
  std::uint8_t in_cell[max_palette_colours];
  const std::int32_t n = box_candidates(colours_, superset, count,
                                        cube_box(static_cast<std::int32_t>(at >> 12) * 4,
                                                 static_cast<std::int32_t>((at >> 6) & 63) * 4,
                                                 static_cast<std::int32_t>(at & 63) * 4, 4),
                                        in_cell);
  set_cell(at, in_cell, n);
}

// The caller must have checked that the cell is unmade. The candidates carry their components in
// one byte each, so palette components must lie in 0..255.
void TExactNearest::set_cell(std::uint32_t at, const std::uint8_t* list, std::int32_t count) {
  TCell& cell = cells_[at];
  if (!completed_) made_cells_.push_back(at);
  cell.first = static_cast<std::uint32_t>(candidates_.size());
  auto candidate = [&](std::uint8_t i) {
    return TCandidate{i, static_cast<std::uint8_t>(colours_[i].red), static_cast<std::uint8_t>(colours_[i].green),
                      static_cast<std::uint8_t>(colours_[i].blue)};
  };
  for (std::int32_t k = 0; k < count; ++k) candidates_.push_back(candidate(list[k]));
  std::int32_t padded = count;
  // Five candidates become eight by adding three copies of the first. A single candidate stays
  // unpadded, since nearest_made() returns it without measuring.
  if (count > 1)
    for (; padded % 4 != 0; ++padded) candidates_.push_back(candidate(list[0]));
  cell.count = static_cast<std::uint32_t>(padded);
}

// Recurses through sides 32, 16, 8 and 4, reaching all 512 cells of a block.
void TExactNearest::fill_box(const std::uint8_t* from, std::int32_t from_count, std::int32_t lo0, std::int32_t lo1,
                             std::int32_t lo2, std::int32_t side) {
  std::uint8_t in_box[max_palette_colours];
  const std::int32_t count = box_candidates(colours_, from, from_count, cube_box(lo0, lo1, lo2, side), in_box);
  if (side > 4) {
    // Halving on every axis, each half weighing only the colours of its box.
    const std::int32_t half = side / 2;
    // The bits of h choose the lower or upper half of red, green and blue in turn: h = 5 is upper
    // red, lower green, upper blue.
    for (std::int32_t h = 0; h < 8; ++h)
      fill_box(in_box, count, lo0 + (h >> 2) * half, lo1 + ((h >> 1) & 1) * half, lo2 + (h & 1) * half, half);
    return;
  }
  const std::uint32_t at = static_cast<std::uint32_t>((lo0 >> 2) << 12 | (lo1 >> 2) << 6 | lo2 >> 2);
  // A cell made by an earlier look-up already holds the same list.
  if (cells_[at].count == unmade_cell) set_cell(at, in_box, count);
}

// Pruning in stages gives the same list as testing every colour against the block directly: in a
// larger box near can only shrink and far only grow, so no colour is lost early.
void TExactNearest::make_block_list(std::uint32_t block) {
  const std::int32_t lo0 = static_cast<std::int32_t>(block >> 6) * 32;
  const std::int32_t lo1 = static_cast<std::int32_t>((block >> 3) & 7) * 32;
  const std::int32_t lo2 = static_cast<std::int32_t>(block & 7) * 32;
  // The boxes of 128 and 64 values holding the block narrow the colours first.
  std::uint8_t outer[max_palette_colours], inner[max_palette_colours], list[max_palette_colours];
  // Clearing low bits finds the enclosing cube: a block starting at 96 lies in 0..127 and then in
  // 64..127.
  const std::int32_t outer_count =
      box_candidates(colours_, distinct_.data(), distinct_count_, cube_box(lo0 & ~127, lo1 & ~127, lo2 & ~127, 128), outer);
  const std::int32_t inner_count =
      box_candidates(colours_, outer, outer_count, cube_box(lo0 & ~63, lo1 & ~63, lo2 & ~63, 64), inner);
  const std::int32_t count = box_candidates(colours_, inner, inner_count, cube_box(lo0, lo1, lo2, 32), list);
  block_first_[block] = static_cast<std::uint32_t>(block_lists_.size());
  // Storing the length less one lets 256 entries fit in a byte. An empty list is also stored as 0,
  // so readers test distinct_count_ first.
  block_count_[block] = static_cast<std::uint8_t>(count == 0 ? 0 : count - 1);
  block_lists_.insert(block_lists_.end(), list, list + count);
  built_[block] = 1;
}

void TExactNearest::make_box_list(std::uint32_t box) {
  const std::uint32_t block = (box >> 12) << 6 | ((box >> 7) & 7) << 3 | ((box >> 2) & 7);
  // This may reallocate block_lists_, so the pointer into it is taken only afterwards.
  if (built_[block] == 0) make_block_list(block);
  const std::int32_t count = distinct_count_ == 0 ? 0 : block_count_[block] + 1;
  std::uint8_t list[max_palette_colours];
  const std::int32_t n = box_candidates(colours_, block_lists_.data() + block_first_[block], count,
                                        cube_box(static_cast<std::int32_t>(box >> 10) * 8,
                                                 static_cast<std::int32_t>((box >> 5) & 31) * 8,
                                                 static_cast<std::int32_t>(box & 31) * 8, 8),
                                        list);
  box_first_[box] = static_cast<std::uint32_t>(box_lists_.size());
  box_count_[box] = static_cast<std::uint8_t>(n == 0 ? 0 : n - 1);
  box_lists_.insert(box_lists_.end(), list, list + n);
  box_made_[box] = 1;
}

void TExactNearest::make_cell(std::uint32_t at) {
  // Drops the lowest bit of each 6-bit cell coordinate: cell (5, 2, 7) lies in box (2, 1, 3).
  const std::uint32_t box = (at >> 13) << 10 | ((at >> 7) & 31) << 5 | ((at >> 1) & 31);
  if (!box_made_[box]) make_box_list(box);
  const std::int32_t count = distinct_count_ == 0 ? 0 : box_count_[box] + 1;
  std::uint8_t in_box[max_palette_colours];
  const std::int32_t n = box_candidates(colours_, box_lists_.data() + box_first_[box], count,
                                        cube_box(static_cast<std::int32_t>(at >> 12) * 4,
                                                 static_cast<std::int32_t>((at >> 6) & 63) * 4,
                                                 static_cast<std::int32_t>(at & 63) * 4, 4),
                                        in_box);
  set_cell(at, in_box, n);
}

// Mark 2 lets a repeated call skip finished blocks. Cells already made by look-ups keep their
// lists.
void TExactNearest::complete() {
  for (std::uint32_t block = 0; block < exact_blocks; ++block) {
    if (built_[block] == 2) continue;
    if (built_[block] == 0) make_block_list(block);
    const std::int32_t count = distinct_count_ == 0 ? 0 : block_count_[block] + 1;
    fill_box(block_lists_.data() + block_first_[block], count, static_cast<std::int32_t>(block >> 6) * 32,
             static_cast<std::int32_t>((block >> 3) & 7) * 32, static_cast<std::int32_t>(block & 7) * 32, 32);
    built_[block] = 2;
  }
  // Set last, so that cells made in the loop are still recorded in made_cells_. From here on
  // reset() refills the whole cell table and the record is no longer needed.
  completed_ = true;
  made_cells_ = {};
}

// Before complete() this may add lists to the table, so calls must not run at the same time on one
// object.
void TExactNearest::map(const std::uint8_t* source, std::uint8_t* destination, std::size_t count) {
  // Entry: colour (24 bits) << 8 | index. The fill value stands for white
  // mapped to index 255, which is then only looked up again.
  if (completed_) {
    // Every list is made: a look-up costs no more than the table would.
    for (std::size_t i = 0; i < count; ++i, source += 3) destination[i] = nearest(source[0], source[1], source[2]);
    return;
  }
  constexpr std::uint32_t slots = 1u << 14;
  std::vector<std::uint32_t> recent(slots, 0xffffffffu);
  for (std::size_t i = 0; i < count; ++i, source += 3) {
    const std::uint32_t colour = static_cast<std::uint32_t>(source[0]) << 16 | source[1] << 8 | source[2];
    // The product wraps to 32 bits and the shift keeps its top 14, so the slot number is always
    // below 16384. Colours sharing a slot replace each other.
    std::uint32_t& slot = recent[(colour * 2654435761u) >> 18];
    if (slot >> 8 == colour) {
      destination[i] = static_cast<std::uint8_t>(slot);
      continue;
    }
    const std::uint8_t index = nearest(source[0], source[1], source[2]);
    slot = colour << 8 | index;
    destination[i] = index;
  }
}

// Order matters as well as content, because the answers are palette indices: the same colours
// rearranged need a new table.
bool TExactNearest::built_for(const TPalette& palette) const {
  if (palette.colour_count != colour_count_) return false;
  for (std::int32_t i = 0; i < colour_count_; ++i)
    if (!(palette.colour_table[i] == colours_[i])) return false;
  return true;
}

// A changed palette gets a new object rather than a reset(), so anyone still holding the earlier
// pointer keeps a table that matches its own colours. The new one has no lists yet; call
// complete() before sharing it between threads.
std::shared_ptr<TExactNearest> palette_exact_nearest(TPalette& palette) {
  if (!palette.exact_nearest || !palette.exact_nearest->built_for(palette))
    palette.exact_nearest = std::make_shared<TExactNearest>(palette.colour_table, palette.colour_count);
  return palette.exact_nearest;
}
