// The default video method of a 16-bit movie (-hicolor): every frame coded in
// 8x8 blocks under the same byte budget and the same greedy rate-distortion
// choice as the 8-bit default method (the rate control of rate_control.h),
// its candidates the 16-bit block codes with colours fitted to the source
// (hicolor_fitting.h) and their payload sizes at this depth. The copies from
// the two frames before are offered as they are; with -hq the whole motion
// search of code 0x4 too, against the previous frame as the player shows it
// (with -compat only displacements whose source lies inside the picture).
// With -dither the raw blocks take the frame reduced to 15 bits by error
// diffusion, otherwise each pixel's nearest colour.
//
// With more than one thread the blocks are evaluated and their chains built
// on the workers; the chains enter the step queue in block order, so the
// movie is the same for every number of threads.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <vector>

#include "blocks/block_coding.h"
#include "coders/coder_interfaces.h"
#include "blocks/hicolor_blocks.h"
#include "blocks/hicolor_fitting.h"
#include "coders/rate_control.h"
#include "driver/run_settings.h"
#include "driver/run_state.h"
#include "driver/worker_pool.h"

class THicolorCoder final : public TVideoCoder {
 public:
  // The references must outlive the coder. first_frame and last_frame are the
  // run's frame range; warnings go to console. The blocks are fitted on the
  // workers of pool, the run's (it must outlive the coder); without one, on
  // a pool of the coder's own of settings.threads workers (0: one per core).
  THicolorCoder(const TRunSettings& settings, const TMovieInfo& movie, const TFrameCounters& counters,
                const TMveFile& file, std::int32_t first_frame, std::int32_t last_frame, std::ostream& console,
                TWorkerPool* pool = nullptr);
  THicolorCoder(const THicolorCoder&) = delete;
  THicolorCoder& operator=(const THicolorCoder&) = delete;

  // Looks at no frame ahead.
  using TVideoCoder::code_frame;
  TCodedFrame code_frame(const TFrameToCode& current, const TFrameToCode* next,
                         std::int32_t chunk_audio_bytes) override;
  // A 16-bit movie has no palette indices to show.
  const std::uint8_t* shown_picture() const override { return nullptr; }
  // What a player shows after the frame just coded: W*H colours, top row first.
  const TColour15* shown_colours() const { return views_.current.data(); }

  // The statistics of the run, as the 8-bit default method gives them.
  std::int32_t block_count() const { return rate_.block_count(); }
  std::int32_t store_bytes_per_block() const { return rate_.store_bytes_per_block(); }
  std::int32_t peak_store_bytes() const { return rate_.peak_store_bytes(); }
  double total_error() const { return rate_.total_error(); }
  double total_energy() const { return total_energy_; }
  std::int32_t bytes_before_frames() const { return rate_.bytes_before_frames(); }
  std::int32_t rate_window_frames() const { return rate_.window_frames(); }

  // At most this many candidates a block.
  static constexpr std::int32_t max_candidates = 13;

 private:
  // Fits every candidate of block n of the frame; returns their number and
  // lists them (the rate control's records, whose offset field names the
  // fitted block) in list.
  std::int32_t evaluate_block(const std::uint8_t* rgb_frame, std::int32_t n, const TBlockCandidate** list);
  void evaluate_and_store(const std::uint8_t* rgb_frame, std::int32_t first, std::int32_t end);

  const TRunSettings& settings_;
  TRateControl rate_;
  std::int32_t width_;
  std::int32_t height_;
  std::int32_t block_cols_;
  std::int32_t block_count_;
  THicolorViews views_;
  std::vector<TColour15> picture15_;         // the frame reduced to 15 bits
  std::vector<THicolorBlock> fitted_;        // max_candidates a block
  std::vector<TBlockCandidate> records_;     // the same, as the rate control sees them
  std::vector<std::int32_t> chain_bytes_;
  std::unique_ptr<TWorkerPool> own_pool_;
  TWorkerPool* pool_ = nullptr;  // null: the blocks are fitted on this thread
  std::int32_t workers_ = 1;     // the most the blocks are fitted on
  std::int32_t frames_coded_ = 0;
  double total_energy_ = 0.0;
};
