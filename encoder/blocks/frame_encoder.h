// Per-block evaluation of the default method: for one 8x8 block of a frame,
// every MVE coding method the encoder uses is tried and offered, with its
// error against the source frame, to the rate control.
//
// The colour-based codes all come from approximate_block: a census of the
// palette indices of a block followed by repeated merging of the two closest
// colours, which yields on the way down a four-colour, a two-colour and a
// one-colour approximation. It runs on the 8x8 block of the mapped frame, on
// the 8x8 block of the half-resolution picture and on each 4x4 quadrant.
//
// The encoder's parts: the palette tables and the error measures in
// frame_encoder.cpp, approximate_block in block_approximation.cpp, the
// evaluation of a block's methods and their listing in candidate_listing.cpp,
// the motion search in motion_search.cpp, their vector kernels in
// error_kernels.h.
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <vector>

#include "blocks/block_coding.h"
#include "blocks/error_kernels.h"
#include "blocks/frame_buffers.h"

class TExactNearest;
class TPaletteMapper;

// Options of approximate_block.
enum : unsigned {
  approx_raw_error = 1u,    // compute the error of the view block unchanged
  approx_solid_error = 2u,  // compute the error of the solid colour
  approx_fill_in = 4u,      // give the two- and four-colour outputs values in every case
  approx_cell_order = 8u,   // order the colours for the cell-pattern variants of 0x7 and 0x9
};

// Result of approximate_block. The caller points the four destinations at
// L*L bytes each (usually inside a candidate instance).
struct TBlockApprox {
  std::uint8_t colour_count = 0;  // distinct indices in the block
  std::uint8_t solid_colour = 0;  // the index the block merges down to
  std::int32_t solid_error = 0;
  bool has_two = false;
  std::array<std::uint8_t, 2> two_colours{};
  std::int32_t two_error = 0;
  bool has_four = false;
  std::array<std::uint8_t, 4> four_colours{};
  std::uint8_t four_count = 0;  // distinct colours of the four-colour stage (3 or 4)
  std::int32_t four_error = 0;
  std::int32_t raw_error = 0;
  std::uint8_t* two_map = nullptr;
  std::uint8_t* four_map = nullptr;
  std::uint8_t* two_pixels = nullptr;
  std::uint8_t* four_pixels = nullptr;
};

// The pixels of one palette index while a block is being approximated.
struct TColourGroup {
  std::int32_t red_sum = 0;
  std::int32_t green_sum = 0;
  std::int32_t blue_sum = 0;
  std::int32_t count = 0;
  // Sums over the group's pixels of the source frame's components and of
  // their squares: the error of drawing the group in one colour follows from
  // them without another pass over the pixels.
  std::int32_t source_red = 0;
  std::int32_t source_green = 0;
  std::int32_t source_blue = 0;
  std::int32_t source_squares = 0;
  std::uint8_t slot = 0;                   // position in the active colour list
  // The group's pixels are those of the working block that show its colour.
};

// A block's picture methods as they wait for the block's copies: what their
// candidates hold that changes from block to block, without the rest of
// the candidate instances (a frame's worth is kept, so it stays small).
struct TPictureMethods {
  // A method with colours and a map (its pixels as drawn served the
  // evaluation only; the rate control and the drawing read the map).
  struct TPattern {
    std::int32_t error;
    std::array<std::uint8_t, 16> colours;
    std::array<std::uint8_t, 64> map;
  };
  std::int32_t raw_error;
  std::int32_t solid_error;
  std::int32_t checker_error;
  std::int32_t half_res_error;
  std::int32_t quad_solid_error;
  std::uint8_t solid_colour;
  std::array<std::uint8_t, 2> checker_samples;
  std::array<std::uint8_t, 4> quad_solid_colours;
  // Two and four colours in pixels, two and four colours in cells, two and
  // four colours a quadrant.
  std::array<TPattern, 6> patterns;
};

class TFrameEncoder {
 public:
  // The views are read (and the palette colours of the views written by
  // setup_palette_tables); console receives the internal-consistency line.
  TFrameEncoder(TFrameViews& views, std::ostream& console);

