// Rate control of the default method: every frame is coded under a byte
// budget. frame_budget turns the run's limit (bytes per second, or a total
// file size) into the block-data bytes the next frame may use. For every
// block, build_chain keeps only the lower convex hull of the (size, error)
// points of the methods it offers (its chain) and starts the block at its
// most accurate method; while the frame is over budget, step_to_budget takes
// the single step over all blocks that adds the least error per byte saved.
// This is a greedy rate-distortion allocation; its result is one chosen
// candidate per block.
//
// The rate control sees candidates as plain records only: it draws nothing
// and knows no pictures (the default coder does, default_coder.h).
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <vector>

#include "blocks/block_coding.h"
#include "mve/mve_writer.h"
#include "driver/run_settings.h"
#include "driver/run_state.h"

// Largest payload length: 64 in an 8-bit movie, 128 (a raw block of 15-bit
// colours) in a 16-bit one; size_slots has one entry per length.
constexpr std::int32_t max_payload_length = 128;

// Store sizing from the candidate instances, in creation order: for every
// payload length the largest store size of an instance with that length.
struct TStoreSizing {
  std::array<std::int32_t, max_payload_length + 1> size_slots{};
  std::int32_t store_bytes_per_block = 0;
};
TStoreSizing size_candidate_store(const std::array<const TBlockCandidate*, TCandidateInstances::instance_count>& instances);

class TRateControl {
 public:
  // The references must outlive the rate control. first_frame and last_frame
  // are the run's frame range. Warnings go to console.
  TRateControl(const TRunSettings& settings, const TMovieInfo& movie, const TFrameCounters& counters,
               const TMveFile& file, std::int32_t first_frame, std::int32_t last_frame,
               std::ostream& console);

  // Once per run before the first frame: the frame's number of blocks; sizes
  // the candidate store and the step queue, and zeroes the peak store use.
  void setup(std::int32_t block_count);

  // Block-data budget of the frame about to be coded; chunk_audio_bytes is
  // what the frame's sound opcodes will add to its chunk.
  std::int32_t frame_budget(std::int32_t chunk_audio_bytes);
  // The driver's clean-up.
  void free_rate_window();

  // One frame: reset_frame, build_chain for every block in order,
  // step_to_budget, finish_frame; then chosen holds one entry per block.
  // Empties the store and the step queue and zeroes the frame totals.
  void reset_frame();
  // Builds block's chain from the first count candidates of list (each with
  // its error and size) and queues its first entry. The candidates are
  // copied; the list is not written. std::invalid_argument for a block
  // outside the grid or a count outside 1..14.
  void build_chain(std::int32_t block, const TBlockCandidate* const* list, std::int32_t count);
  // build_chain in two halves, so that the chains of a frame can be built on
  // several threads and still enter the step queue in block order (the order
  // that breaks ties between equal slopes). store_chain writes only block's
  // own part of the store and may run at the same time for other blocks; it
  // returns the chain's store bytes. queue_chain, called for every block in
  // order on one thread, queues the chain's first entry.
  std::int32_t store_chain(std::int32_t block, const TBlockCandidate* const* list, std::int32_t count);
  void queue_chain(std::int32_t block, std::int32_t chain_store_bytes);
  // Steps until the frame size is within budget; false (and the warning line)
  // when every block is already at its cheapest method.
  bool step_to_budget(std::int32_t budget);
  // chosen from the step queue; counts the frame's store use and error.
  void finish_frame();
  // The entry chosen for block by the last finish_frame; null before.
  const TBlockCandidate* chosen(std::int32_t block) const { return chosen_[static_cast<std::size_t>(block)]; }

  // Statistics of the run.
  std::int32_t block_count() const { return block_count_; }
  std::int32_t store_bytes_per_block() const { return sizing_.store_bytes_per_block; }
  std::int32_t peak_store_bytes() const { return peak_store_bytes_; }
  double total_error() const { return total_error_; }
  std::int32_t bytes_before_frames() const { return bytes_before_frames_; }
  // The frames the rate limit counts as a second (the frame rate rounded).
  std::int32_t window_frames() const;

  // The queue as it stands, for tests.
  // Entries that still have a successor (the front part of the step queue).
  std::int32_t front_length() const { return static_cast<std::int32_t>(step_queue_.size()); }
  // The front part in step order: ascending slope, and among equal slopes
  // the entry that entered the queue later first. The head is element 0.
  std::vector<const TBlockCandidate*> front_in_order() const;
  // The current entry of every block (the step queue as a set).
  const TBlockCandidate* current_entry(std::int32_t block) const;
  // The entry after entry in its chain; null at the chain's end.
  const TBlockCandidate* next_in_chain(const TBlockCandidate* entry) const;
  double frame_error() const { return frame_error_; }
  std::int32_t frame_size() const { return frame_size_; }
  std::int32_t store_bytes_used() const { return store_bytes_used_; }

