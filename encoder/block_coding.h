// The MVE block codes the default method produces: what the player draws for
// each code, its payload byte by byte, and TBlockCandidate, one way of coding
// one block, with its twelve derived types. The fast coder writes the same
// payload formats directly with the packers below.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>

#include "block_packers.h"
#include "frame_buffers.h"
#include "mve_writer.h"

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

// One way of coding one block. The candidate instances are scratch records
// that evaluate_block overwrites for every block; the rate control keeps
// copies (copy_to) of the ones on a block's chain.
class TBlockCandidate {
 public:
  // Squared red-green-blue error against the source frame; unavailable_error
  // marks a method not available for the block. In a chain every entry after
  // the first holds the increase over the entry before.
  std::int32_t error = unavailable_error;
  // Payload length (set from payload_size when offered); in a chain every
  // entry after the first holds the (negative) change of size.
  std::int32_t size = 0;
  std::int32_t slope = 0;   // rate control only
  std::int32_t block = -1;  // block number; -1 while not taken into a chain

  virtual ~TBlockCandidate() = default;

  // Draws the block, exactly as a player decodes it, into views.current_view
  // at the offset of block number `block` (which must be a block of the grid;
  // std::out_of_range otherwise).
  virtual void apply(TFrameViews& views) const = 0;
  // Appends 1 byte code, 1 byte payload length (payload_size) and the payload.
  // Raw and half-resolution payloads are read from the views at `block`.
  virtual void emit(const TFrameViews& views, TBytes& out) const = 0;
  // Payload length for the candidate's current contents.
  virtual std::uint8_t payload_size() const = 0;

  // The decoding-map code.
  virtual std::uint8_t code() const = 0;
  // The record's size as the candidate store accounts for it (20 .. 164 bytes,
  // the record sizes of a 32-bit build; the store statistics count these).
  virtual std::int32_t store_size() const = 0;
  // Bytes the record really occupies in memory (sizeof of the derived type).
  virtual std::size_t record_bytes() const = 0;
  // Copy-constructs this record, with its type, at place, which must hold
  // record_bytes() bytes aligned to candidate_record_align. Returns the copy;
  // destroy it with destroy_record (the types are trivially destructible
  // apart from the virtual destructor, so skipping that is harmless too).
  virtual TBlockCandidate* copy_to(void* place) const = 0;

 protected:
  TBlockCandidate() = default;
  TBlockCandidate(const TBlockCandidate&) = default;
  TBlockCandidate& operator=(const TBlockCandidate&) = default;
  // Offset of `block` in the views' grid, checked.
  std::int32_t checked_offset(const TFrameViews& views) const;
  // Appends code and length bytes.
  void emit_header(TBytes& out) const;
};

void destroy_record(TBlockCandidate* record);

// Code 0xB: the 64 mapped pixels; apply leaves them in current_view.
class TRawBlock final : public TBlockCandidate {
 public:
  void apply(TFrameViews& views) const override;
  void emit(const TFrameViews& views, TBytes& out) const override;
  std::uint8_t payload_size() const override { return 64; }
  std::uint8_t code() const override { return code_raw; }
  std::int32_t store_size() const override { return 20; }
  std::size_t record_bytes() const override { return sizeof(*this); }
  TBlockCandidate* copy_to(void* place) const override { return new (place) TRawBlock(*this); }
};

// Code 0x0: the block at the same place of previous_view.
class TPreviousCopy final : public TBlockCandidate {
 public:
  void apply(TFrameViews& views) const override;
  void emit(const TFrameViews& views, TBytes& out) const override;
  std::uint8_t payload_size() const override { return 0; }
  std::uint8_t code() const override { return code_previous_copy; }
  std::int32_t store_size() const override { return 20; }
  std::size_t record_bytes() const override { return sizeof(*this); }
  TBlockCandidate* copy_to(void* place) const override { return new (place) TPreviousCopy(*this); }
};

