// Rate control of the default method: every frame is coded under a byte
// budget. frame_budget turns the run's limit (bytes per second, or a total
// file size) into the block-data bytes the next frame may use; compress_frame
// lets every block offer its methods, keeps for each block only the lower
// convex hull of its (size, error) points (its chain), starts every block at
// its most accurate method and, while the frame is over budget, takes the
// single step over all blocks that adds the least error per byte saved. This
// is a greedy rate-distortion allocation.
#pragma once

#include <array>
#include <cstdint>
#include <iostream>
#include <memory>
#include <vector>

#include "block_coding.h"
#include "coder_interfaces.h"
#include "frame_buffers.h"
#include "frame_encoder.h"
#include "mve_writer.h"
#include "run_settings.h"
#include "run_state.h"

struct TPalette;

// Largest payload length; size_slots has one entry per length 0..64.
constexpr std::int32_t max_payload_length = 64;

// Store sizing from the candidate instances, in creation order: for every
// payload length the largest store size of an instance with that length.
struct TStoreSizing {
  std::array<std::int32_t, max_payload_length + 1> size_slots{};
  std::int32_t store_bytes_per_block = 0;
};
TStoreSizing size_candidate_store(const std::array<TBlockCandidate*, TCandidateInstances::instance_count>& instances);

class TRateControl final : public TDefaultCoder {
 public:
  // The references must outlive the coder. first_frame and last_frame are the
  // run's frame range. Warnings go to console.
  TRateControl(const TRunSettings& settings, const TMovieInfo& movie, const TFrameCounters& counters,
               const TMveFile& file, std::int32_t first_frame, std::int32_t last_frame,
               std::ostream& console = std::cout);
  ~TRateControl() override;
  TRateControl(const TRateControl&) = delete;
  TRateControl& operator=(const TRateControl&) = delete;

  // Once per run before the first frame: palette tables, block grid, the
  // candidate store; remembers the dither choice for compress_frame.
  void setup_encoder(std::int32_t width, std::int32_t height, TPalette& palette, bool dither);

  // TDefaultCoder.
  std::int32_t frame_budget(std::int32_t chunk_audio_bytes) override;
  void compress_frame(const std::uint8_t* rgb_frame, std::int32_t budget, bool high_quality) override;
  std::uint8_t block_output(std::int32_t block, TBytes& block_data) override;

  // The driver's clean-up (the destructor frees it too).
  void free_rate_window();

 private:
  // Once a run: the frame's share of the limit cannot even pay for what every
  // frame carries besides its blocks, so the budget's lower bound takes over
  // and the limit will not hold.
  void report_limit_too_low(double share, std::int32_t fixed_bytes, std::int32_t floor);

 public:

  // Statistics of the run.
  std::int32_t block_count() const { return views_.grid.block_count; }
  std::int32_t store_bytes_per_block() const { return sizing_.store_bytes_per_block; }
  std::int32_t peak_store_bytes() const { return peak_store_bytes_; }
  double total_error() const { return total_error_; }
  double total_energy() const { return total_energy_; }
  std::int32_t bytes_before_frames() const { return bytes_before_frames_; }

  const TFrameViews& views() const { return views_; }
  TFrameViews& views() { return views_; }
  TFrameEncoder& encoder() { return encoder_; }

  // The stages of compress_frame, public for tests.
  // Empties the store and the step queue and zeroes the frame totals.
  void reset_frame();
  // Builds block's chain from the first count listed candidates and queues
  // its first entry.
  void build_chain(std::int32_t block, std::int32_t count);
  // Copies candidate to the end of the used part of the store; returns the copy.
  TBlockCandidate* store_entry(const TBlockCandidate& candidate);
  // New block: inserts a block's first entry. Otherwise: entry replaces the
  // head (it must be the head's successor). Adds its error and size to the
  // frame totals.
  void queue_entry(TBlockCandidate* entry, bool new_block);
  // Steps until the frame size is within budget; false (and the warning line)
  // when every block is already at its cheapest method.
  bool step_to_budget(std::int32_t budget);
  // chosen[block] from the queue, then every chosen apply in block order.
  void draw_chosen();

