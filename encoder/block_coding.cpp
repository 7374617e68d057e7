#include "block_coding.h"

#include <stdexcept>
#include <string>

// ---------------------------------------------------------------------------
// Base record

std::int32_t TBlockCandidate::checked_offset(const TFrameViews& views) const {
  if (block < 0 || block >= views.grid.block_count)
    throw std::out_of_range("block candidate for block " + std::to_string(block) + " outside the grid of " +
                            std::to_string(views.grid.block_count) + " blocks");
  return views.offset_of(block);
}

void TBlockCandidate::emit_header(TBytes& out) const {
  out.push_back(code());
  out.push_back(payload_size());
}

void destroy_record(TBlockCandidate* record) {
  if (record) record->~TBlockCandidate();
}

namespace {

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

}  // namespace

// ---------------------------------------------------------------------------
// Codes 0xB, 0x0, 0x1

void TRawBlock::apply(TFrameViews& views) const {
  // The mapped pixels already are in current_view, and no other block writes
  // into this block's area.
  checked_offset(views);
}

void TRawBlock::emit(const TFrameViews& views, TBytes& out) const {
  const std::int32_t offset = checked_offset(views);
  emit_header(out);
  std::uint8_t pixels[64];
  get_block(views.current_view.get() + offset, views.stride(), pixels);
  out.insert(out.end(), pixels, pixels + 64);
}

void TPreviousCopy::apply(TFrameViews& views) const {
  const std::int32_t offset = checked_offset(views);
  copy_block(view_or_throw(views.previous_view, "previous view") + offset, views.current_view.get() + offset,
             views.stride());
}

void TPreviousCopy::emit(const TFrameViews&, TBytes& out) const { emit_header(out); }

void TTwoBackCopy::apply(TFrameViews& views) const {
  const std::int32_t offset = checked_offset(views);
  copy_block(view_or_throw(views.two_back_view, "two-back view") + offset, views.current_view.get() + offset,
             views.stride());
}

void TTwoBackCopy::emit(const TFrameViews&, TBytes& out) const { emit_header(out); }

// ---------------------------------------------------------------------------
// Code 0x4

std::uint8_t TMotionCopy::motion_byte() const {
  if (dx < -8 || dx > 7 || dy < -8 || dy > 7)
    throw std::out_of_range("displacement (" + std::to_string(dx) + ", " + std::to_string(dy) +
                            ") outside -8..7");
  return static_cast<std::uint8_t>((dx + 8) + 16 * (dy + 8));
}

void TMotionCopy::apply(TFrameViews& views) const {
  const std::int32_t destination = checked_offset(views);
  // The bound keeps all eight source rows inside the picture's memory.
  if (offset < 0 || offset > views.grid.last_block_offset)
    throw std::out_of_range("displaced block source " + std::to_string(offset) + " outside the picture");
  // The player finds the source from dx and dy alone.
  motion_byte();
  if (offset != destination + dy * views.stride() + dx)
    throw std::logic_error("displaced block source " + std::to_string(offset) + " does not match (" +
                           std::to_string(dx) + ", " + std::to_string(dy) + ")");
  copy_block(view_or_throw(views.previous_view, "previous view") + offset, views.current_view.get() + destination,
             views.stride());
}

void TMotionCopy::emit(const TFrameViews&, TBytes& out) const {
  emit_header(out);
  out.push_back(motion_byte());
}

// ---------------------------------------------------------------------------
// Codes 0xE, 0xD, 0xF

void TSolidBlock::apply(TFrameViews& views) const {
  fill_block(views.current_view.get() + checked_offset(views), views.stride(), colour);
}

void TSolidBlock::emit(const TFrameViews&, TBytes& out) const {
  emit_header(out);
  out.push_back(colour);
}

void TQuadSolidBlock::apply(TFrameViews& views) const {
  std::uint8_t* destination = views.current_view.get() + checked_offset(views);
  for (int q = 0; q < 4; ++q)
    fill_quadrant(destination + quadrant_offset(q, views.stride()), views.stride(), colours[static_cast<std::size_t>(q)]);
}

void TQuadSolidBlock::emit(const TFrameViews&, TBytes& out) const {
  emit_header(out);
  out.insert(out.end(), colours.begin(), colours.end());
}

void TCheckerBlock::apply(TFrameViews& views) const {
  fill_checkerboard(views.current_view.get() + checked_offset(views), views.stride(), samples[0], samples[1]);
}

void TCheckerBlock::emit(const TFrameViews&, TBytes& out) const {
  emit_header(out);
  out.insert(out.end(), samples.begin(), samples.end());
}

// ---------------------------------------------------------------------------
// Codes 0x7, 0x9