// Code 0x1: the block left unchanged in the picture the player draws into,
// which is the frame two back (the player alternates two pictures).
class TTwoBackCopy final : public TBlockCandidate {
 public:
  void apply(TFrameViews& views) const override;
  void emit(const TFrameViews& views, TBytes& out) const override;
  std::uint8_t payload_size() const override { return 0; }
  std::uint8_t code() const override { return code_two_back_copy; }
  std::int32_t store_size() const override { return 20; }
  std::size_t record_bytes() const override { return sizeof(*this); }
  TBlockCandidate* copy_to(void* place) const override { return new (place) TTwoBackCopy(*this); }
};

// Code 0x4: a block of previous_view displaced by (dx, dy), -8 <= dx, dy <= 7.
// offset = block offset + dy*W + dx, counted linearly (a displacement across
// the left or right edge continues on the neighbouring row, as in a player);
// it must lie in 0 .. last_block_offset (apply throws std::out_of_range else)
// and match dx and dy (std::logic_error else); the payload byte throws
// std::out_of_range for a displacement outside -8..7.
class TMotionCopy final : public TBlockCandidate {
 public:
  std::int32_t offset = 0;
  std::int8_t dx = 0;
  std::int8_t dy = 0;

  void apply(TFrameViews& views) const override;
  void emit(const TFrameViews& views, TBytes& out) const override;
  std::uint8_t payload_size() const override { return 1; }
  std::uint8_t code() const override { return code_motion_copy; }
  std::int32_t store_size() const override { return 28; }
  std::size_t record_bytes() const override { return sizeof(*this); }
  TBlockCandidate* copy_to(void* place) const override { return new (place) TMotionCopy(*this); }
  // The payload byte: (dx + 8) + 16*(dy + 8).
  std::uint8_t motion_byte() const;
};

// Code 0xE: one colour.
class TSolidBlock final : public TBlockCandidate {
 public:
  std::uint8_t colour = 0;

  void apply(TFrameViews& views) const override;
  void emit(const TFrameViews& views, TBytes& out) const override;
  std::uint8_t payload_size() const override { return 1; }
  std::uint8_t code() const override { return code_solid; }
  std::int32_t store_size() const override { return 24; }
  std::size_t record_bytes() const override { return sizeof(*this); }
  TBlockCandidate* copy_to(void* place) const override { return new (place) TSolidBlock(*this); }
};

// Code 0xD: one colour a quadrant; colours top-left, top-right, bottom-left,
// bottom-right (also the payload order).
class TQuadSolidBlock final : public TBlockCandidate {
 public:
  std::array<std::uint8_t, 4> colours{};

  void apply(TFrameViews& views) const override;
  void emit(const TFrameViews& views, TBytes& out) const override;
  std::uint8_t payload_size() const override { return 4; }
  std::uint8_t code() const override { return code_quad_solid; }
  std::int32_t store_size() const override { return 24; }
  std::size_t record_bytes() const override { return sizeof(*this); }
  TBlockCandidate* copy_to(void* place) const override { return new (place) TQuadSolidBlock(*this); }
};

// Code 0x7: two colours. P0 <= P1: pixel pattern (10 bytes: P0 P1 and one
// byte a row, bit i = map of pixel (i, row)). P0 > P1: cell pattern (4 bytes:
// P0 P1 and 16 bits, bit k = cell (k mod 4, k div 4), set shows P1), built by
// exchanging the colours of an approximation with P0 < P1 and writing the
// inverted map bit of each cell's top-left pixel.
//
// apply of this and the other colour-pattern types (0x8, 0x9, 0xA) draws the
// colours through the map exactly as the payload tells the player (in the
// cell variants from each cell's top-left map value); for the approximations
// the encoder builds, that is `pixels`.
class TTwoColourBlock final : public TBlockCandidate {
 public:
  std::array<std::uint8_t, 64> map{};     // 0 or 1 a pixel, raster order
  std::array<std::uint8_t, 64> pixels{};  // the block as drawn
  std::array<std::uint8_t, 2> colours{};  // P0, P1

