#include "blocks/block_coding.h"

#include <stdexcept>
#include <string>

namespace {

// Offset of the candidate's block in the views' grid, checked.
std::int32_t checked_offset(const TBlockCandidate& c, const TFrameViews& views) {
  if (c.block < 0 || c.block >= views.grid.block_count)
    throw std::out_of_range("block candidate for block " + std::to_string(c.block) + " outside the grid of " +
                            std::to_string(views.grid.block_count) + " blocks");
  return views.offset_of(c.block);
}

std::uint8_t* view_or_throw(const std::unique_ptr<std::uint8_t[]>& view, const char* name) {
  if (!view) throw std::logic_error(std::string("block copy from an absent ") + name);
  return view.get();
}

// Order in which the quadrant codes 0x8 and 0xA write their groups:
// top-left, bottom-left, top-right, bottom-right.
constexpr int payload_quadrant_order[4] = {quadrant_top_left, quadrant_bottom_left, quadrant_top_right,
                                           quadrant_bottom_right};

// Pixel offset of a quadrant inside its block.
std::int32_t quadrant_offset(int quadrant, std::int32_t stride) {
  return (quadrant & 1) * 4 + (quadrant >> 1) * 4 * stride;
}

// Raster position of the top-left pixel of the 2x2 cell holding pixel p.
std::size_t cell_corner(int p) { return static_cast<std::size_t>((p / 16) * 16 + ((p % 8) & ~1)); }

void put_quadrants(std::uint8_t* destination, std::int32_t stride, const std::array<std::uint8_t, 64>& pixels) {
  for (int q = 0; q < 4; ++q) put_quadrant(destination + quadrant_offset(q, stride), stride, &pixels[16u * q]);
}

// ---------------------------------------------------------------------------
// Codes 0xB, 0x0, 0x1

void apply_raw(const TBlockCandidate& c, TFrameViews& views) {
  // The mapped pixels already are in current_view, and no other block writes
  // into this block's area.
  checked_offset(c, views);
}

void emit_raw(const TBlockCandidate& c, const TFrameViews& views, TBytes& out) {
  const std::int32_t offset = checked_offset(c, views);
  std::uint8_t pixels[64];
  get_block(views.current_view.get() + offset, views.stride(), pixels);
  out.insert(out.end(), pixels, pixels + 64);
}

void apply_previous_copy(const TBlockCandidate& c, TFrameViews& views) {
  const std::int32_t offset = checked_offset(c, views);
  copy_block(view_or_throw(views.previous_view, "previous view") + offset, views.current_view.get() + offset,
             views.stride());
}

// The two-back copy is the block left unchanged in the picture the player
// draws into, which is the frame two back (the player alternates two pictures).
void apply_two_back_copy(const TBlockCandidate& c, TFrameViews& views) {
  const std::int32_t offset = checked_offset(c, views);
  copy_block(view_or_throw(views.two_back_view, "two-back view") + offset, views.current_view.get() + offset,
             views.stride());
}

void emit_no_payload(const TBlockCandidate&, const TFrameViews&, TBytes&) {}

// ---------------------------------------------------------------------------
// Code 0x4

void apply_motion_copy(const TBlockCandidate& c, TFrameViews& views) {
  const std::int32_t destination = checked_offset(c, views);
  // The bound keeps all eight source rows inside the picture's memory.
  if (c.offset < 0 || c.offset > views.grid.last_block_offset)
    throw std::out_of_range("displaced block source " + std::to_string(c.offset) + " outside the picture");
  // The player finds the source from dx and dy alone.
  motion_byte(c);
  if (c.offset != destination + c.dy * views.stride() + c.dx)
    throw std::logic_error("displaced block source " + std::to_string(c.offset) + " does not match (" +
                           std::to_string(c.dx) + ", " + std::to_string(c.dy) + ")");
  copy_block(view_or_throw(views.previous_view, "previous view") + c.offset, views.current_view.get() + destination,
             views.stride());
}

void emit_motion_copy(const TBlockCandidate& c, const TFrameViews&, TBytes& out) {
  const std::uint8_t displacement = motion_byte(c);
  out.push_back(displacement);
}

// ---------------------------------------------------------------------------
// Codes 0xE, 0xD, 0xF

void apply_solid(const TBlockCandidate& c, TFrameViews& views) {
  fill_block(views.current_view.get() + checked_offset(c, views), views.stride(), c.colour);
}

void emit_solid(const TBlockCandidate& c, const TFrameViews&, TBytes& out) {
  out.push_back(c.colour);
}

void apply_quad_solid(const TBlockCandidate& c, TFrameViews& views) {
  std::uint8_t* destination = views.current_view.get() + checked_offset(c, views);
  for (int q = 0; q < 4; ++q)
    fill_quadrant(destination + quadrant_offset(q, views.stride()), views.stride(), c.colours[static_cast<std::size_t>(q)]);
}

void emit_quad_solid(const TBlockCandidate& c, const TFrameViews&, TBytes& out) {
  out.insert(out.end(), c.colours.begin(), c.colours.begin() + 4);
}

void apply_checker(const TBlockCandidate& c, TFrameViews& views) {
  fill_checkerboard(views.current_view.get() + checked_offset(c, views), views.stride(), c.samples[0], c.samples[1]);
}

void emit_checker(const TBlockCandidate& c, const TFrameViews&, TBytes& out) {
  out.insert(out.end(), c.samples.begin(), c.samples.end());
}

// ---------------------------------------------------------------------------
// Codes 0x7, 0x9

// The colour-pattern codes (0x7, 0x8, 0x9, 0xA) draw from the colours and the
// map exactly as the payload tells the player (in the cell variants from each
// cell's top-left map value), so current_view stays the player's picture even
// if `pixels` and the map ever disagreed. For the approximations the encoder
// builds, `pixels` is this very drawing.
//
// Code 0x7: P0 <= P1 is a pixel pattern (P0 P1 and one byte a row, bit i =
// map of pixel (i, row)); P0 > P1 a cell pattern (P0 P1 and 16 bits, bit k =
// cell (k mod 4, k div 4), set shows P1), built by exchanging the colours of
// an approximation with P0 < P1 and writing the inverted map bit of each
// cell's top-left pixel, so that every pixel keeps its colour.
void apply_two_colour(const TBlockCandidate& c, TFrameViews& views) {
  std::uint8_t drawn[64];
  if (uses_cell_pattern(c)) {
    for (int p = 0; p < 64; ++p) drawn[p] = c.colours[(c.map[cell_corner(p)] & 1) ^ 1];
  } else {
    for (int p = 0; p < 64; ++p) drawn[p] = c.colours[c.map[static_cast<std::size_t>(p)] & 1];
  }
  put_block(views.current_view.get() + checked_offset(c, views), views.stride(), drawn);
}

void emit_two_colour(const TBlockCandidate& c, const TFrameViews&, TBytes& out) {
  out.insert(out.end(), c.colours.begin(), c.colours.begin() + 2);
  if (uses_cell_pattern(c))
    pack_cells1_inverted(c.map.data(), out);
  else
    pack_bits1(c.map.data(), 64, out);
}

// Code 0x9 (P0 < P1 always): P2 <= P3 is a 2-bit pixel pattern, P2 > P3 a
// 2-bit cell pattern. Map value v shows Pv.
void apply_four_colour(const TBlockCandidate& c, TFrameViews& views) {
  std::uint8_t drawn[64];
  const bool cells = uses_cell_pattern(c);
  for (int p = 0; p < 64; ++p) drawn[p] = c.colours[c.map[cells ? cell_corner(p) : static_cast<std::size_t>(p)] & 3];
  put_block(views.current_view.get() + checked_offset(c, views), views.stride(), drawn);
}

void emit_four_colour(const TBlockCandidate& c, const TFrameViews&, TBytes& out) {
  out.insert(out.end(), c.colours.begin(), c.colours.begin() + 4);
  if (uses_cell_pattern(c))
    pack_cells2(c.map.data(), out);
  else
    pack_bits2(c.map.data(), 64, out);
}

// ---------------------------------------------------------------------------
// Codes 0x8, 0xA (every quadrant has P0 <= P1, which tells the player to read
// one pattern a quadrant)

void apply_quad_two_colour(const TBlockCandidate& c, TFrameViews& views) {
  std::array<std::uint8_t, 64> drawn;
  for (std::size_t i = 0; i < 64; ++i) drawn[i] = c.colours[2 * (i / 16) + (c.map[i] & 1)];
  put_quadrants(views.current_view.get() + checked_offset(c, views), views.stride(), drawn);
}

void emit_quad_two_colour(const TBlockCandidate& c, const TFrameViews&, TBytes& out) {
  for (const int q : payload_quadrant_order) {
    out.push_back(c.colours[2u * q]);
    out.push_back(c.colours[2u * q + 1]);
    pack_bits1(&c.map[16u * q], 16, out);
  }
}

void apply_quad_four_colour(const TBlockCandidate& c, TFrameViews& views) {
  std::array<std::uint8_t, 64> drawn;
  for (std::size_t i = 0; i < 64; ++i) drawn[i] = c.colours[4 * (i / 16) + (c.map[i] & 3)];
  put_quadrants(views.current_view.get() + checked_offset(c, views), views.stride(), drawn);
}

void emit_quad_four_colour(const TBlockCandidate& c, const TFrameViews&, TBytes& out) {
  for (const int q : payload_quadrant_order) {
    out.insert(out.end(), c.colours.begin() + 4 * q, c.colours.begin() + 4 * q + 4);
    pack_bits2(&c.map[16u * q], 16, out);
  }
}

// ---------------------------------------------------------------------------
// Code 0xC: one colour a 2x2 cell (cells in raster order), taken from the
// top-left pixel of each cell of the block in half_res_view.

void apply_half_res(const TBlockCandidate& c, TFrameViews& views) {
  // half_res_view holds one index a 2x2 cell, so this is a plain copy of its
  // block; reading each cell at its top-left pixel, as the payload does,
  // keeps current_view the player's picture in any case.
  const std::int32_t offset = checked_offset(c, views);
  const std::uint8_t* source = view_or_throw(views.half_res_view, "half-resolution view") + offset;
  std::uint8_t drawn[64];
  for (int p = 0; p < 64; ++p) drawn[p] = source[(p / 16) * 2 * views.stride() + ((p % 8) & ~1)];
  put_block(views.current_view.get() + offset, views.stride(), drawn);
}

void emit_half_res(const TBlockCandidate& c, const TFrameViews& views, TBytes& out) {
  const std::int32_t offset = checked_offset(c, views);
  const std::uint8_t* source = view_or_throw(views.half_res_view, "half-resolution view") + offset;
  for (int cell_row = 0; cell_row < 4; ++cell_row)
    for (int cell_col = 0; cell_col < 4; ++cell_col) out.push_back(source[2 * cell_row * views.stride() + 2 * cell_col]);
}

// ---------------------------------------------------------------------------
// One function a code to draw it and one to write its payload

struct TCodeFunctions {
  void (*apply)(const TBlockCandidate&, TFrameViews&);
  void (*emit)(const TBlockCandidate&, const TFrameViews&, TBytes&);
};

constexpr TCodeFunctions not_produced{nullptr, nullptr};

constexpr std::array<TCodeFunctions, 16> code_functions = {{
    /* 0x0 */ {apply_previous_copy, emit_no_payload},
    /* 0x1 */ {apply_two_back_copy, emit_no_payload},
    /* 0x2 */ not_produced,
    /* 0x3 */ not_produced,
    /* 0x4 */ {apply_motion_copy, emit_motion_copy},
    /* 0x5 */ not_produced,
    /* 0x6 */ not_produced,
    /* 0x7 */ {apply_two_colour, emit_two_colour},
    /* 0x8 */ {apply_quad_two_colour, emit_quad_two_colour},
    /* 0x9 */ {apply_four_colour, emit_four_colour},
    /* 0xA */ {apply_quad_four_colour, emit_quad_four_colour},
    /* 0xB */ {apply_raw, emit_raw},
    /* 0xC */ {apply_half_res, emit_half_res},
    /* 0xD */ {apply_quad_solid, emit_quad_solid},
    /* 0xE */ {apply_solid, emit_solid},
    /* 0xF */ {apply_checker, emit_checker},
}};

const TCodeFunctions& functions_of(std::uint8_t code) {
  code_layout(code);  // refuses a code never produced
  return code_functions[code];
}

}  // namespace

