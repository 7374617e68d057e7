// The default video method as the frame step drives it: for every frame the
// picture is mapped to the palette into the decoder view, every block offers
// its methods (the frame encoder), the rate control chooses one per block
// under the frame's budget, and the chosen methods draw the decoder view and
// give the blocks' payloads. This object owns the views, the frame encoder
// and the rate control for the run.
#pragma once

#include <cstdint>
#include <iostream>

#include "block_coding.h"
#include "coder_interfaces.h"
#include "frame_buffers.h"
#include "frame_encoder.h"
#include "mve_writer.h"
#include "rate_control.h"
#include "run_settings.h"
#include "run_state.h"

struct TPalette;

class TDefaultMethodCoder final : public TDefaultCoder {
 public:
  // The references must outlive the coder. first_frame and last_frame are the
  // run's frame range. Warnings go to console.
  TDefaultMethodCoder(const TRunSettings& settings, const TMovieInfo& movie, const TFrameCounters& counters,
                      const TMveFile& file, std::int32_t first_frame, std::int32_t last_frame,
                      std::ostream& console = std::cout);
  TDefaultMethodCoder(const TDefaultMethodCoder&) = delete;
  TDefaultMethodCoder& operator=(const TDefaultMethodCoder&) = delete;

  // Once per run before the first frame: palette tables, block grid, the
  // candidate store; remembers the dither choice for compress_frame.
  void setup_encoder(std::int32_t width, std::int32_t height, TPalette& palette, bool dither);

  // TDefaultCoder.
  std::int32_t frame_budget(std::int32_t chunk_audio_bytes) override;
  void compress_frame(const std::uint8_t* rgb_frame, std::int32_t budget, bool high_quality) override;
  std::uint8_t block_output(std::int32_t block, TBytes& block_data) override;

  // The driver's clean-up.
  void free_rate_window() { rate_.free_rate_window(); }

  // Statistics of the run.
  std::int32_t block_count() const { return views_.grid.block_count; }
  std::int32_t store_bytes_per_block() const { return rate_.store_bytes_per_block(); }
  std::int32_t peak_store_bytes() const { return rate_.peak_store_bytes(); }
  double total_error() const { return rate_.total_error(); }
  double total_energy() const { return total_energy_; }
  std::int32_t bytes_before_frames() const { return rate_.bytes_before_frames(); }

  const TFrameViews& views() const { return views_; }
  TFrameViews& views() { return views_; }
  TFrameEncoder& encoder() { return encoder_; }
  TRateControl& rate_control() { return rate_; }

 private:
  void map_frame(const std::uint8_t* rgb_frame);

  TFrameViews views_;
  TFrameEncoder encoder_;
  TRateControl rate_;
  TPalette* palette_ = nullptr;
  bool dither_ = false;
  double total_energy_ = 0.0;
  TBytes emit_buffer_;
};
