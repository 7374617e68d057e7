#include "colours/colour_reduction.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "colours/palette_refinement.h"

// ---- histogram ----------------------------------------------------------------

namespace {

// One counter increment per pixel. A counter that is full stays full rather
// than wrapping to 0, which would make an occupied cell look empty (only very
// long inputs with one colour cell in every frame get there).
template <int red_byte, int blue_byte, bool fine = false>
void add_pixels(std::uint32_t* histogram, const std::uint8_t* pixels, std::int32_t width, std::int32_t height) {
  const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  for (std::size_t i = 0; i < count; ++i, pixels += 3) {
    std::uint32_t& counter =
        histogram[fine ? fine_cell_of_colour(pixels[red_byte], pixels[1], pixels[blue_byte])
                       : cell_of_colour(pixels[red_byte], pixels[1], pixels[blue_byte])];
    counter += 1;
    counter -= counter == 0;
  }
}

}  // namespace

// A refined palette counts on the finer levels only; palette_compute sums
// them into the cells.
void palette_add_bgr(TPalette& palette, const std::uint8_t* pixels, std::int32_t width, std::int32_t height) {
  if (width <= 0 || height <= 0) return;
  if (palette.fine_histogram)
    add_pixels<2, 0, true>(palette.fine_histogram.get(), pixels, width, height);
  else
    add_pixels<2, 0>(palette.histogram.get(), pixels, width, height);
}

void palette_add_rgb(TPalette& palette, const std::uint8_t* pixels, std::int32_t width, std::int32_t height) {
  if (width <= 0 || height <= 0) return;
  if (palette.fine_histogram)
    add_pixels<0, 2, true>(palette.fine_histogram.get(), pixels, width, height);
  else
    add_pixels<0, 2>(palette.histogram.get(), pixels, width, height);
}

void fine_histogram_add_bgr(std::uint32_t* fine, const std::uint8_t* pixels, std::int32_t width,
                            std::int32_t height) {
  if (width <= 0 || height <= 0) return;
  add_pixels<2, 0, true>(fine, pixels, width, height);
}

void histogram_add_bgr(std::uint32_t* histogram, const std::uint8_t* pixels, std::int32_t width,
                       std::int32_t height) {
  if (width <= 0 || height <= 0) return;
  add_pixels<2, 0>(histogram, pixels, width, height);
}

std::uint32_t* palette_histogram(TPalette& palette) { return palette.histogram.get(); }

void palette_clear_histogram(std::uint32_t* histogram) {
  std::memset(histogram, 0, sizeof(std::uint32_t) * histogram_cells);
}

// ---- colour order -------------------------------------------------------------

namespace {

std::int32_t component_sum(const TPaletteColour& c) { return c.red + c.green + c.blue; }

}  // namespace

// The exchange sort is kept as it is, not replaced by a faster sort: the order
// of colours with equal sums is the one it produces, and palette indices (and
// so the files) depend on it.
void sort_palette(TPalette& palette) {
  auto& table = palette.colour_table;
  const std::int32_t count = palette.colour_count;
  for (std::int32_t j = 0; j <= count - 2; ++j)
    for (std::int32_t i = count - 1; i >= j + 1; --i)
      if (component_sum(table[i]) < component_sum(table[j])) std::swap(table[i], table[j]);
}

// ---- median cut ---------------------------------------------------------------