void refuse_code(std::uint8_t code) {
  throw std::out_of_range("block code " + std::to_string(code) + " is never produced");
}

void apply_candidate(const TBlockCandidate& candidate, TFrameViews& views) {
  functions_of(candidate.code).apply(candidate, views);
}

void emit_candidate(const TBlockCandidate& candidate, const TFrameViews& views, TBytes& out) {
  functions_of(candidate.code).emit(candidate, views, out);
}

std::uint8_t motion_byte(const TBlockCandidate& candidate) {
  const int dx = candidate.dx;
  const int dy = candidate.dy;
  if (dx < -8 || dx > 7 || dy < -8 || dy > 7)
    throw std::out_of_range("displacement (" + std::to_string(dx) + ", " + std::to_string(dy) + ") outside -8..7");
  return static_cast<std::uint8_t>((dx + 8) + 16 * (dy + 8));
}

// ---------------------------------------------------------------------------
// Instances

namespace {

using TInstance = TBlockCandidate TCandidateInstances::*;
constexpr std::array<TInstance, TCandidateInstances::instance_count> creation_order = {
    &TCandidateInstances::raw,               &TCandidateInstances::previous_copy,
    &TCandidateInstances::two_back_copy,     &TCandidateInstances::motion_copy,
    &TCandidateInstances::two_colour_pixels, &TCandidateInstances::four_colour_pixels,
    &TCandidateInstances::solid,             &TCandidateInstances::quad_solid,
    &TCandidateInstances::quad_two_colour,   &TCandidateInstances::quad_four_colour,
    &TCandidateInstances::two_colour_cells,  &TCandidateInstances::four_colour_cells,
    &TCandidateInstances::half_res,          &TCandidateInstances::checker};

}  // namespace

