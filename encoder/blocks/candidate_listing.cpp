// A block's methods evaluated and listed as candidates for the rate control:
// the picture methods from approximate_block, the copies from the earlier
// views and the motion search.
#include "blocks/frame_encoder.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "blocks/error_kernels.h"

// ---------------------------------------------------------------------------
// evaluate_block: every method in a fixed order (the order decides ties)

namespace {
// The first N colours of a candidate (the code's own count).
template <std::size_t N>
void set_colours(TBlockCandidate& candidate, const std::array<std::uint8_t, N>& colours) {
  // Entries past N keep what an earlier block left there, so readers must go by the code's own
  // colour count.
  std::copy(colours.begin(), colours.end(), candidate.colours.begin());
}
}  // namespace

// Lists a pointer to the scratch instance, not a copy, so the entry holds only until the instance
// is evaluated or restored for another block. The size is taken here because it depends on the
// colours: code 0x7 gives 4 bytes when P0 > P1 and 10 otherwise.
void TFrameEncoder::add_candidate(TBlockCandidate& candidate) {
  if (candidate.error == unavailable_error) return;
  candidate.size = payload_size(candidate);
  candidate_list_[static_cast<std::size_t>(candidate_count_++)] = &candidate;
}

std::int32_t TFrameEncoder::evaluate_block(const std::uint8_t* frame, std::int32_t block, bool high_quality) {
  evaluate_pictures(frame, views_.current_view.get(), views_.half_res_view.get(), block);
  // True, because evaluate_pictures has just filled block_source_ from this same block.
  return list_candidates(frame, own_copy_views(), block, high_quality, true);
}

namespace {
// The instances of the picture methods with a pattern, in TPictureMethods::patterns order.
constexpr std::array<TBlockCandidate TCandidateInstances::*, 6> pattern_instances = {
    &TCandidateInstances::two_colour_pixels, &TCandidateInstances::four_colour_pixels,
    &TCandidateInstances::two_colour_cells,  &TCandidateInstances::four_colour_cells,
    &TCandidateInstances::quad_two_colour,   &TCandidateInstances::quad_four_colour};
}  // namespace

// Evaluates the picture methods and copies their results out of the shared instances, so that
// restore_picture_methods can put them back when the block is listed. The drawn pixels are not
// kept.
void TFrameEncoder::evaluate_picture_methods(const std::uint8_t* frame, const std::uint8_t* mapped,
                                             const std::uint8_t* half_res, std::int32_t block,
                                             TPictureMethods& saved) {
  evaluate_pictures(frame, mapped, half_res, block);
  const TCandidateInstances& in = instances_;
  saved.raw_error = in.raw.error;
  saved.solid_error = in.solid.error;
  saved.checker_error = in.checker.error;
  saved.half_res_error = in.half_res.error;
  saved.quad_solid_error = in.quad_solid.error;
  saved.solid_colour = in.solid.colour;
  saved.checker_samples = in.checker.samples;
  std::copy_n(in.quad_solid.colours.begin(), 4, saved.quad_solid_colours.begin());
  for (std::size_t k = 0; k < pattern_instances.size(); ++k) {
    const TBlockCandidate& candidate = in.*pattern_instances[k];
    TPictureMethods::TPattern& pattern = saved.patterns[k];
    pattern.error = candidate.error;
    // Colours and map of an unavailable pattern are not copied; saved keeps whatever it held, and
    // the error alone tells that they don't count.
    if (candidate.error == unavailable_error) continue;
    pattern.colours = candidate.colours;
    pattern.map = candidate.map;
  }
}

// The inverse of evaluate_picture_methods, walking pattern_instances in the same order so that
// entry k returns to the instance it came from. The instances' pixels still belong to whichever
// block was evaluated last and must not be read as this block's.
void TFrameEncoder::restore_picture_methods(const TPictureMethods& saved) {
  TCandidateInstances& in = instances_;
  in.raw.error = saved.raw_error;
  in.solid.error = saved.solid_error;
  in.checker.error = saved.checker_error;
  in.half_res.error = saved.half_res_error;
  in.quad_solid.error = saved.quad_solid_error;
  in.solid.colour = saved.solid_colour;
  in.checker.samples = saved.checker_samples;
  std::copy_n(saved.quad_solid_colours.begin(), 4, in.quad_solid.colours.begin());
  for (std::size_t k = 0; k < pattern_instances.size(); ++k) {
    TBlockCandidate& candidate = in.*pattern_instances[k];
    const TPictureMethods::TPattern& pattern = saved.patterns[k];
    candidate.error = pattern.error;
    if (pattern.error == unavailable_error) continue;
    candidate.colours = pattern.colours;
    candidate.map = pattern.map;
  }
}

