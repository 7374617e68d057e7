#include "colours/palette_mapper.h"

#include <algorithm>
#include <limits>
#include <new>

namespace {

using TColourTable = std::array<TPaletteColour, max_palette_colours>;

constexpr std::int32_t max_distance = std::numeric_limits<std::int32_t>::max();

// A block of the cube: 8 red x 8 green x 4 blue cells, 32 component values a side.
constexpr std::int32_t block_red = 8, block_green = 8, block_blue = 4;
constexpr std::int32_t block_cells = block_red * block_green * block_blue;  // 256

// Smallest and largest weighted square distance, on one axis, between the
// component x and the cell centres lo..hi of the block.
struct TAxisParts {
  std::int32_t smallest, largest;
};
TAxisParts axis_parts(std::int32_t x, std::int32_t lo, std::int32_t hi, std::int32_t weight) {
  auto square = [weight](std::int32_t d) { return (weight * d) * (weight * d); };
  if (x < lo) return {square(x - lo), square(x - hi)};
  if (x > hi) return {square(x - hi), square(x - lo)};
  const std::int32_t centre = (lo + hi) / 2;
  return {0, x <= centre ? square(x - hi) : square(x - lo)};
}

// The colours that can be the nearest to some cell centre of the block whose
// first centre is (m0, m1, m2): every colour whose smallest distance does not
// exceed the smallest of all largest distances, in ascending index order.
// A colour left out is strictly farther than another one from every centre.
std::int32_t candidate_colours(const TColourTable& colours, std::int32_t count, std::int32_t m0, std::int32_t m1,
                               std::int32_t m2, std::array<std::int32_t, max_palette_colours>& candidates) {
  std::array<std::int32_t, max_palette_colours> smallest;
  std::int32_t limit = max_distance;
  for (std::int32_t i = 0; i < count; ++i) {
    const TPaletteColour& c = colours[static_cast<std::size_t>(i)];
    const TAxisParts r = axis_parts(c.red, m0, m0 + 28, 2);
    const TAxisParts g = axis_parts(c.green, m1, m1 + 28, 3);
    const TAxisParts b = axis_parts(c.blue, m2, m2 + 24, 1);
    smallest[i] = r.smallest + g.smallest + b.smallest;
    const std::int32_t largest = r.largest + g.largest + b.largest;
    if (largest < limit) limit = largest;
  }
  std::int32_t n = 0;
  for (std::int32_t i = 0; i < count; ++i)
    if (smallest[i] <= limit) candidates[n++] = i;
  return n;
}

// The three weighted squares of one axis at every cell centre of the block,
// stepped with additions only: d(i + 1) = d(i) + step, the step growing by a
// constant. start_difference is first centre minus the colour's component.
template <std::int32_t cells>
void axis_squares(std::int32_t start_difference, std::int32_t weight, std::int32_t spacing,
                  std::int32_t* squares) {
  const std::int32_t d0 = weight * start_difference;
  std::int32_t d = d0 * d0;
  // (w (x + s i))^2 steps by 2 w^2 s x + w^2 s^2 (2 i + 1).
  const std::int32_t w2s = weight * weight * spacing;
  std::int32_t step = 2 * w2s * start_difference + w2s * spacing;
  const std::int32_t growth = 2 * w2s * spacing;
  for (std::int32_t i = 0; i < cells; ++i) {
    squares[i] = d;
    d += step;
    step += growth;
  }
}

// The nearest candidate of every cell centre of the block (cells in the order
// i0 * 32 + i1 * 4 + i2). A candidate replaces the best so far only when it is
// strictly nearer, so ties go to the lower palette index.
void nearest_in_block(const TColourTable& colours, std::int32_t m0, std::int32_t m1, std::int32_t m2,
                      const std::int32_t* candidates, std::int32_t candidate_count,
                      std::array<std::int32_t, block_cells>& best) {
  alignas(32) std::array<std::int32_t, block_cells> best_distance;
  best_distance.fill(max_distance);
  best.fill(0);
  for (std::int32_t k = 0; k < candidate_count; ++k) {
    const std::int32_t index = candidates[k];
    const TPaletteColour& c = colours[static_cast<std::size_t>(index)];
    std::int32_t red[block_red], green[block_green], blue[block_blue];
    axis_squares<block_red>(m0 - c.red, 2, 4, red);
    axis_squares<block_green>(m1 - c.green, 3, 4, green);
    axis_squares<block_blue>(m2 - c.blue, 1, 8, blue);
    alignas(32) std::int32_t green_blue[block_green * block_blue];
    for (std::int32_t i1 = 0; i1 < block_green; ++i1)
      for (std::int32_t i2 = 0; i2 < block_blue; ++i2) green_blue[i1 * block_blue + i2] = green[i1] + blue[i2];
    for (std::int32_t i0 = 0; i0 < block_red; ++i0) {
      std::int32_t* distance = &best_distance[i0 * 32];
      std::int32_t* colour = &best[i0 * 32];
      const std::int32_t r = red[i0];
      // Branch-free so that the compiler can run the 32 cells side by side.
      for (std::int32_t j = 0; j < 32; ++j) {
        const std::int32_t d = r + green_blue[j];
        const bool nearer = d < distance[j];
        distance[j] = nearer ? d : distance[j];
        colour[j] = nearer ? index : colour[j];
      }
    }
  }
}

// The first cell of the block that holds a cell.
struct TBlockOrigin {
  std::int32_t c0, c1, c2;
};
TBlockOrigin block_origin(std::int32_t cell) {
  const std::int32_t c0 = cell >> 11, c1 = (cell >> 5) & 63, c2 = cell & 31;
  return {c0 - c0 % block_red, c1 - c1 % block_green, c2 - c2 % block_blue};
}

// The nearest colour of every cell of the block starting at origin, cells in
// the order i0 * 32 + i1 * 4 + i2.
void block_nearest(const TColourTable& colours, std::int32_t count, const TBlockOrigin& origin,
                   std::array<std::int32_t, block_cells>& best) {
  const std::int32_t m0 = origin.c0 * 4 + 2, m1 = origin.c1 * 4 + 2, m2 = origin.c2 * 8 + 4;
  std::array<std::int32_t, max_palette_colours> candidates;
  const std::int32_t candidate_count = candidate_colours(colours, count, m0, m1, m2, candidates);
  nearest_in_block(colours, m0, m1, m2, candidates.data(), candidate_count, best);
}

// Stores the block's answers, each as value(index), into the cells of table.
template <class TCell, class TValue>
void store_block(const TBlockOrigin& origin, const std::array<std::int32_t, block_cells>& best, TCell* table,
                 TValue value) {
  for (std::int32_t i0 = 0; i0 < block_red; ++i0)
    for (std::int32_t i1 = 0; i1 < block_green; ++i1)
      for (std::int32_t i2 = 0; i2 < block_blue; ++i2)
        table[cell_of(origin.c0 + i0, origin.c1 + i1, origin.c2 + i2)] = value(best[i0 * 32 + i1 * 4 + i2]);
}

template <class T>
void allocate_table(std::vector<T>& table, std::size_t size) {
  try {
    table.assign(size, T{0});
  } catch (const std::bad_alloc&) {
    throw TPaletteAllocFailure();
  }
}

// The exact table of a refined palette, every list made: a copy of the one
// the palette keeps when it is of these colours (it holds the lists the
// refinement made), else a new one.
std::shared_ptr<const TExactNearest> complete_exact_table(const TPalette& palette) {
  try {
    auto table = palette.exact_nearest && palette.exact_nearest->built_for(palette)
                     ? std::make_shared<TExactNearest>(*palette.exact_nearest)
                     : std::make_shared<TExactNearest>(palette.colour_table, palette.colour_count);
    table->complete();
    return table;
  } catch (const std::bad_alloc&) {
    throw TPaletteAllocFailure();
  }
}

}  // namespace