std::array<TBlockCandidate*, TCandidateInstances::instance_count> TCandidateInstances::in_creation_order() {
  std::array<TBlockCandidate*, instance_count> order{};
  for (std::size_t i = 0; i < instance_count; ++i) order[i] = &(this->*creation_order[i]);
  return order;
}

std::array<const TBlockCandidate*, TCandidateInstances::instance_count> TCandidateInstances::in_creation_order() const {
  std::array<const TBlockCandidate*, instance_count> order{};
  for (std::size_t i = 0; i < instance_count; ++i) order[i] = &(this->*creation_order[i]);
  return order;
}

// ---------------------------------------------------------------------------
// Checks

bool cells_uniform(const std::uint8_t* a64) {
  for (int row = 0; row < 8; ++row)
    for (int x = 0; x < 8; x += 2)
      if (a64[8 * row + x] != a64[8 * row + x + 1]) return false;
  for (int row = 0; row < 8; row += 2)
    for (int x = 0; x < 8; ++x)
      if (a64[8 * row + x] != a64[8 * (row + 1) + x]) return false;
  return true;
}

bool is_checkerboard(const std::uint8_t* a64, std::array<std::uint8_t, 2>& samples) {
  samples = {a64[0], a64[1]};
  for (int row = 0; row < 8; ++row)
    for (int x = 0; x < 8; ++x)
      if (a64[8 * row + x] != samples[static_cast<std::size_t>((row + x) & 1)]) return false;
  return true;
}

bool is_checkerboard(const std::uint8_t* a64, std::uint8_t& sample0, std::uint8_t& sample1) {
  std::array<std::uint8_t, 2> samples{};
  const bool answer = is_checkerboard(a64, samples);
  sample0 = samples[0];
  sample1 = samples[1];
  return answer;
}