std::int32_t TFrameEncoder::offer_candidates(const std::uint8_t* frame, std::int32_t block, bool high_quality,
                                             const TPictureMethods& saved) {
  restore_picture_methods(saved);
  // False, because restoring leaves block_source_ with another block's pixels; list_candidates
  // prepares it if a copy's error has to be computed.
  return list_candidates(frame, own_copy_views(), block, high_quality, false);
}

std::int32_t TFrameEncoder::offer_candidates(const std::uint8_t* frame, const TCopyViews& views, std::int32_t block,
                                             const TPictureMethods& saved) {
  // With exact_ set, list_candidates would run the motion search, which reads the encoder's own
  // previous view and not the one in the caller's views.
  if (exact_) throw std::logic_error("offer_candidates without the motion search that a refined palette's blocks use");
  restore_picture_methods(saved);
  return list_candidates(frame, views, block, false, false);
}

TFrameEncoder::TCopyViews TFrameEncoder::own_copy_views() const {
  return {views_.current_view.get(), views_.previous_view.get(), views_.two_back_view.get()};
}

// Runs the picture methods in a fixed order: the source is prepared first because all three passes
// read block_source_, and the quadrant pass comes last because it changes the block size to 4.
// Setting the size to 8 here undoes what the block before left.
void TFrameEncoder::evaluate_pictures(const std::uint8_t* frame, const std::uint8_t* mapped,
                                      const std::uint8_t* half_res, std::int32_t block) {
  const std::int32_t off = views_.offset_of(block);
  set_block_size(8);
  prepare_block_source(frame + 3 * static_cast<std::size_t>(off));
  TBlockApprox r;
  evaluate_pixel_pictures(mapped + off, r);
  // The cell pass reuses r, so the results for the mapped pixels are copied first; the quadrant
  // pass needs their colour count, solid colour and raw error.
  const TBlockApprox whole = r;
  evaluate_cell_pictures(half_res + off, r);
  evaluate_quadrant_pictures(mapped + off, whole);
}

// Points r at the maps and pixels of the two pixel-pattern instances, so approximate writes into
// them directly and only errors and colours are copied afterwards. Each error is reset before its
// has_ flag is tested, or a block without the method would offer the error of an earlier one.
void TFrameEncoder::evaluate_pixel_pictures(const std::uint8_t* view, TBlockApprox& r) {
  TCandidateInstances& in = instances_;
  r.two_map = in.two_colour_pixels.map.data();
  r.two_pixels = in.two_colour_pixels.pixels.data();
  r.four_map = in.four_colour_pixels.map.data();
  r.four_pixels = in.four_colour_pixels.pixels.data();
  take_block_census(view);
  approximate(block_source_.data(), 8, view, approx_raw_error | approx_solid_error, r);

  in.raw.error = r.raw_error;
  in.solid.error = r.solid_error;
  in.solid.colour = r.solid_colour;
  in.checker.error = unavailable_error;
  in.two_colour_pixels.error = unavailable_error;
  if (r.has_two) {
    in.two_colour_pixels.error = r.two_error;
    set_colours(in.two_colour_pixels, r.two_colours);
    std::uint8_t a = 0;
    std::uint8_t b = 0;
    // A two-colour picture that alternates pixel by pixel is moved to the checkerboard instance:
    // same picture and error, but a payload of 2 bytes where code 0x7 needs 10. The two-colour
    // instance is withdrawn so that the picture isn't listed twice.
    if (is_checkerboard(in.two_colour_pixels.pixels.data(), a, b)) {
      in.checker.samples = {in.two_colour_pixels.pixels[0], in.two_colour_pixels.pixels[1]};
      in.checker.error = in.two_colour_pixels.error;
      in.two_colour_pixels.error = unavailable_error;
    }
  }
  in.four_colour_pixels.error = unavailable_error;
  if (r.has_four) {
    in.four_colour_pixels.error = r.four_error;
    set_colours(in.four_colour_pixels, r.four_colours);
  }
}

