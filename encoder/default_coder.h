// The default video method: for every frame the picture is mapped to the
// palette into the decoder view, every block offers its methods (the frame
// encoder), the rate control chooses one per block under the frame's budget,
// and the chosen methods draw the decoder view and give the coded frame. This
// object owns the views, the frame encoder and the rate control for the run.
//
// With more than one thread, the blocks of a frame are evaluated and their
// chains built on the workers, each with a frame encoder of its own over the
// shared views (read only while the blocks run); the chains then enter the
// step queue in block order, so the frame is coded exactly as on one thread.
// Given the next frame (set_next_frame), the workers evaluate its picture
// methods, which need nothing of the frames before it, while this thread
// steps the frame's chains and draws it; only the copies and the chains wait
// for the drawn view.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "block_coding.h"
#include "coder_interfaces.h"
#include "frame_buffers.h"
#include "frame_encoder.h"
#include "mve_writer.h"
#include "rate_control.h"
#include "run_settings.h"
#include "run_state.h"
#include "worker_pool.h"

struct TPalette;

class TDefaultMethodCoder final : public TVideoCoder {
 public:
  // The references must outlive the coder. first_frame and last_frame are the
  // run's frame range. Warnings go to console. settings.threads workers code
  // the blocks (0: one per core).
  TDefaultMethodCoder(const TRunSettings& settings, const TMovieInfo& movie, const TFrameCounters& counters,
                      const TMveFile& file, std::int32_t first_frame, std::int32_t last_frame,
                      std::ostream& console);
  TDefaultMethodCoder(const TDefaultMethodCoder&) = delete;
  TDefaultMethodCoder& operator=(const TDefaultMethodCoder&) = delete;

  // Once per run before the first frame: palette tables, block grid, the
  // candidate store; remembers the dither choice for compress_frame.
  void setup_encoder(std::int32_t width, std::int32_t height, TPalette& palette, bool dither);

  // A frame's mappings made ahead of its coding, possibly on another thread
  // while this coder codes the frames before it: map_ahead writes into
  // premapped_bytes() bytes the decoder view's mapping (dithered or plain),
  // the half-resolution picture and the frame's energy, reading nothing but
  // the palette's complete tables and the grid. set_premapped hands such a
  // result to the next compress_frame, which takes it instead of mapping the
  // frame itself; null: it maps.
  std::size_t premapped_bytes() const;
  void map_ahead(const std::uint8_t* rgb_frame, std::uint8_t* premapped) const;
  void set_premapped(const std::uint8_t* premapped) { premapped_ = premapped; }
  // The frame after the one the next compress_frame codes, with its
  // map_ahead result: both must stay unchanged until that frame is coded.
  // Without workers it is not used.
  void set_next_frame(const std::uint8_t* rgb_frame, const std::uint8_t* premapped) {
    next_rgb_ = rgb_frame;
    next_premapped_ = premapped;
  }

  // TVideoCoder: frame_budget, compress_frame (with the settings' quality),
  // then the chosen methods' codes and payloads.
  TCodedFrame code_frame(const std::uint8_t* rgb_frame, std::int32_t chunk_audio_bytes) override;
  const std::uint8_t* shown_picture() const override { return views_.current_view.get(); }

  // The stages of code_frame. frame_budget: the block-data budget of the
  // frame about to be coded; chunk_audio_bytes is what the frame's sound
  // opcodes will add to its chunk.
  std::int32_t frame_budget(std::int32_t chunk_audio_bytes);
  // Codes rgb_frame (W x H, red-green-blue, top row first) under the budget.
  void compress_frame(const std::uint8_t* rgb_frame, std::int32_t budget, bool high_quality);
  // The frame compress_frame has just coded; std::logic_error before any.
  TCodedFrame coded_frame() const;

  // The driver's clean-up.
  void free_rate_window() { rate_.free_rate_window(); }

  // Statistics of the run.
  std::int32_t block_count() const { return views_.grid.block_count; }
  std::int32_t store_bytes_per_block() const { return rate_.store_bytes_per_block(); }
  std::int32_t peak_store_bytes() const { return rate_.peak_store_bytes(); }
  double total_error() const { return rate_.total_error(); }
  double total_energy() const { return total_energy_; }
  std::int32_t bytes_before_frames() const { return rate_.bytes_before_frames(); }
  std::int32_t rate_window_frames() const { return rate_.window_frames(); }