namespace {

bool red_plane_occupied(const std::uint32_t* h, const TColourBox& b, std::int32_t c0) {
  for (std::int32_t c1 = b.c1_min; c1 <= b.c1_max; ++c1)
    for (std::int32_t c2 = b.c2_min; c2 <= b.c2_max; ++c2)
      if (h[cell_of(c0, c1, c2)] != 0) return true;
  return false;
}

bool green_plane_occupied(const std::uint32_t* h, const TColourBox& b, std::int32_t c1) {
  for (std::int32_t c0 = b.c0_min; c0 <= b.c0_max; ++c0)
    for (std::int32_t c2 = b.c2_min; c2 <= b.c2_max; ++c2)
      if (h[cell_of(c0, c1, c2)] != 0) return true;
  return false;
}

bool blue_plane_occupied(const std::uint32_t* h, const TColourBox& b, std::int32_t c2) {
  for (std::int32_t c0 = b.c0_min; c0 <= b.c0_max; ++c0)
    for (std::int32_t c1 = b.c1_min; c1 <= b.c1_max; ++c1)
      if (h[cell_of(c0, c1, c2)] != 0) return true;
  return false;
}

// Moves min up to the first occupied plane, then max down to the last one,
// each only while the range holds more than one plane. A range without any
// occupied plane is left as it is.
template <typename PlaneOccupied>
void shrink_range(std::int32_t& lo, std::int32_t& hi, PlaneOccupied occupied) {
  if (hi > lo) {
    for (std::int32_t v = lo; v <= hi; ++v)
      if (occupied(v)) {
        lo = v;
        break;
      }
  }
  if (hi > lo) {
    for (std::int32_t v = hi; v >= lo; --v)
      if (occupied(v)) {
        hi = v;
        break;
      }
  }
}

std::int32_t box_spread(const TColourBox& b) {
  const std::int32_t d0 = (b.c0_max - b.c0_min) * 8;
  const std::int32_t d1 = (b.c1_max - b.c1_min) * 12;
  const std::int32_t d2 = (b.c2_max - b.c2_min) * 8;
  return d0 * d0 + d1 * d1 + d2 * d2;
}

std::int32_t count_occupied_cells(const std::uint32_t* h, const TColourBox& b) {
  std::int32_t occupied = 0;
  for (std::int32_t c0 = b.c0_min; c0 <= b.c0_max; ++c0)
    for (std::int32_t c1 = b.c1_min; c1 <= b.c1_max; ++c1)
      for (std::int32_t c2 = b.c2_min; c2 <= b.c2_max; ++c2) occupied += h[cell_of(c0, c1, c2)] != 0;
  return occupied;
}

// Below half the wanted count the box with the most occupied cells is split
// (so that populated regions get colours first), above it the box with the
// largest spread. Strict comparisons from 0: the lowest-numbered box wins
// ties, and single-cell or empty boxes are never chosen. -1: none qualifies.
std::int32_t choose_box(const TColourBox* boxes, std::int32_t n, std::int32_t wanted) {
  std::int32_t chosen = -1;
  std::int32_t best = 0;
  if (n * 2 <= wanted) {
    for (std::int32_t i = 0; i < n; ++i)
      if (boxes[i].spread > 0 && boxes[i].occupied_cells > best) {
        best = boxes[i].occupied_cells;
        chosen = i;
      }
  } else {
    for (std::int32_t i = 0; i < n; ++i)
      if (boxes[i].spread > best) {
        best = boxes[i].spread;
        chosen = i;
      }
  }
  return chosen;
}

enum class TAxis { red, green, blue };

// The longest weighted side; green wins ties with red, red or green with blue.
TAxis split_axis(const TColourBox& b) {
  const std::int32_t e0 = (b.c0_max - b.c0_min) * 8;
  const std::int32_t e1 = (b.c1_max - b.c1_min) * 12;
  const std::int32_t e2 = (b.c2_max - b.c2_min) * 8;
  TAxis axis = TAxis::green;
  std::int32_t length = e1;
  if (e0 > e1) {
    axis = TAxis::red;
    length = e0;
  }
  if (e2 > length) axis = TAxis::blue;
  return axis;
}

// The chosen box keeps min..mid, the new one takes mid + 1..max.
void split_range(std::int32_t& kept_max, std::int32_t& new_min, std::int32_t lo, std::int32_t hi) {
  const std::int32_t mid = (hi + lo) / 2;
  kept_max = mid;
  new_min = mid + 1;
}

}  // namespace

