// The pictures the fast ("-old") coder compares: plain palette-mapped frames,
// kept as the current frame and the two before it. Since the fast coder only
// accepts codes that reproduce a block exactly, these are also what a player
// shows.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "mve/mve_writer.h"

// The distinct colours of one 8x8 block and where each pixel's colour sits
// among them.
struct TBlockCensus {
  std::int32_t count = 0;          // distinct colours, 1..64
  std::uint8_t colours[64] = {};   // ascending; entries past count are 0
  std::uint8_t map[64] = {};       // per pixel (raster order): position in colours
};

// An 8-bit picture, top row first, rows without gaps (stride = width).
class TFrame {
 public:
  TFrame(std::int32_t width, std::int32_t height);
  ~TFrame();
  TFrame(const TFrame&) = delete;
  TFrame& operator=(const TFrame&) = delete;

  // source holds width x height indices, top row first.
  void load(const std::uint8_t* source);

  std::uint8_t* pixel_address(std::int32_t x, std::int32_t y) const { return pixels + y * width + x; }
  std::uint8_t* block_address(std::int32_t column, std::int32_t row) const {
    return pixel_address(8 * column, 8 * row);
  }

  // Pixel coordinates; false when either block does not lie fully inside the
  // picture (this frame's size bounds both).
  bool same_block(std::int32_t x, std::int32_t y, const TFrame& other, std::int32_t x2, std::int32_t y2) const;
  bool same_block_at(std::int32_t column, std::int32_t row, const TFrame& other) const;

  TBlockCensus colour_census(std::int32_t column, std::int32_t row) const;
  void take_census(std::int32_t column, std::int32_t row);

  // Analysis operations of the fast coder (fast_coder.cpp). All read the census
  // taken for block (column, row); payloads are appended to payload.
  void raw_payload(std::int32_t column, std::int32_t row, TBytes& payload) const;                // 0xB
  bool find_motion(std::int32_t x, std::int32_t y, const TFrame& other, std::int32_t& dx,
                   std::int32_t& dy) const;                                                      // 0x4
  bool solid_colour(std::uint8_t& colour) const;                                                 // 0xE
  bool quad_colours(std::int32_t column, std::int32_t row, TBytes& payload) const;               // 0xD
  bool half_res_samples(std::int32_t column, std::int32_t row, TBytes& payload) const;           // 0xC
  bool checker_colours(std::int32_t column, std::int32_t row, TBytes& payload) const;            // 0xF
  bool four_colour_payload(TBytes& payload) const;                                               // 0x9
  bool two_colour_payload(TBytes& payload) const;                                                // 0x7

  std::uint8_t* pixels = nullptr;  // (width rounded up to 8) x (height rounded up to 8), zeroed
  std::int32_t width = 0;
  std::int32_t height = 0;
  TBlockCensus census;

 private:
  void census_into(std::int32_t column, std::int32_t row, TBlockCensus& result) const;

  // Scratch table of colour_census; absent_slot everywhere between calls.
  static constexpr std::uint8_t absent_slot = 0xFF;
  alignas(16) mutable std::array<std::uint8_t, 256> slot_ = filled_slots();
  static constexpr std::array<std::uint8_t, 256> filled_slots() {
    std::array<std::uint8_t, 256> a{};
    for (auto& v : a) v = absent_slot;
    return a;
  }
};

// tf_current is the frame being coded, tf_previous and tf_two_back the two
// before it. Members that have not yet received a frame hold zeros.
class TFrameRing {
 public:
  TFrameRing(std::int32_t width, std::int32_t height) : width_(width), height_(height) {}

  // Creates the three members, all pixels 0.
  void create_frame_ring();
  // Moves the ring on by one frame and loads picture (top row first,
  // width x height) as the new tf_current; creates the ring when absent.
  void push_frame(const std::uint8_t* picture);
  // Frees whichever members exist.
  void free_frame_ring();
  bool exists() const { return tf_current != nullptr; }

  std::unique_ptr<TFrame> tf_current;
  std::unique_ptr<TFrame> tf_previous;
  std::unique_ptr<TFrame> tf_two_back;

 private:
  std::int32_t width_;
  std::int32_t height_;
};