 private:
  // Once a run: the frame's share of the limit cannot even pay for what every
  // frame carries besides its blocks, so the budget's lower bound takes over
  // and the limit will not hold.
  void report_limit_too_low(double share, std::int32_t fixed_bytes, std::int32_t floor);
  // Copies candidate into block's part of the store as entry number position
  // of its chain with the given relative size and error and its slope;
  // returns the entry's place in the store.
  std::int32_t store_entry(const TBlockCandidate& candidate, std::int32_t block, std::int32_t position,
                           std::int32_t size, std::int32_t error, std::int32_t slope);
  // New block: inserts a block's first entry. Otherwise: the entry replaces
  // the head (it must be the head's successor). Adds its error and size to
  // the frame totals.
  void queue_entry(std::int32_t entry, bool new_block);

  const TRunSettings& settings_;
  const TMovieInfo& movie_;
  const TFrameCounters& counters_;
  const TMveFile& file_;
  std::int32_t first_frame_;
  std::int32_t last_frame_;
  std::ostream& console_;

  std::int32_t block_count_ = 0;
  TStoreSizing sizing_;

  // Candidate store: max_chain_length places a block, its chain one entry
  // after the other from the block's first place, so that the successor of
  // an entry is the next one; store_bytes_used_ counts the chains' store
  // sizes.
  std::vector<TBlockCandidate> store_;
  // What the step queue reads of every store entry, place for place, in 8
  // bytes: the queue walks the entries of all blocks, and the records of a
  // frame stay in the cache where whole candidates would not. A slope (error
  // added per byte saved) stays below a block's largest error, 64 * 3 * 255^2
  // < 2^24. A chain's first entry holds a size of 0 .. max_payload_length,
  // every later one a change of -max_payload_length .. -1, so one byte holds
  // either when read as the entry's place says.
  struct TChainRecord {
    std::int32_t error;
    std::uint32_t slope_size;  // the slope (all ones: no_slope) above the size's byte
    std::int32_t slope() const {
      const std::uint32_t slope = slope_size >> 8;
      return slope == record_no_slope ? no_slope : static_cast<std::int32_t>(slope);
    }
    std::int32_t size(bool first_entry) const {
      const std::uint8_t byte = static_cast<std::uint8_t>(slope_size & 0xFFu);
      return first_entry ? byte : static_cast<std::int8_t>(byte);
    }
  };
  static constexpr std::uint32_t record_no_slope = 0xFFFFFFu;
  std::vector<TChainRecord> records_;
  std::int32_t store_bytes_used_ = 0;

  // The step queue. Its front part (entries with a successor) is kept as a
  // binary heap ordered by slope and, among equal slopes, by the time the
  // entry entered the queue, latest first: the head and every step are those
  // of a sorted array in which an entry goes in front of equal slopes, at
  // O(log B) a step. The back part (entries at their cheapest method) needs
  // no order; current_ holds every block's entry (its place in the store).
  // An item's place in step order as one integer, the smaller steps first:
  // the slope above the time of entry counted down, so that one comparison
  // decides between two items.
  struct TQueueItem {
    std::uint32_t order_low;  // 0xFFFFFFFF - the time of entry
    std::uint32_t slope;
    std::int32_t entry;
    std::uint64_t order() const { return static_cast<std::uint64_t>(slope) << 32 | order_low; }
  };
  static TQueueItem queue_item(std::int32_t slope, std::uint32_t entered, std::int32_t entry) {
    return {0xFFFFFFFFu - entered, static_cast<std::uint32_t>(slope), entry};
  }
  static bool steps_later(const TQueueItem& a, const TQueueItem& b) { return a.order() > b.order(); }
  std::vector<TQueueItem> step_queue_;
  std::uint32_t entered_count_ = 0;
  bool queue_ordered_ = true;  // step_queue_ is a heap
  void order_queue();
  void sift_down_head();
  std::vector<std::int32_t> current_;
  std::vector<const TBlockCandidate*> chosen_;
  double frame_error_ = 0.0;
  std::int32_t frame_size_ = 0;

  double total_error_ = 0.0;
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
};