  // Per run: the mapper's colours into views.palette_rgb, the colour
  // distances of all pairs, and the frame width. The merging's look-ups
  // read the mapper, which the encoder keeps.
  void setup_palette_tables(std::shared_ptr<const TPaletteMapper> mapper, std::int32_t width);

  // Per run, for a second encoder over the same views (another thread's):
  // the tables setup_palette_tables made in from, and its mapper, without
  // touching the views.
  void share_palette_tables(const TFrameEncoder& from);

  // Block mode: edge length 8 or 4.
  void set_block_size(std::int32_t edge);
  std::int32_t block_size() const { return edge_; }

  void approximate_block(const std::uint8_t* source_block, const std::uint8_t* view_block, unsigned options,
                         TBlockApprox& result);

  // Offers every method for block number `block` of frame (red-green-blue,
  // W*H pixels, top row first); returns the number of candidates listed.
  std::int32_t evaluate_block(const std::uint8_t* frame, std::int32_t block, bool high_quality);

  // evaluate_block in two halves, for a frame whose picture methods are
  // evaluated while the frame before it is still being finished; they list
  // the same candidates. evaluate_picture_methods: every method that reads
  // nothing but the frame itself (its source, its mapping and its
  // half-resolution mapping, W*H indices each), kept in saved.
  void evaluate_picture_methods(const std::uint8_t* frame, const std::uint8_t* mapped, const std::uint8_t* half_res,
                                std::int32_t block, TPictureMethods& saved);
  // offer_candidates: with the views' current view the frame's mapping, the
  // block's picture methods from saved and the copies from the earlier
  // views, listed in the fixed order; returns their number.
  std::int32_t offer_candidates(const std::uint8_t* frame, std::int32_t block, bool high_quality,
                                const TPictureMethods& saved);
  // The views a frame's copies are measured against, W*H indices each: the
  // frame's own mapping and the two views before it (null: none yet).
  struct TCopyViews {
    const std::uint8_t* mapped;
    const std::uint8_t* previous;
    const std::uint8_t* two_back;
  };
  // The same for a frame whose views are not yet the views' own (the next
  // frame, while this one is drawn), as without -hq: no motion search, so
  // std::logic_error with a refined palette, whose blocks always search it.
  std::int32_t offer_candidates(const std::uint8_t* frame, const TCopyViews& views, std::int32_t block,
                                const TPictureMethods& saved);

  // Best displacement of previous_view_rgb for the source block at offset,
  // each way from -reach to reach (at most 7); unavailable_error when none
  // beats limit. The motion instance receives offset, dx and dy of the best
  // match. -hq searches the code's whole reach, a refined palette the near one.
  static constexpr std::int32_t full_reach = 8;
  static constexpr std::int32_t near_reach = 2;
  std::int32_t motion_search(std::int32_t limit, const std::uint8_t* source_block, std::int32_t offset,
                             std::int32_t reach = full_reach);
  // -compat: only displacements whose source block lies inside the picture.
  // Players that bound a copy at the picture's edge (instead of reading the
  // previous picture as one run of bytes, onto the neighbouring row) then
  // show the same pixels.
  void keep_copies_inside(bool inside) { copies_inside_ = inside; }

  // Lists candidate unless its error is unavailable_error; sets its size.
  void add_candidate(TBlockCandidate& candidate);
  // Empties the candidate list (evaluate_block does it for every block).
  void clear_candidates() { candidate_count_ = 0; }
  std::int32_t candidate_count() const { return candidate_count_; }
  TBlockCandidate* candidate(std::int32_t index) const { return candidate_list_[static_cast<std::size_t>(index)]; }
  // The listed candidates, candidate_count() of them, in the order offered.
  const TBlockCandidate* const* candidates() const { return candidate_list_.data(); }

  TCandidateInstances& instances() { return instances_; }
  const TFrameViews& views() const { return views_; }

  // Error measures against the source block (red-green-blue, row step 3*W);
  // the first three follow the block mode.
  std::int32_t block_error(const std::uint8_t* source_block, const std::uint8_t* indices) const;
  std::int32_t frame_block_error(const std::uint8_t* source_block, const std::uint8_t* view_block) const;
  std::int32_t solid_error(const std::uint8_t* source_block, std::uint8_t index) const;
  // 8x8 against colours already expanded (row step 3*W); returns the partial
  // sum as soon as it reaches limit.
  std::int32_t rgb_block_error(const std::uint8_t* source_block, const std::uint8_t* rgb_block,
                               std::int32_t limit) const;
  double frame_energy(const std::uint8_t* frame) const;

