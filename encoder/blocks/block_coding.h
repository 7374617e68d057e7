// The MVE block codes the default method produces: what the player draws for
// each code and its payload byte by byte. A candidate (one way of coding one
// block) is plain data; a table per code gives its payload length and store
// size, and one function per code draws it into the decoder view and one
// writes its payload, as the player has one per code to draw it. The fast
// coder writes the same payload formats directly with the packers below.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "blocks/block_packers.h"
#include "blocks/frame_buffers.h"
#include "mve/mve_writer.h"

// Decoding-map codes (4 bits a block). 0x2, 0x3, 0x5 and 0x6 are never produced.
enum : std::uint8_t {
  code_previous_copy = 0x0,
  code_two_back_copy = 0x1,
  code_motion_copy = 0x4,
  code_two_colour = 0x7,
  code_quad_two_colour = 0x8,
  code_four_colour = 0x9,
  code_quad_four_colour = 0xA,
  code_raw = 0xB,
  code_half_res = 0xC,
  code_quad_solid = 0xD,
  code_solid = 0xE,
  code_checker = 0xF,
};

// Error of a method that is not available for the block: never offered.
constexpr std::int32_t unavailable_error = std::numeric_limits<std::int32_t>::max();
// Slope of a chain entry that has no successor.
constexpr std::int32_t no_slope = std::numeric_limits<std::int32_t>::max();

// Quadrant order of the map, pixels and colours of codes 0x8 and 0xA.
enum : int { quadrant_top_left = 0, quadrant_top_right = 1, quadrant_bottom_left = 2, quadrant_bottom_right = 3 };

// One way of coding one block. The code says which of the contents count:
//   0xB raw, 0x0 previous copy, 0x1 two-back copy, 0xC half resolution: none
//     (raw and half-resolution payloads are read from the views at `block`);
//   0x4 motion copy: offset, dx, dy;
//   0xE solid: colour;  0xF checkerboard: samples a, b;
//   0xD quadrant solid: colours[0..3], top-left, top-right, bottom-left,
//     bottom-right (also the payload order);
//   0x7 two colours: colours P0 P1, map (0 or 1 a pixel), pixels;
//   0x9 four colours: colours P0..P3, map (0..3 a pixel), pixels;
//   0x8 quadrant two colours: colours P0 P1 of each quadrant, map and pixels
//     as four 16-byte quadrants (4x4 raster order), quadrants in the order
//     top-left, top-right, bottom-left, bottom-right;
//   0xA quadrant four colours: as 0x8 with P0..P3 of each quadrant.
// The candidate instances are scratch records that evaluate_block overwrites
// for every block; the rate control keeps copies of the ones on a chain.
struct TBlockCandidate {
  // Squared red-green-blue error against the source frame; unavailable_error
  // marks a method not available for the block. In a chain every entry after
  // the first holds the increase over the entry before.
  std::int32_t error = unavailable_error;
  // Payload length (set from payload_size when offered); in a chain every
  // entry after the first holds the (negative) change of size.
  std::int32_t size = 0;
  std::int32_t slope = 0;   // rate control only
  std::int32_t block = -1;  // block number; -1 while not taken into a chain
  std::uint8_t code = code_raw;

  // Code 0x4: a block of previous_view displaced by (dx, dy), -8 <= dx, dy
  // <= 7. offset = block offset + dy*W + dx, counted linearly (a displacement
  // across the left or right edge continues on the neighbouring row, as in a
  // player); it lies in 0 .. last_block_offset.
  std::int8_t dx = 0;
  std::int8_t dy = 0;
  std::uint8_t colour = 0;
  std::int32_t offset = 0;
  std::array<std::uint8_t, 2> samples{};
  std::array<std::uint8_t, 16> colours{};
  std::array<std::uint8_t, 64> map{};
  // The block as drawn, while the frame encoder evaluates the block (the
  // drawing and the payload read colours and map; the picture methods of a
  // frame evaluated ahead are kept without it).
  std::array<std::uint8_t, 64> pixels{};
};
static_assert(std::is_trivially_copyable_v<TBlockCandidate>, "the store copies candidates as plain data");

// What a code is. The store sizes are the record sizes of a 32-bit build, as
// the candidate store accounts for them; the run's statistics (Compressor
// buffer size, peak buffer usage) count these, whatever a record occupies here.
struct TCodeLayout {
  bool produced;                     // the encoder writes this code
  std::uint8_t payload_length;       // bytes after the code and length bytes
  std::uint8_t cell_payload_length;  // the same for the cell-pattern variant (0x7, 0x9)
  std::int32_t store_size;
};