  const TFrameViews& views() const { return views_; }
  TFrameViews& views() { return views_; }
  TFrameEncoder& encoder() { return encoder_; }
  TRateControl& rate_control() { return rate_; }
  std::int32_t threads() const { return threads_; }

 private:
  void map_frame(const std::uint8_t* rgb_frame);
  // Every block's evaluation and chain, in block order on this thread or
  // spread over the workers.
  void evaluate_blocks(const std::uint8_t* rgb_frame, bool high_quality);
  void evaluate_blocks_on_workers(const std::uint8_t* rgb_frame, bool high_quality);
  // map_frame and the frame's energy (unless map is false), and with
  // expand_previous the colours of the previous view (previous_view_rgb) and
  // with sum_quadrants too its quadrant sums (previous_quadrant_sums),
  // spread over the workers.
  void map_frame_on_workers(const std::uint8_t* rgb_frame, bool map, bool expand_previous, bool sum_quadrants);
  // The chosen methods drawn and their payloads emitted, blocks spread over the workers.
  void draw_chosen_on_workers();
  // The same for one batch of blocks.
  void draw_batch(std::int32_t batch);
  // One batch of the next frame's picture methods into block_pictures_.
  struct TWorker;
  void evaluate_next_pictures(TWorker& worker, std::int32_t batch);
  // The consistency lines the worker wrote for a batch, kept for printing in
  // block order.
  void keep_batch_messages(TWorker& worker, std::int32_t batch);
  // The steps, the drawing and the payloads on this thread while the workers
  // evaluate the picture methods of the next frame.
  void finish_beside_next_frame(std::int32_t budget);
  // Without a motion search: the steps on this thread while the workers
  // evaluate the next frame's picture methods; then, batch by batch on all,
  // this frame's drawing and the next frame's copies and chains, which read
  // nothing of this frame's view but the batch's own blocks.
  void finish_and_offer_next_frame(std::int32_t budget);

  // One worker's frame encoder; its consistency lines are collected and
  // printed in block order.
  struct TWorker {
    TWorker(TFrameViews& views) : encoder(views, messages) {}
    std::ostringstream messages;
    TFrameEncoder encoder;
  };

  TFrameViews views_;
  TFrameEncoder encoder_;
  TRateControl rate_;
  TPalette* palette_ = nullptr;
  bool dither_ = false;
  const std::uint8_t* premapped_ = nullptr;
  bool high_quality_ = false;
  bool copies_inside_ = false;  // -compat: no motion copy from across a picture edge
  bool frame_coded_ = false;
  double total_energy_ = 0.0;
  std::ostream& console_;

  std::int32_t threads_ = 1;
  std::unique_ptr<TWorkerPool> pool_;
  std::vector<std::unique_ptr<TWorker>> workers_;
  std::vector<std::int32_t> chain_bytes_;           // per block, from store_chain
  std::vector<std::string> batch_messages_;        // per batch of blocks
  std::vector<TBytes> batch_payloads_;             // per batch, from the drawing
  std::vector<std::uint32_t> payload_ends_;        // per block, within its batch's payloads
  TBytes codes_;                                   // per block, from the drawing
  // Per block, the picture methods of the coming frame evaluated ahead.
  std::vector<TPictureMethods> block_pictures_;
  const std::uint8_t* next_rgb_ = nullptr;
  const std::uint8_t* next_premapped_ = nullptr;
  // The coming frame's picture methods are in block_pictures_, made of the
  // map_ahead result at evaluated_premapped_.
  bool pictures_evaluated_ = false;
  const std::uint8_t* evaluated_premapped_ = nullptr;
  // The picture methods evaluated ahead came with the coming frame's chains
  // (chain_bytes_), stored without a motion search; chains_stored_: they
  // count for the frame being coded, only their queueing in block order is
  // left.
  bool chains_offered_ = false;
  bool chains_stored_ = false;
};
