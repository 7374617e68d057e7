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
// for the drawn view. Which of these schedules a frame takes is chosen once,
// before anything of it is done (plan_frame), and compress_frame follows the
// plan step by step.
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

// What the workers made of a frame while the frame before it was finished.
enum class TFrameAhead : std::uint8_t {
  nothing,
  pictures,             // its blocks' picture methods
  pictures_and_chains,  // its chains too, offered without a motion search
};

// What a frame is, as far as its schedule goes.
struct TFrameFacts {
  bool workers = false;          // the coder has workers (more than one thread and one batch of blocks)
  bool high_quality = false;     // -hq: the whole motion search
  bool refined_palette = false;  // a refined palette: the near motion search
  bool previous_view = false;    // a frame was coded before it
  bool prepared = false;         // its mappings were made ahead (prepare_frame)
  bool next_prepared = false;    // the frame after it is given, its mappings made ahead
  TFrameAhead ahead = TFrameAhead::nothing;  // made of this very frame with the frame before
};

// How the blocks of a frame come to their chains.
enum class TBlockEvaluation : std::uint8_t {
  every_method,    // every method of every block evaluated now
  pictures_ahead,  // the picture methods made ahead, the copies now
  chains_ahead,    // the chains made ahead: only their queueing in block order is left
};

// How a frame is finished: the rate control's steps to the budget, the
// drawing of the chosen methods with their payloads, and what overlaps them.
enum class TFrameFinish : std::uint8_t {
  here,                  // all on this thread
  drawing_on_workers,    // the steps here, then the drawing spread over the workers
  beside_next_pictures,  // steps and drawing here, the next frame's picture methods on the workers
  // The steps here beside the next frame's picture methods on the workers;
  // then on all, batch by batch, the drawing and the next frame's copies
  // and chains.
  beside_next_pictures_and_chains,
};

// The schedule of one frame, chosen once before anything of the frame is
// done, from what the frame is.
struct TFramePlan {
  bool on_workers = false;        // the mappings and the blocks spread over the workers
  bool mapped_ahead = false;      // the mappings taken from the frame's prepare_frame result
  bool previous_colours = false;  // the previous view in colours, for a motion search
  bool quadrant_sums = false;     // the previous view's quadrant sums, for the whole search
  TBlockEvaluation evaluation = TBlockEvaluation::every_method;
  TFrameFinish finish = TFrameFinish::here;
  bool operator==(const TFramePlan&) const = default;
};

TFramePlan plan_frame(const TFrameFacts& frame);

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
  // prepared, or null. The steps: the plan of the frame, the views rotated
  // and mapped, every block's chain, then the finish the plan chose.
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
  struct TWorker;
  // The facts plan_frame chooses the frame's schedule by.
  TFrameFacts frame_facts(bool high_quality, const std::uint8_t* prepared, const TFrameToCode* next) const;

  // The frame's views as planned: its mappings (made now or taken from
  // prepared), the previous view's colours and quadrant sums, on this thread
  // or on the workers.
  void map_frame_as_planned(const TFramePlan& plan, const std::uint8_t* rgb_frame, const std::uint8_t* prepared);
  void map_frame(const std::uint8_t* rgb_frame);
  void take_prepared_mappings(const std::uint8_t* prepared);
  // map_frame and the frame's energy (unless map is false), and with
  // expand_previous the colours of the previous view (previous_view_rgb) and
  // with sum_quadrants too its quadrant sums (previous_quadrant_sums),
  // spread over the workers.
  void map_frame_on_workers(const std::uint8_t* rgb_frame, bool map, bool expand_previous, bool sum_quadrants);

  // Every block's chain queued in block order, as planned: evaluated on this
  // thread or on the workers, or made ahead.
  void evaluate_blocks(const TFramePlan& plan, const std::uint8_t* rgb_frame, bool high_quality);
  // The chains stored on the workers (chain_bytes_), every method evaluated
  // or, with pictures_ahead, the picture methods taken from block_pictures_.
  void store_chains_on_workers(const std::uint8_t* rgb_frame, bool high_quality, bool pictures_ahead);
  // The consistency lines the worker wrote for a batch, kept for printing in
  // block order, and their printing.
  void keep_batch_messages(TWorker& worker, std::int32_t batch);
  void print_batch_messages();

  // The schedules of the frame's finish (TFrameFinish). choose_methods: the
  // rate control's steps to the budget, which choose every block's method.
  void choose_methods(std::int32_t budget);
  void finish_here(std::int32_t budget);
  void finish_drawing_on_workers(std::int32_t budget);
  void finish_beside_next_pictures(std::int32_t budget, const TFrameToCode& next);
  void finish_beside_next_pictures_and_chains(std::int32_t budget, const TFrameToCode& next);
  // The chosen methods of one batch of blocks drawn and their payloads emitted.
  void draw_batch(std::int32_t batch);
  // One batch of the next frame's picture methods into block_pictures_.
  void evaluate_next_pictures(TWorker& worker, std::int32_t batch, const TFrameToCode& next);

  // The frame's batches of blocks, the blocks of one, and the workers that
  // code them (one frame encoder each).
  struct TBlockRange {
    std::int32_t first;
    std::int32_t end;
  };
  TBlockRange batch_blocks(std::int32_t batch) const;
  std::int32_t batch_count() const { return static_cast<std::int32_t>(batch_messages_.size()); }
  std::int32_t worker_count() const { return static_cast<std::int32_t>(workers_.size()); }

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
  std::shared_ptr<const TPaletteMapper> mapper_;  // of the palette, made by setup_encoder
  bool dither_ = false;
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
  // What the workers made of the coming frame while this one was finished,
  // and of which: the prepare_frame result it was made of (null: nothing).
  struct TWorkAhead {
    const std::uint8_t* frame = nullptr;
    TFrameAhead made = TFrameAhead::nothing;
  };
  TWorkAhead work_ahead_;
};
