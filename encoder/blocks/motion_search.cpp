// The motion search: the best copy of the previous view, bounded by the
// blocks' quadrant sums before the displacements are measured.
#include "blocks/frame_encoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "blocks/error_kernels.h"

// ---------------------------------------------------------------------------
// motion_search: every displacement of -reach..min(reach, 7) in both directions


std::int32_t TFrameEncoder::motion_search(std::int32_t limit, const std::uint8_t* source_block, std::int32_t offset,
                                         std::int32_t reach) {
  return search_motion(instances_.motion_copy, limit, source_block, offset, reach);
}

std::int32_t TFrameEncoder::search_motion(TBlockCandidate& motion, std::int32_t limit,
                                          const std::uint8_t* source_block, std::int32_t offset,
                                          std::int32_t reach) {
  const std::int32_t last = views_.grid.last_block_offset;
  const std::uint8_t* previous_rgb = views_.previous_view_rgb.get();
  const std::size_t row_step = static_cast<std::size_t>(3 * width_);
  const TMotionSource source = motion_source(source_block, row_step);
  // The whole search first bounds a displacement's error from below by the
  // sums of the blocks' quadrants (quadrant_bound): a displacement whose
  // bound reaches best cannot beat it.
  const std::uint64_t* const quadrant_sums =
      reach == full_reach && views_.previous_quadrants_summed ? views_.previous_quadrant_sums.get() : nullptr;
  const std::array<std::int32_t, 4> quadrant_offsets = {0, 4, 4 * width_, 4 * width_ + 4};
  const TQuadrantSums source_sums = quadrant_sums ? source_quadrant_sums(source_block, row_step) : TQuadrantSums{};
  // The bound of the displacement at o, times 16.
  auto bound_of = [&](std::int32_t o) {
    const std::uint64_t* const at = quadrant_sums + o;
    return quadrant_bound(source_sums, [&](std::size_t q) { return at[quadrant_offsets[q]]; });
  };
  std::int32_t best = limit;
  const std::int32_t far = std::min(reach, full_reach - 1);  // the code reaches -8..7
  std::int32_t first_dx = -reach;
  std::int32_t last_dx = far;
  if (copies_inside_) {
    const std::int32_t x = offset % width_;
    first_dx = std::max(first_dx, -x);
    last_dx = std::min(last_dx, width_ - 8 - x);
  }
  // The displacements k - full_reach of a row's sixteen that the bounds allow.
  const std::uint32_t allowed_bits =
      ((1u << (last_dx + full_reach + 1)) - 1) & ~((1u << (first_dx + full_reach)) - 1);
  auto try_displacement = [&](std::int32_t o, std::int32_t dx, std::int32_t dy) {
    std::int32_t e = 0;
    if (displacement_beats(source, previous_rgb + 3 * static_cast<std::size_t>(o), row_step, best, e)) {
      best = e;
      motion.offset = o;
      motion.dx = static_cast<std::int8_t>(dx);
      motion.dy = static_cast<std::int8_t>(dy);
    }
  };
  const TQuadrantBoundSource bound_source = quadrant_bound_source(source_sums);
  for (std::int32_t dy = -reach; dy <= far; ++dy) {
    // A row of the whole search inside the picture: its bounds at once, then
    // the displacements that pass them, in the same order. The bounds take
    // best as it stands at the row's start; a displacement that a better best
    // found later in the row would have stopped is measured and refused by
    // displacement_beats, so the choice is the same.
    const std::int32_t row_start = offset + dy * width_ - full_reach;
    if (quadrant_sums && row_start >= 0 && row_start + 2 * full_reach - 1 <= last) {
      const std::array<const std::uint64_t*, 4> quadrants = {
          quadrant_sums + row_start + quadrant_offsets[0], quadrant_sums + row_start + quadrant_offsets[1],
          quadrant_sums + row_start + quadrant_offsets[2], quadrant_sums + row_start + quadrant_offsets[3]};
      for (std::uint32_t bits = displacements_within_bound(quadrants, bound_source, best) & allowed_bits; bits != 0;
           bits &= bits - 1) {
        const std::int32_t k = std::countr_zero(bits);
        try_displacement(row_start + k, k - full_reach, dy);
      }
      continue;
    }
    for (std::int32_t dx = first_dx; dx <= last_dx; ++dx) {
      const std::int32_t o = offset + dy * width_ + dx;
      if (o < 0 || o > last) continue;
      if (quadrant_sums && bound_of(o) >= 16 * static_cast<std::int64_t>(best)) continue;
      try_displacement(o, dx, dy);
    }
  }
  return best == limit ? unavailable_error : best;
}