void TFrameEncoder::evaluate_cell_pictures(const std::uint8_t* half_res, TBlockApprox& r) {
  TCandidateInstances& in = instances_;
  r.two_map = in.two_colour_cells.map.data();
  r.two_pixels = in.two_colour_cells.pixels.data();
  r.four_map = in.four_colour_cells.map.data();
  r.four_pixels = in.four_colour_cells.pixels.data();
  approximate(block_source_.data(), 8, half_res, approx_raw_error | approx_cell_order, r);

  // The raw error against the half-resolution view is the error of code 0xC, which shows that
  // view's pixels.
  in.half_res.error = r.raw_error;
  in.two_colour_cells.error = unavailable_error;
  if (r.has_two) {
    in.two_colour_cells.error = r.two_error;
    set_colours(in.two_colour_cells, r.two_colours);
    // The packers read a cell at its top-left pixel only, so a mixed cell would lose its other
    // values. The message doesn't withdraw the candidate.
    if (!cells_uniform(in.two_colour_cells.map.data())) console_ << "Error: 2x2 approximation does not look like 2x2\n";
    // P0 > P1 is what marks the cell pattern, so a pair (3, 9) becomes (9, 3) and the payload 4
    // bytes. This relies on the smaller index arriving first. The map keeps its values, which
    // pack_cells1_inverted allows for.
    std::swap(in.two_colour_cells.colours[0], in.two_colour_cells.colours[1]);
  }
  in.four_colour_cells.error = unavailable_error;
  if (r.has_four) {
    in.four_colour_cells.error = r.four_error;
    // Nothing is swapped here: the 8-byte payload depends on approximate delivering P2 > P3; in
    // the other order payload_size would count 20.
    set_colours(in.four_colour_cells, r.four_colours);
    if (!cells_uniform(in.four_colour_cells.map.data())) console_ << "Error: 2x2 approximation does not look like 2x2\n";
  }
}

// Approximates the four 4x4 quadrants separately and adds their errors into one candidate per
// method. The results for the whole block serve only as a shortcut for a block of one index.
void TFrameEncoder::evaluate_quadrant_pictures(const std::uint8_t* view, const TBlockApprox& whole) {
  TCandidateInstances& in = instances_;
  const std::size_t w = static_cast<std::size_t>(width_);
  const std::uint8_t view_colours = whole.colour_count;
  const std::uint8_t view_solid = whole.solid_colour;
  const std::int32_t view_raw_error = whole.raw_error;
  set_block_size(4);
  in.quad_two_colour.error = unavailable_error;
  in.quad_four_colour.error = unavailable_error;
  if (view_colours == 1) {
    // Every quadrant is the block's one index: its solid colour, no two- or
    // four-colour stage, and the quadrant errors add up to the block's.
    set_colours(in.quad_solid, std::array<std::uint8_t, 4>{view_solid, view_solid, view_solid, view_solid});
    in.quad_solid.error = view_raw_error;
    drop_quadrant_censuses();
    return;
  }
  const std::size_t source_offsets[4] = {0, 4, 32, 36};  // in block_source_
  // The source is a packed 8x8 block while the view has rows of w bytes, so the lower quadrants
  // start at 32 in one and 4 * w in the other.
  const std::size_t view_offsets[4] = {0, 4, 4 * w, 4 * w + 4};
  std::int32_t solid_sum = 0;
  std::int32_t two_sum = 0;
  std::int32_t four_sum = 0;
  bool any_two = false;
  bool any_four = false;
  for (std::size_t q = 0; q < 4; ++q) {
    TBlockApprox rq;
    // Each quadrant owns 16 consecutive entries, as codes 0x8 and 0xA store them; quadrant 2
    // writes entries 32 to 47.
    rq.two_map = in.quad_two_colour.map.data() + 16 * q;
    rq.two_pixels = in.quad_two_colour.pixels.data() + 16 * q;
    rq.four_map = in.quad_four_colour.map.data() + 16 * q;
    rq.four_pixels = in.quad_four_colour.pixels.data() + 16 * q;
    quadrant_census(q, view + view_offsets[q]);
    approximate(block_source_.data() + source_offsets[q], 8, view + view_offsets[q], approx_solid_error | approx_fill_in, rq);
    solid_sum += rq.solid_error;
    // Added whether or not the quadrant has the method, so the sums count on approximate giving
    // usable errors and colours for a quadrant with has_two or has_four false.
    two_sum += rq.two_error;
    four_sum += rq.four_error;
    any_two = any_two || rq.has_two;
    any_four = any_four || rq.has_four;
    in.quad_solid.colours[q] = rq.solid_colour;
    in.quad_two_colour.colours[2 * q] = rq.two_colours[0];
    in.quad_two_colour.colours[2 * q + 1] = rq.two_colours[1];
    for (std::size_t k = 0; k < 4; ++k) in.quad_four_colour.colours[4 * q + k] = rq.four_colours[k];
  }
  in.quad_solid.error = solid_sum;
  // One quadrant with the method is enough to offer it for the block. If none has it, the error
  // stays unavailable and add_candidate leaves it out.
  if (any_two) in.quad_two_colour.error = two_sum;
  if (any_four) in.quad_four_colour.error = four_sum;
}