  // Entries that still have a successor (the front part of the step queue).
  std::int32_t front_length() const { return static_cast<std::int32_t>(step_queue_.size()); }
  // The front part in step order: ascending slope, and among equal slopes
  // the entry that entered the queue later first. The head is element 0.
  std::vector<const TBlockCandidate*> front_in_order() const;
  // The current entry of every block (the step queue as a set).
  const TBlockCandidate* current_entry(std::int32_t block) const { return current_[static_cast<std::size_t>(block)]; }
  // The entry after entry in its chain; null at the chain's end.
  const TBlockCandidate* next_in_chain(const TBlockCandidate* entry) const {
    return entry->slope == no_slope ? nullptr : successor(entry);
  }
  const TBlockCandidate* chosen(std::int32_t block) const { return chosen_[static_cast<std::size_t>(block)]; }
  double frame_error() const { return frame_error_; }
  std::int32_t frame_size() const { return frame_size_; }
  std::int32_t store_bytes_used() const { return store_bytes_used_; }

 private:
  TBlockCandidate* successor(const TBlockCandidate* entry) const;
  void map_frame(const std::uint8_t* rgb_frame);

  const TRunSettings& settings_;
  const TMovieInfo& movie_;
  const TFrameCounters& counters_;
  const TMveFile& file_;
  std::int32_t first_frame_;
  std::int32_t last_frame_;
  std::ostream& console_;

  TFrameViews views_;
  TFrameEncoder encoder_;
  TStoreSizing sizing_;
  TPalette* palette_ = nullptr;
  bool dither_ = false;

  // Candidate store: records of record_stride_ bytes, a block's chain one
  // record after the other; store_bytes_used_ counts their store sizes.
  std::size_t record_stride_ = 0;
  std::size_t store_capacity_ = 0;  // records
  std::unique_ptr<std::byte[]> store_;
  std::size_t store_records_ = 0;
  std::int32_t store_bytes_used_ = 0;

  // The step queue. Its front part (entries with a successor) is kept as a
  // binary heap ordered by slope and, among equal slopes, by the time the
  // entry entered the queue, latest first: the head and every step are those
  // of a sorted array in which an entry goes in front of equal slopes, at
  // O(log B) a step. The back part (entries at their cheapest method) needs
  // no order; current_ holds every block's entry.
  struct TQueueItem {
    std::int32_t slope;
    std::uint32_t entered;  // later entries have larger values
    TBlockCandidate* entry;
  };
  static bool steps_later(const TQueueItem& a, const TQueueItem& b) {
    return a.slope != b.slope ? a.slope > b.slope : a.entered < b.entered;
  }
  std::vector<TQueueItem> step_queue_;
  std::uint32_t entered_count_ = 0;
  bool queue_ordered_ = true;  // step_queue_ is a heap
  void order_queue();
  void sift_down_head();
  std::vector<TBlockCandidate*> current_;
  std::vector<TBlockCandidate*> chosen_;
  double frame_error_ = 0.0;
  std::int32_t frame_size_ = 0;

  double total_error_ = 0.0;
  double total_energy_ = 0.0;
  std::int32_t peak_store_bytes_ = 0;

  // Budget state.
  std::vector<std::int32_t> rate_window_;
  std::int64_t window_sum_ = 0;
  std::size_t window_position_ = 0;
  std::int32_t previous_bytes_written_ = 0;
  std::int32_t bytes_before_frames_ = 0;
  std::int32_t size_limit_ = 0;  // the run's size limit less the closing chunks
  bool size_limit_lowered_ = false;
  bool limit_too_low_reported_ = false;

  TBytes emit_buffer_;
};