inline constexpr std::array<TCodeLayout, 16> code_layouts = {{
    /* 0x0 previous copy   */ {true, 0, 0, 20},
    /* 0x1 two-back copy   */ {true, 0, 0, 20},
    /* 0x2                 */ {false, 0, 0, 0},
    /* 0x3                 */ {false, 0, 0, 0},
    /* 0x4 motion copy     */ {true, 1, 1, 28},
    /* 0x5                 */ {false, 0, 0, 0},
    /* 0x6                 */ {false, 0, 0, 0},
    /* 0x7 two colours     */ {true, 10, 4, 152},
    /* 0x8 quadrant two    */ {true, 16, 16, 156},
    /* 0x9 four colours    */ {true, 20, 8, 152},
    /* 0xA quadrant four   */ {true, 32, 32, 164},
    /* 0xB raw             */ {true, 64, 64, 20},
    /* 0xC half resolution */ {true, 16, 16, 20},
    /* 0xD quadrant solid  */ {true, 4, 4, 24},
    /* 0xE solid           */ {true, 1, 1, 24},
    /* 0xF checkerboard    */ {true, 2, 2, 24},
}};

// Throws std::out_of_range: the encoder never produces code.
[[noreturn]] void refuse_code(std::uint8_t code);

// The layout of a code the encoder produces (std::out_of_range for others).
inline const TCodeLayout& code_layout(std::uint8_t code) {
  if (code >= code_layouts.size() || !code_layouts[code].produced) refuse_code(code);
  return code_layouts[code];
}

// True when a 0x7 or 0x9 candidate's colours tell the player to read a cell
// pattern: P0 > P1 for 0x7, P2 > P3 for 0x9.
inline bool uses_cell_pattern(const TBlockCandidate& candidate) {
  if (candidate.code == code_two_colour) return candidate.colours[0] > candidate.colours[1];
  if (candidate.code == code_four_colour) return candidate.colours[2] > candidate.colours[3];
  return false;
}

// Payload length for the candidate's current contents.
inline std::uint8_t payload_size(const TBlockCandidate& candidate) {
  const TCodeLayout& layout = code_layout(candidate.code);
  return uses_cell_pattern(candidate) ? layout.cell_payload_length : layout.payload_length;
}

inline std::int32_t store_size(const TBlockCandidate& candidate) { return code_layout(candidate.code).store_size; }

// Draws the block, exactly as a player decodes it, into views.current_view at
// the offset of block number candidate.block (which must be a block of the
// grid; std::out_of_range otherwise). A raw block leaves the mapped pixels.
void apply_candidate(const TBlockCandidate& candidate, TFrameViews& views);
// Appends the payload of the candidate's code: payload_size bytes.
void emit_candidate(const TBlockCandidate& candidate, const TFrameViews& views, TBytes& out);
// Code 0x4's payload byte: (dx + 8) + 16*(dy + 8); std::out_of_range for a
// displacement outside -8..7.
std::uint8_t motion_byte(const TBlockCandidate& candidate);

// The fourteen scratch instances, created once per run. The pixel-pattern
// two-colour instance starts with colours (0, 1) and the cell-pattern one with
// (1, 0); the four-colour ones with (0, 1, 2, 3) and (0, 1, 3, 2), so each has
// its variant's payload length (10, 4, 20, 8) from the start.
struct TCandidateInstances {
  TBlockCandidate raw{.code = code_raw};
  TBlockCandidate previous_copy{.code = code_previous_copy};
  TBlockCandidate two_back_copy{.code = code_two_back_copy};
  TBlockCandidate motion_copy{.code = code_motion_copy};
  TBlockCandidate two_colour_pixels{.code = code_two_colour, .colours = {0, 1}};
  TBlockCandidate four_colour_pixels{.code = code_four_colour, .colours = {0, 1, 2, 3}};
  TBlockCandidate solid{.code = code_solid};
  TBlockCandidate quad_solid{.code = code_quad_solid};
  TBlockCandidate quad_two_colour{.code = code_quad_two_colour};
  TBlockCandidate quad_four_colour{.code = code_quad_four_colour};
  TBlockCandidate two_colour_cells{.code = code_two_colour, .colours = {1, 0}};
  TBlockCandidate four_colour_cells{.code = code_four_colour, .colours = {0, 1, 3, 2}};
  TBlockCandidate half_res{.code = code_half_res};
  TBlockCandidate checker{.code = code_checker};

  static constexpr std::size_t instance_count = 14;
  // The instances in creation order (the order the store sizing walks).
  std::array<TBlockCandidate*, instance_count> in_creation_order();
  std::array<const TBlockCandidate*, instance_count> in_creation_order() const;
};

// Checks on contiguous 8x8 byte arrays (raster order).
// True when every 2x2 cell holds one value.
bool cells_uniform(const std::uint8_t* a64);
// True when the block is a checkerboard of a[0], a[1] (row 0 = a0 a1 a0 a1 ...,
// odd rows shifted by one). The samples are returned whatever the answer.
bool is_checkerboard(const std::uint8_t* a64, std::array<std::uint8_t, 2>& samples);
bool is_checkerboard(const std::uint8_t* a64, std::uint8_t& sample0, std::uint8_t& sample1);