  TTwoColourBlock(std::uint8_t p0, std::uint8_t p1) : colours{p0, p1} {}
  void apply(TFrameViews& views) const override;
  void emit(const TFrameViews& views, TBytes& out) const override;
  std::uint8_t payload_size() const override { return colours[0] > colours[1] ? 4 : 10; }
  std::uint8_t code() const override { return code_two_colour; }
  std::int32_t store_size() const override { return 152; }
  std::size_t record_bytes() const override { return sizeof(*this); }
  TBlockCandidate* copy_to(void* place) const override { return new (place) TTwoColourBlock(*this); }
};

// Code 0x9: four colours (P0 < P1 always). P2 <= P3: 2-bit pixel pattern
// (20 bytes); P2 > P3: 2-bit cell pattern (8 bytes). Map value v shows Pv.
class TFourColourBlock final : public TBlockCandidate {
 public:
  std::array<std::uint8_t, 64> map{};     // 0..3 a pixel, raster order
  std::array<std::uint8_t, 64> pixels{};  // the block as drawn
  std::array<std::uint8_t, 4> colours{};  // P0..P3

  TFourColourBlock(std::uint8_t p0, std::uint8_t p1, std::uint8_t p2, std::uint8_t p3) : colours{p0, p1, p2, p3} {}
  void apply(TFrameViews& views) const override;
  void emit(const TFrameViews& views, TBytes& out) const override;
  std::uint8_t payload_size() const override { return colours[2] > colours[3] ? 8 : 20; }
  std::uint8_t code() const override { return code_four_colour; }
  std::int32_t store_size() const override { return 152; }
  std::size_t record_bytes() const override { return sizeof(*this); }
  TBlockCandidate* copy_to(void* place) const override { return new (place) TFourColourBlock(*this); }
};

// Quadrant order of the map, pixels and colours of codes 0x8 and 0xA.
enum : int { quadrant_top_left = 0, quadrant_top_right = 1, quadrant_bottom_left = 2, quadrant_bottom_right = 3 };

// Code 0x8: two colours and a pixel pattern a quadrant (16 bytes). map and
// pixels hold four 16-byte quadrants (4x4 raster order) top-left, top-right,
// bottom-left, bottom-right; colours P0, P1 of each in the same order. The
// payload writes the quadrants top-left, bottom-left, top-right, bottom-right.
// Every quadrant has P0 <= P1.
class TQuadTwoColourBlock final : public TBlockCandidate {
 public:
  std::array<std::uint8_t, 64> map{};
  std::array<std::uint8_t, 64> pixels{};
  std::array<std::uint8_t, 8> colours{};

  void apply(TFrameViews& views) const override;
  void emit(const TFrameViews& views, TBytes& out) const override;
  std::uint8_t payload_size() const override { return 16; }
  std::uint8_t code() const override { return code_quad_two_colour; }
  std::int32_t store_size() const override { return 156; }
  std::size_t record_bytes() const override { return sizeof(*this); }
  TBlockCandidate* copy_to(void* place) const override { return new (place) TQuadTwoColourBlock(*this); }
};

// Code 0xA: four colours and a 2-bit pixel pattern a quadrant (32 bytes);
// layout as TQuadTwoColourBlock, colours P0..P3 of each quadrant.
class TQuadFourColourBlock final : public TBlockCandidate {
 public:
  std::array<std::uint8_t, 64> map{};
  std::array<std::uint8_t, 64> pixels{};
  std::array<std::uint8_t, 16> colours{};

  void apply(TFrameViews& views) const override;
  void emit(const TFrameViews& views, TBytes& out) const override;
  std::uint8_t payload_size() const override { return 32; }
  std::uint8_t code() const override { return code_quad_four_colour; }
  std::int32_t store_size() const override { return 164; }
  std::size_t record_bytes() const override { return sizeof(*this); }
  TBlockCandidate* copy_to(void* place) const override { return new (place) TQuadFourColourBlock(*this); }
};