  std::int32_t colour_distance(std::uint8_t i, std::uint8_t j) const {
    return colour_distance_[static_cast<std::size_t>(i) * 256 + j];
  }
  // The palette index of one colour, as the plain mapping gives it.
  std::uint8_t nearest_index(std::int32_t red, std::int32_t green, std::int32_t blue) const;

 private:
  // The plain mapping answers per cell of (red div 4, green div 4, blue div 8).
  static std::size_t cache_cell(std::int32_t red, std::int32_t green, std::int32_t blue) {
    return static_cast<std::size_t>((red >> 2) * 2048 + (green >> 2) * 32 + (blue >> 3));
  }
  void add_to_group(TColourGroup& into, const TColourGroup& from);
  void remove_from_list(std::uint8_t colour);
  void append_to_list(std::uint8_t colour);
  void recompute_row(std::int32_t position);
  std::uint8_t mean_colour_index(const TColourGroup& group) const;
  void clear_group(std::uint8_t colour);
  // Squared error of drawing group's pixels in palette colour c.
  std::int32_t group_error(const TColourGroup& group, std::uint8_t c) const;
  // Squared error of the block as the active groups draw it (each in its own colour).
  std::int32_t active_groups_error() const;
  // approximate_block on source pixels prepared with their squares (row step
  // stride pixels).
  void approximate(const TSourcePixel* source, std::int32_t stride, const std::uint8_t* view_block, unsigned options,
                   TBlockApprox& result);
  // approximate_block for blocks of edge Edge, and its stages.
  template <int Edge>
  void approximate_edge(const TSourcePixel* source, std::int32_t stride, const std::uint8_t* view_block,
                        unsigned options, TBlockApprox& result);
  // The groups of the block's indices, the active list in order of first
  // appearance, the working copy of the block.
  template <int Edge>
  void take_census(const TSourcePixel* source, std::int32_t stride, const std::uint8_t* view_block);
  // The census's end: the groups' colour sums, and the rows of a long list.
  void finish_census();
  // The census of the 8x8 view block in block_source_'s block, keeping its
  // quadrants' censuses; then the census of quadrant q from them (view_block
  // its top-left pixel), or all of them dropped. Either census is the next
  // approximation's.
  void take_block_census(const std::uint8_t* view_block);
  void quadrant_census(std::size_t q, const std::uint8_t* view_block);
  void drop_quadrant_censuses();
  // The same as take_census for an 8x8 view block of uniform 2x2 cells, a cell at a time;
  // false (nothing done) for any other block.
  bool take_cell_census(const TSourcePixel* source, std::int32_t stride, const std::uint8_t* view_block);
  // The source sums of the whole block, for the solid colour's error.
  TColourGroup whole_block() const;
  // Two active colours: the two-colour approximation; returns the index of
  // their mean colour.
  template <int Edge>
  std::uint8_t record_two_colours(unsigned options, TBlockApprox& result);
  // Three or four active colours: the four-colour approximation.
  template <int Edge>
  void record_four_colours(unsigned options, TBlockApprox& result);
  struct TListPair {
    std::int32_t i;
    std::int32_t j;
  };
  // List positions of the two closest active colours, the first such pair.
  TListPair closest_pair() const;
  // Merges the pair into one group under its mean colour's index (absorbing
  // what that index lands on) and returns the index.
  template <int Edge>
  std::uint8_t merge_pair(TListPair pair);
  template <int Edge>
  void relabel(std::uint8_t x, std::uint8_t y, std::uint8_t c);
  // The two- and four-colour stages' pixels and colours improved against the source.
  template <int Edge>
  bool improve_colours(const TSourcePixel* source, std::int32_t stride, std::int32_t unit, std::uint8_t* colours,
                       std::int32_t n, std::uint8_t* labels, std::int32_t& error) const;
  template <int Edge>
  void refine_two_colours(const TSourcePixel* source, std::int32_t stride, unsigned options,
                          TBlockApprox& result) const;
  template <int Edge>
  void refine_four_colours(const TSourcePixel* source, std::int32_t stride, unsigned options,
                           TBlockApprox& result) const;
  // With the fill-in option: the stages the block skipped take final_colour.
  template <int Edge>
  void fill_in_missing(std::uint8_t final_colour, TBlockApprox& result) const;
  // The halves of evaluate_block on the encoder's own instances. The picture
  // methods it does not offer get unavailable_error; source_prepared: the
  // block's source was the last one prepared.
  void evaluate_pictures(const std::uint8_t* frame, const std::uint8_t* mapped, const std::uint8_t* half_res,
                         std::int32_t block);
  // The stages of evaluate_pictures, over the block source prepared: the
  // methods of the block's own pixels (view: the block in the mapped view),
  // whose approximation r keeps for the next stage; those of the
  // half-resolution cells (half_res: the block there); those of the
  // quadrants, given the approximation of the whole block's pixels.
  void evaluate_pixel_pictures(const std::uint8_t* view, TBlockApprox& r);
  void evaluate_cell_pictures(const std::uint8_t* half_res, TBlockApprox& r);
  void evaluate_quadrant_pictures(const std::uint8_t* view, const TBlockApprox& whole);
  std::int32_t list_candidates(const std::uint8_t* frame, const TCopyViews& views, std::int32_t block,
                               bool high_quality, bool source_prepared);
  TCopyViews own_copy_views() const;
  // The picture methods of saved back into the encoder's instances.
  void restore_picture_methods(const TPictureMethods& saved);
  // motion_search with the best match given to motion.
  std::int32_t search_motion(TBlockCandidate& motion, std::int32_t limit, const std::uint8_t* source_block,
                             std::int32_t offset, std::int32_t reach);
  // The 8x8 source block at source_block into block_source_.
  void prepare_block_source(const std::uint8_t* source_block);
  // frame_block_error of the 8x8 block_source_ against a view block.
  std::int32_t prepared_view_error(const std::uint8_t* view_block) const;