void shrink_box(const std::uint32_t* h, TColourBox& b) {
  shrink_range(b.c0_min, b.c0_max, [&](std::int32_t v) { return red_plane_occupied(h, b, v); });
  shrink_range(b.c1_min, b.c1_max, [&](std::int32_t v) { return green_plane_occupied(h, b, v); });
  shrink_range(b.c2_min, b.c2_max, [&](std::int32_t v) { return blue_plane_occupied(h, b, v); });
  b.spread = box_spread(b);
  b.occupied_cells = count_occupied_cells(h, b);
}

std::int32_t split_boxes(const std::uint32_t* h, TColourBox* boxes, std::int32_t n, std::int32_t wanted) {
  while (n < wanted) {
    const std::int32_t chosen = choose_box(boxes, n, wanted);
    if (chosen < 0) break;
    TColourBox& old_box = boxes[chosen];
    TColourBox& new_box = boxes[n];
    new_box = TColourBox{old_box.c0_min, old_box.c0_max, old_box.c1_min, old_box.c1_max,
                         old_box.c2_min, old_box.c2_max, 0, 0};
    switch (split_axis(old_box)) {
      case TAxis::red: split_range(old_box.c0_max, new_box.c0_min, old_box.c0_min, old_box.c0_max); break;
      case TAxis::green: split_range(old_box.c1_max, new_box.c1_min, old_box.c1_min, old_box.c1_max); break;
      case TAxis::blue: split_range(old_box.c2_max, new_box.c2_min, old_box.c2_min, old_box.c2_max); break;
    }
    shrink_box(h, old_box);
    shrink_box(h, new_box);
    n += 1;
  }
  return n;
}

TPaletteColour box_mean_colour(const std::uint32_t* h, const TColourBox& b) {
  double total = 0, sum0 = 0, sum1 = 0, sum2 = 0;
  for (std::int32_t c0 = b.c0_min; c0 <= b.c0_max; ++c0)
    for (std::int32_t c1 = b.c1_min; c1 <= b.c1_max; ++c1)
      for (std::int32_t c2 = b.c2_min; c2 <= b.c2_max; ++c2) {
        const std::uint32_t k = h[cell_of(c0, c1, c2)];
        if (k == 0) continue;
        const double weight = k;
        total += weight;
        sum0 += weight * (c0 * 4 + 2);
        sum1 += weight * (c1 * 4 + 2);
        sum2 += weight * (c2 * 8 + 4);
      }
  // An empty box has no mean; callers never ask for one, but stay defined.
  if (total == 0) return TPaletteColour{};
  // Rounded to nearest, halves up; the quotients lie in 2..254 (blue 4..252).
  return TPaletteColour{static_cast<std::int32_t>((total * 0.5 + sum0) / total),
                        static_cast<std::int32_t>((total * 0.5 + sum1) / total),
                        static_cast<std::int32_t>((total * 0.5 + sum2) / total)};
}

void build_palette(TPalette& palette) {
  const std::uint32_t* h = palette.histogram.get();
  std::vector<TColourBox> boxes;
  try {
    boxes.resize(static_cast<std::size_t>(palette.wanted_colours));
  } catch (const std::bad_alloc&) {
    throw TPaletteAllocFailure();
  }
  boxes[0] = TColourBox{0, cube_red_cells - 1, 0, cube_green_cells - 1, 0, cube_blue_cells - 1, 0, 0};
  shrink_box(h, boxes[0]);
  // No pixel at all (a frame range without frames): no colours rather than a
  // mean over nothing.
  if (boxes[0].occupied_cells == 0) {
    palette.colour_count = 0;
    return;
  }
  const std::int32_t n = split_boxes(h, boxes.data(), 1, palette.wanted_colours);
  palette.colour_count = n;
  for (std::int32_t i = 0; i < n; ++i) palette.colour_table[i] = box_mean_colour(h, boxes[i]);
}

void palette_compute(TPalette& palette) {
  // A refined palette made again (one a frame) starts from the colours it
  // had: the frames of a scene are alike, so one iteration goes on from where
  // the last frame's ended; colours the new frame has no use for move to
  // where its error is largest.
  if (palette.fine_histogram)
    compute_refined_palette(palette);
  else
    build_palette(palette);
  palette_clear_histogram(palette.histogram.get());
  sort_palette(palette);
}