// Code 0xC: one colour a 2x2 cell (16 bytes, cells in raster order), taken
// from the top-left pixel of each cell of the block in half_res_view. apply
// draws the same cells (the block of half_res_view, which is uniform on every
// cell).
class THalfResBlock final : public TBlockCandidate {
 public:
  void apply(TFrameViews& views) const override;
  void emit(const TFrameViews& views, TBytes& out) const override;
  std::uint8_t payload_size() const override { return 16; }
  std::uint8_t code() const override { return code_half_res; }
  std::int32_t store_size() const override { return 20; }
  std::size_t record_bytes() const override { return sizeof(*this); }
  TBlockCandidate* copy_to(void* place) const override { return new (place) THalfResBlock(*this); }
};

// Code 0xF: checkerboard, a b a b ... on even rows, b a b a ... on odd rows.
class TCheckerBlock final : public TBlockCandidate {
 public:
  std::array<std::uint8_t, 2> samples{};  // a, b

  void apply(TFrameViews& views) const override;
  void emit(const TFrameViews& views, TBytes& out) const override;
  std::uint8_t payload_size() const override { return 2; }
  std::uint8_t code() const override { return code_checker; }
  std::int32_t store_size() const override { return 24; }
  std::size_t record_bytes() const override { return sizeof(*this); }
  TBlockCandidate* copy_to(void* place) const override { return new (place) TCheckerBlock(*this); }
};

// Room and alignment for a copy of any candidate type (copy_to).
constexpr std::size_t candidate_record_bytes =
    std::max({sizeof(TRawBlock), sizeof(TPreviousCopy), sizeof(TTwoBackCopy), sizeof(TMotionCopy),
              sizeof(TSolidBlock), sizeof(TQuadSolidBlock), sizeof(TTwoColourBlock), sizeof(TFourColourBlock),
              sizeof(TQuadTwoColourBlock), sizeof(TQuadFourColourBlock), sizeof(THalfResBlock),
              sizeof(TCheckerBlock)});
constexpr std::size_t candidate_record_align = alignof(TBlockCandidate);

// The fourteen scratch instances, created once per run. The pixel-pattern
// two-colour instance starts with colours (0, 1) and the cell-pattern one with
// (1, 0); the four-colour ones with (0, 1, 2, 3) and (0, 1, 3, 2), so each has
// its variant's payload length (10, 4, 20, 8) from the start.
struct TCandidateInstances {
  TRawBlock raw;
  TPreviousCopy previous_copy;
  TTwoBackCopy two_back_copy;
  TMotionCopy motion_copy;
  TTwoColourBlock two_colour_pixels{0, 1};
  TFourColourBlock four_colour_pixels{0, 1, 2, 3};
  TSolidBlock solid;
  TQuadSolidBlock quad_solid;
  TQuadTwoColourBlock quad_two_colour;
  TQuadFourColourBlock quad_four_colour;
  TTwoColourBlock two_colour_cells{1, 0};
  TFourColourBlock four_colour_cells{0, 1, 3, 2};
  THalfResBlock half_res;
  TCheckerBlock checker;

  static constexpr std::size_t instance_count = 14;
  // The instances in creation order (the order the store sizing walks).
  std::array<TBlockCandidate*, instance_count> in_creation_order();
};

// Checks on contiguous 8x8 byte arrays (raster order).
// True when every 2x2 cell holds one value.
bool cells_uniform(const std::uint8_t* a64);
// True when the block is a checkerboard of a[0], a[1] (row 0 = a0 a1 a0 a1 ...,
// odd rows shifted by one). The samples are returned whatever the answer.
bool is_checkerboard(const std::uint8_t* a64, std::array<std::uint8_t, 2>& samples);
bool is_checkerboard(const std::uint8_t* a64, std::uint8_t& sample0, std::uint8_t& sample1);