TPaletteMapper::TPaletteMapper(const TPalette& palette)
    : colours_(palette.colour_table), colour_count_(std::clamp(palette.colour_count, 0, max_palette_colours)) {
  if (palette.refined) {
    exact_ = complete_exact_table(palette);
    return;
  }
  allocate_table(cell_nearest_, static_cast<std::size_t>(histogram_cells));
  std::array<std::int32_t, block_cells> best;
  for (std::int32_t c0 = 0; c0 < cube_red_cells; c0 += block_red)
    for (std::int32_t c1 = 0; c1 < cube_green_cells; c1 += block_green)
      for (std::int32_t c2 = 0; c2 < cube_blue_cells; c2 += block_blue) {
        const TBlockOrigin origin{c0, c1, c2};
        block_nearest(colours_, colour_count_, origin, best);
        store_block(origin, best, cell_nearest_.data(), [](std::int32_t i) { return static_cast<std::uint8_t>(i); });
      }
}

TLazyPaletteMapper::TLazyPaletteMapper(TPalette& palette) : palette_(palette) {
  allocate_table(cell_nearest_, static_cast<std::size_t>(histogram_cells));
}

void TLazyPaletteMapper::forget() { std::fill(cell_nearest_.begin(), cell_nearest_.end(), 0); }

std::shared_ptr<TExactNearest> TLazyPaletteMapper::exact() {
  return palette_.refined ? palette_exact_nearest(palette_) : nullptr;
}

std::uint8_t TLazyPaletteMapper::make_block(std::int32_t cell) {
  const TBlockOrigin origin = block_origin(cell);
  std::array<std::int32_t, block_cells> best;
  block_nearest(palette_.colour_table, std::clamp(palette_.colour_count, 0, max_palette_colours), origin, best);
  store_block(origin, best, cell_nearest_.data(), [](std::int32_t i) { return static_cast<std::uint16_t>(i + 1); });
  return static_cast<std::uint8_t>(cell_nearest_[static_cast<std::size_t>(cell)] - 1);
}