// The colour-pattern codes draw from the colours and the map exactly as the
// payload tells the player, so current_view stays the player's picture even
// if `pixels` and the map ever disagreed. For the approximations the encoder
// builds, `pixels` is this very drawing.
void TTwoColourBlock::apply(TFrameViews& views) const {
  std::uint8_t drawn[64];
  if (colours[0] > colours[1]) {
    // Cell pattern: the inverted map bit of each cell's top-left pixel.
    for (int p = 0; p < 64; ++p) drawn[p] = colours[(map[cell_corner(p)] & 1) ^ 1];
  } else {
    for (int p = 0; p < 64; ++p) drawn[p] = colours[map[static_cast<std::size_t>(p)] & 1];
  }
  put_block(views.current_view.get() + checked_offset(views), views.stride(), drawn);
}

void TTwoColourBlock::emit(const TFrameViews&, TBytes& out) const {
  emit_header(out);
  out.insert(out.end(), colours.begin(), colours.end());
  // P0 > P1 tells the player to read a cell pattern.
  if (colours[0] > colours[1])
    pack_cells1_inverted(map.data(), out);
  else
    pack_bits1(map.data(), 64, out);
}

void TFourColourBlock::apply(TFrameViews& views) const {
  std::uint8_t drawn[64];
  const bool cells = colours[2] > colours[3];
  for (int p = 0; p < 64; ++p) drawn[p] = colours[map[cells ? cell_corner(p) : static_cast<std::size_t>(p)] & 3];
  put_block(views.current_view.get() + checked_offset(views), views.stride(), drawn);
}

void TFourColourBlock::emit(const TFrameViews&, TBytes& out) const {
  emit_header(out);
  out.insert(out.end(), colours.begin(), colours.end());
  // With P0 <= P1, P2 > P3 tells the player to read a cell pattern.
  if (colours[2] > colours[3])
    pack_cells2(map.data(), out);
  else
    pack_bits2(map.data(), 64, out);
}

// ---------------------------------------------------------------------------
// Codes 0x8, 0xA

void TQuadTwoColourBlock::apply(TFrameViews& views) const {
  std::array<std::uint8_t, 64> drawn;
  for (std::size_t i = 0; i < 64; ++i) drawn[i] = colours[2 * (i / 16) + (map[i] & 1)];
  put_quadrants(views.current_view.get() + checked_offset(views), views.stride(), drawn);
}

void TQuadTwoColourBlock::emit(const TFrameViews&, TBytes& out) const {
  emit_header(out);
  for (const int q : payload_quadrant_order) {
    out.push_back(colours[2u * q]);
    out.push_back(colours[2u * q + 1]);
    pack_bits1(&map[16u * q], 16, out);
  }
}

void TQuadFourColourBlock::apply(TFrameViews& views) const {
  std::array<std::uint8_t, 64> drawn;
  for (std::size_t i = 0; i < 64; ++i) drawn[i] = colours[4 * (i / 16) + (map[i] & 3)];
  put_quadrants(views.current_view.get() + checked_offset(views), views.stride(), drawn);
}

void TQuadFourColourBlock::emit(const TFrameViews&, TBytes& out) const {
  emit_header(out);
  for (const int q : payload_quadrant_order) {
    out.insert(out.end(), colours.begin() + 4 * q, colours.begin() + 4 * q + 4);
    pack_bits2(&map[16u * q], 16, out);
  }
}

// ---------------------------------------------------------------------------
// Code 0xC

void THalfResBlock::apply(TFrameViews& views) const {
  // half_res_view holds one index a 2x2 cell, so this is a plain copy of its
  // block; reading each cell at its top-left pixel, as the payload does,
  // keeps current_view the player's picture in any case.
  const std::int32_t offset = checked_offset(views);
  const std::uint8_t* source = view_or_throw(views.half_res_view, "half-resolution view") + offset;
  std::uint8_t drawn[64];
  for (int p = 0; p < 64; ++p) drawn[p] = source[(p / 16) * 2 * views.stride() + ((p % 8) & ~1)];
  put_block(views.current_view.get() + offset, views.stride(), drawn);
}

void THalfResBlock::emit(const TFrameViews& views, TBytes& out) const {
  const std::int32_t offset = checked_offset(views);
  const std::uint8_t* source = view_or_throw(views.half_res_view, "half-resolution view") + offset;
  emit_header(out);
  for (int cell_row = 0; cell_row < 4; ++cell_row)
    for (int cell_col = 0; cell_col < 4; ++cell_col) out.push_back(source[2 * cell_row * views.stride() + 2 * cell_col]);
}

// ---------------------------------------------------------------------------
// Instances

std::array<TBlockCandidate*, TCandidateInstances::instance_count> TCandidateInstances::in_creation_order() {
  return {&raw,        &previous_copy,   &two_back_copy,    &motion_copy,      &two_colour_pixels,
          &four_colour_pixels, &solid,   &quad_solid,       &quad_two_colour,  &quad_four_colour,
          &two_colour_cells,   &four_colour_cells, &half_res, &checker};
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
