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
// Given the next frame (code_frame's next), the workers evaluate its picture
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

#include "blocks/block_coding.h"
#include "coders/coder_interfaces.h"
#include "blocks/frame_buffers.h"
#include "blocks/frame_encoder.h"
#include "mve/mve_writer.h"
#include "coders/rate_control.h"
#include "driver/run_settings.h"
#include "driver/run_state.h"
#include "driver/worker_pool.h"

struct TPalette;
class TPaletteMapper;

class TDefaultMethodCoder final : public TVideoCoder {
 public:
  // The references must outlive the coder. first_frame and last_frame are the
  // run's frame range. Warnings go to console. The blocks are coded on the
  // workers of pool, the run's (it must outlive the coder); without one, on
  // a pool of the coder's own of settings.threads workers (0: one per core).
  TDefaultMethodCoder(const TRunSettings& settings, const TMovieInfo& movie, const TFrameCounters& counters,
                      const TMveFile& file, std::int32_t first_frame, std::int32_t last_frame,
                      std::ostream& console, TWorkerPool* pool = nullptr);
  TDefaultMethodCoder(const TDefaultMethodCoder&) = delete;
  TDefaultMethodCoder& operator=(const TDefaultMethodCoder&) = delete;

  // Once per run before the first frame: the palette's mapper, which every
  // mapping and every worker's frame encoder shares, the palette tables, block
  // grid, the candidate store; remembers the dither choice for compress_frame.
  void setup_encoder(std::int32_t width, std::int32_t height, const TPalette& palette, bool dither);

  // A frame's mappings made ahead of its coding (TVideoCoder::prepare_frame):
  // the decoder view's mapping (dithered or plain), the half-resolution
  // picture and the frame's energy, reading nothing but the palette's
  // mapper and the grid. compress_frame takes a frame's prepared
  // mappings instead of mapping it itself.
  std::size_t prepared_bytes() const override;
  void prepare_frame(const std::uint8_t* rgb_frame, std::uint8_t* prepared) const override;

  // TVideoCoder: frame_budget, compress_frame (with the settings' quality),
  // then the chosen methods' codes and payloads. With workers and the next
  // frame prepared, they begin on it while this thread finishes the frame.
  using TVideoCoder::code_frame;
  TCodedFrame code_frame(const TFrameToCode& current, const TFrameToCode* next,
                         std::int32_t chunk_audio_bytes) override;
  const std::uint8_t* shown_picture() const override { return views_.current_view.get(); }

  // The stages of code_frame. frame_budget: the block-data budget of the
  // frame about to be coded; chunk_audio_bytes is what the frame's sound
  // opcodes will add to its chunk.
  std::int32_t frame_budget(std::int32_t chunk_audio_bytes);
  // Codes rgb_frame (W x H, red-green-blue, top row first) under the budget;
  // prepared: its prepare_frame result, or null; next: the frame after it,
  // prepared, or null.
  void compress_frame(const std::uint8_t* rgb_frame, std::int32_t budget, bool high_quality,
                      const std::uint8_t* prepared = nullptr, const TFrameToCode* next = nullptr);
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
  // The frame's batches of blocks, and the workers that code them (one
  // frame encoder each).
  std::int32_t batch_count() const { return static_cast<std::int32_t>(batch_messages_.size()); }
  std::int32_t worker_count() const { return static_cast<std::int32_t>(workers_.size()); }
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
  const TPalette* palette_ = nullptr;
  std::shared_ptr<const TPaletteMapper> mapper_;  // of palette_, made by setup_encoder
  bool dither_ = false;
  const std::uint8_t* premapped_ = nullptr;
  bool high_quality_ = false;
  bool copies_inside_ = false;  // -compat: no motion copy from across a picture edge
  bool frame_coded_ = false;
  double total_energy_ = 0.0;
  std::ostream& console_;

  std::int32_t threads_ = 1;
  TWorkerPool* run_pool_ = nullptr;        // the run's, when given
  std::unique_ptr<TWorkerPool> own_pool_;  // else the coder's own
  TWorkerPool* pool_ = nullptr;            // null: the blocks are coded on this thread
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
  // prepare_frame result at evaluated_premapped_.
  bool pictures_evaluated_ = false;
  const std::uint8_t* evaluated_premapped_ = nullptr;
  // The picture methods evaluated ahead came with the coming frame's chains
  // (chain_bytes_), stored without a motion search; chains_stored_: they
  // count for the frame being coded, only their queueing in block order is
  // left.
  bool chains_offered_ = false;
  bool chains_stored_ = false;
};