// Computes the errors of the copies and the motion search, then lists the available methods. The
// picture results of the same block must already be in the instances, by evaluation or by
// restoring, since the raw error is reused below. source_prepared tells whether block_source_
// holds this block.
std::int32_t TFrameEncoder::list_candidates(const std::uint8_t* frame, const TCopyViews& views, std::int32_t block,
                                            bool high_quality, bool source_prepared) {
  TCandidateInstances& in = instances_;
  const std::int32_t off = views_.offset_of(block);
  const std::uint8_t* source = frame + 3 * static_cast<std::size_t>(off);
  const std::uint8_t* view = views.mapped + off;

  in.previous_copy.error = unavailable_error;
  in.two_back_copy.error = unavailable_error;
  in.motion_copy.error = unavailable_error;
  // A block the player already holds unchanged has the raw block's error.
  auto copy_error = [&](const std::uint8_t* earlier_view) {
    if (same_view_block(view, earlier_view + off, width_)) return in.raw.error;
    // Prepared only when a copy really differs from the view, and at most once for both copies.
    if (!source_prepared) prepare_block_source(source);
    source_prepared = true;
    return prepared_view_error(earlier_view + off);
  };
  if (views.previous) in.previous_copy.error = copy_error(views.previous);
  if (views.two_back) in.two_back_copy.error = copy_error(views.two_back);
  // A refined palette's blocks search the nearest displacements only: most
  // of what the whole search finds at a small part of its cost. The search
  // reads the views' own previous view.
  if (views.previous && (high_quality || exact_))
    in.motion_copy.error = search_motion(in.motion_copy, in.previous_copy.error, source, off,
                                         high_quality ? full_reach : near_reach);

  // The fixed order of the methods, which decides ties in the rate control.
  candidate_count_ = 0;
  add_candidate(in.raw);
  // At most one of the two copies is listed. The comparison is strict, so equal errors choose the
  // previous copy. A missing view counts as the largest error: 500 two back against no previous
  // view lists the two-back copy, and with neither, add_candidate drops the entry.
  add_candidate(in.two_back_copy.error < in.previous_copy.error ? in.two_back_copy : in.previous_copy);
  add_candidate(in.motion_copy);
  add_candidate(in.solid);
  add_candidate(in.checker);
  add_candidate(in.two_colour_pixels);
  add_candidate(in.four_colour_pixels);
  add_candidate(in.half_res);
  add_candidate(in.two_colour_cells);
  add_candidate(in.four_colour_cells);
  add_candidate(in.quad_solid);
  add_candidate(in.quad_two_colour);
  add_candidate(in.quad_four_colour);
  // Only this many entries of candidate_list_ belong to the block; those beyond are not cleared
  // here.
  return candidate_count_;
}

// The row step is in bytes, three for each pixel of the frame's width.
void TFrameEncoder::prepare_block_source(const std::uint8_t* source_block) {
  prepare_source_pixels(source_block, static_cast<std::size_t>(3 * width_), block_source_.data());
}

// Measures against whatever block_source_ holds, so prepare_block_source must have run for the
// same block.
std::int32_t TFrameEncoder::prepared_view_error(const std::uint8_t* view_block) const {
  return source_view_error(block_source_.data(), view_block, width_, views_.palette_rgb.data());
}