  TFrameViews& views_;
  std::ostream& console_;
  std::int32_t width_ = 0;
  std::int32_t edge_ = 8;
  bool copies_inside_ = false;
  std::vector<std::int32_t> colour_distance_;  // 256 x 256
  std::shared_ptr<const TPaletteMapper> mapper_;  // shared by the encoders of a run, only read
  const TExactNearest* exact_ = nullptr;          // a refined palette's exact mapping (the mapper's), else null
  const std::uint8_t* cell_nearest_ = nullptr;    // else the mapper's answer per cell of 64 x 64 x 32

  std::array<TColourGroup, 256> groups_{};
  std::array<std::uint8_t, 64> active_{};
  std::int32_t active_count_ = 0;
  // For every list position i: the smallest colour distance to a later
  // position and the first later position that has it. The first closest
  // pair of the whole list is then the first position with the smallest row
  // minimum and its partner, and a merge updates only the rows it touches.
  // Kept as one key a row: distance * 64 + partner position.
  std::array<std::int32_t, 64> row_key_{};
  // The rows are kept only for lists longer than this; shorter lists are
  // searched pair by pair, which costs less than the upkeep.
  static constexpr std::int32_t rows_kept_above = 16;
  bool rows_kept_ = false;
  std::array<std::uint8_t, 64> working_{};
  // The census the next approximation takes as it is.
  bool census_taken_ = false;
  // The quadrants' censuses of the block being evaluated: their groups by
  // colour (zero outside a block's evaluation) and their lists.
  struct TQuadrantGroup {
    std::int32_t source_red = 0;
    std::int32_t source_green = 0;
    std::int32_t source_blue = 0;
    std::int32_t source_squares = 0;
    std::int32_t count = 0;
  };
  std::array<std::array<TQuadrantGroup, 256>, 4> quadrant_groups_{};
  std::array<std::array<std::uint8_t, 16>, 4> quadrant_active_{};
  std::array<std::int32_t, 4> quadrant_count_{};
  std::array<TSourcePixel, 64> block_source_{};    // the block being evaluated
  std::array<TSourcePixel, 64> scratch_source_{};  // for approximate_block called alone

  TCandidateInstances instances_;
  std::array<TBlockCandidate*, TCandidateInstances::instance_count> candidate_list_{};
  std::int32_t candidate_count_ = 0;
};
