#include "coders/rate_control.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <string>

#include "driver/run_report.h"

namespace {

// A chain holds at most one entry per payload length (lengths fall strictly
// along it), and the methods have ten different lengths.
constexpr std::size_t max_chain_length = 10;

// Rounding to the nearest integer, halves to even (the default rounding mode).
std::int32_t round_even(double value) { return static_cast<std::int32_t>(std::nearbyint(value)); }

// Largest per-frame share a budget formula may give.
constexpr double max_frame_share = 65500.0;

}  // namespace

TStoreSizing size_candidate_store(
    const std::array<const TBlockCandidate*, TCandidateInstances::instance_count>& instances) {
  TStoreSizing sizing;
  for (const TBlockCandidate* instance : instances) {
    const std::size_t p = payload_size(*instance);
    const std::int32_t size = store_size(*instance);
    if (sizing.size_slots[p] < size) {
      sizing.store_bytes_per_block += size - sizing.size_slots[p];
      sizing.size_slots[p] = size;
    }
  }
  return sizing;
}

TRateControl::TRateControl(const TRunSettings& settings, const TMovieInfo& movie, const TFrameCounters& counters,
                           const TMveFile& file, std::int32_t first_frame, std::int32_t last_frame,
                           std::ostream& console)
    : settings_(settings),
      movie_(movie),
      counters_(counters),
      file_(file),
      first_frame_(first_frame),
      last_frame_(last_frame),
      console_(console) {
  // The instances as the frame encoder creates them at start-up.
  const TCandidateInstances instances;
  sizing_ = size_candidate_store(instances.in_creation_order());
}

void TRateControl::setup(std::int32_t block_count) {
  block_count_ = block_count;
  const std::size_t blocks = static_cast<std::size_t>(block_count);
  store_.assign(blocks * max_chain_length, TBlockCandidate{});
  records_.assign(blocks * max_chain_length, TChainRecord{0, 0});
  step_queue_.clear();
  step_queue_.reserve(blocks);
  current_.assign(blocks, -1);
  chosen_.assign(blocks, nullptr);
  peak_store_bytes_ = 0;
  reset_frame();
}

// ---------------------------------------------------------------------------
// Budget

void TRateControl::free_rate_window() {
  rate_window_.clear();
  rate_window_.shrink_to_fit();
}

std::int32_t TRateControl::window_frames() const {
  // The media input publishes 25 for a stream without a frame rate; a window
  // needs at least one slot whatever reaches here.
  return movie_.fps_rounded > 0 ? movie_.fps_rounded : 25;
}

std::int32_t TRateControl::frame_budget(std::int32_t chunk_audio_bytes) {
  if (block_count_ == 0) throw std::logic_error("frame_budget before setup_encoder");
  const std::int32_t n = window_frames();
  const bool size_mode = settings_.limit_kind == TLimitKind::size;
  const double rate = settings_.rate_limit;
  const std::int32_t bytes_written = file_.bytes_written;
  const std::int32_t block_count = block_count_;
  const bool first = counters_.first_frame_pending;

  double r = 0.0;
  if (first) {
    if (!size_limit_lowered_) {
      size_limit_ = settings_.size_limit - 16;  // the two closing chunks
      size_limit_lowered_ = true;
    }
    rate_window_.assign(static_cast<std::size_t>(n), 0);
    if (size_mode)
      r = (static_cast<double>(size_limit_) - bytes_written) / (last_frame_ - first_frame_ + 1);
    else
      r = rate / n;
    if (r > max_frame_share) r = max_frame_share;
    const std::int32_t share = round_even(r);
    std::fill(rate_window_.begin(), rate_window_.end(), share);
    window_sum_ = static_cast<std::int64_t>(share) * n;
    window_position_ = 0;
    bytes_before_frames_ = bytes_written;
  } else if (!rate_window_.empty()) {
    const std::int32_t frame_bytes = bytes_written - previous_bytes_written_;
    window_sum_ -= rate_window_[window_position_];
    rate_window_[window_position_] = frame_bytes;
    window_sum_ += frame_bytes;
    window_position_ = (window_position_ + 1) % rate_window_.size();
  }

  if (size_mode) {
    const std::int32_t frames_left = last_frame_ - first_frame_ + 2 - counters_.frame_number;
    r = (static_cast<double>(size_limit_) - bytes_written) / std::max(frames_left, 1);
  } else {
    r = (5.0 * rate / n + rate - static_cast<double>(window_sum_)) * 0.2;
  }
  if (r > max_frame_share) r = max_frame_share;
  previous_bytes_written_ = bytes_written;

  // Every frame chunk carries its headers (44 bytes), the decoding map (half
  // a byte a block) and its sound whatever the blocks cost.
  const std::int32_t fixed_bytes = 44 + block_count / 2 + chunk_audio_bytes;
  const std::int32_t floor = first ? block_count : 0;
  std::int32_t budget = round_even(r) - fixed_bytes;
  if (budget < floor && !limit_too_low_reported_) {
    const double share = size_mode ? r : std::min(rate / n, max_frame_share);
    if (round_even(share) < fixed_bytes) report_limit_too_low(share, fixed_bytes, floor);
  }
  budget = std::max(budget, floor);
  return budget;
}

void TRateControl::report_limit_too_low(double share, std::int32_t fixed_bytes, std::int32_t floor) {
  limit_too_low_reported_ = true;
  const std::int32_t frame = first_frame_ + counters_.frame_number - 1;
  console_ << "Warning: The limit is too low from frame " << frame << " on: the decoding map, chunk headers and sound "
           << "of a frame take " << fixed_bytes << " bytes, more than its share of " << round_even(std::max(share, 0.0))
           << " bytes. ";
  if (settings_.limit_kind == TLimitKind::size) {
    const std::int32_t frames_left = last_frame_ - first_frame_ + 2 - counters_.frame_number;
    const double needed = static_cast<double>(file_.bytes_written) + static_cast<double>(frames_left) * fixed_bytes +
                          floor + 16;
    console_ << "The movie will need at least -size " << size_option_for(needed) << ".\n";
  } else {
    const double needed = static_cast<double>(fixed_bytes) * movie_.frames_per_second;
    console_ << "The movie will need at least -rate " << rate_option_for(needed) << ".\n";
  }
}

// ---------------------------------------------------------------------------
// Candidate store, chains and the step queue

void TRateControl::reset_frame() {
  std::fill(current_.begin(), current_.end(), -1);
  store_bytes_used_ = 0;
  step_queue_.clear();
  entered_count_ = 0;
  queue_ordered_ = true;
  frame_error_ = 0.0;
  frame_size_ = 0;
}

inline std::int32_t TRateControl::store_entry(const TBlockCandidate& candidate, std::int32_t block,
                                              std::int32_t position, std::int32_t size, std::int32_t error,
                                              std::int32_t slope) {
  // Chains never outgrow max_chain_length entries per block; a longer one
  // would mean a broken chain rule, never to be papered over.
  if (static_cast<std::size_t>(position) >= max_chain_length) throw std::logic_error("candidate store overflow");
  const std::size_t index = static_cast<std::size_t>(block) * max_chain_length + static_cast<std::size_t>(position);
  TBlockCandidate& entry = store_[index];
  entry = candidate;
  entry.block = block;
  entry.size = size;
  entry.error = error;
  entry.slope = slope;
  if ((slope != no_slope && (slope < 0 || static_cast<std::uint32_t>(slope) >= record_no_slope)) ||
      (position == 0 ? size < 0 || size > max_payload_length : size < -max_payload_length || size >= 0))
    throw std::logic_error("chain entry out of the record's range");
  const std::uint32_t packed_slope = slope == no_slope ? record_no_slope : static_cast<std::uint32_t>(slope);
  records_[index] = {error, packed_slope << 8 | (static_cast<std::uint32_t>(size) & 0xFFu)};
  return static_cast<std::int32_t>(index);
}

const TBlockCandidate* TRateControl::current_entry(std::int32_t block) const {
  const std::int32_t entry = current_[static_cast<std::size_t>(block)];
  return entry < 0 ? nullptr : &store_[static_cast<std::size_t>(entry)];
}

const TBlockCandidate* TRateControl::next_in_chain(const TBlockCandidate* entry) const {
  return entry->slope == no_slope ? nullptr : entry + 1;
}

namespace {

// floor(a / b) for 0 <= a < 2^24 and 1 <= b <= max_payload_length as (a * reciprocal[b]) >> 40,
// reciprocal[b] = ceil(2^40 / b): the product's error stays below 2^-16,
// far less than the 1/b that separates a / b from the next integer.
struct TReciprocals {
  std::array<std::uint64_t, max_payload_length + 1> of{};
  constexpr TReciprocals() {
    for (std::uint64_t b = 1; b <= max_payload_length; ++b) of[b] = ((std::uint64_t{1} << 40) + b - 1) / b;
  }
};
constexpr TReciprocals reciprocals;

// Candidate orders as one integer each, smaller first, so that a whole list
// is searched without a branch a candidate.
inline std::int64_t accuracy_key(std::int32_t error, std::int32_t size, std::int32_t index) {
  return static_cast<std::int64_t>(error) << 16 | size << 8 | index;  // error, then size, then list order
}
inline std::int64_t step_key(std::int64_t slope, std::int32_t size, std::int32_t index) {
  return slope << 16 | size << 8 | index;  // slope, then size, then list order
}

}  // namespace

void TRateControl::build_chain(std::int32_t block, const TBlockCandidate* const* list, std::int32_t count) {
  queue_chain(block, store_chain(block, list, count));
}

std::int32_t TRateControl::store_chain(std::int32_t block, const TBlockCandidate* const* list,
                                       std::int32_t count) {
  // Every block offers at least its raw method, and at most one candidate an
  // instance; a chain needs a first entry.
  if (count < 1 || count > static_cast<std::int32_t>(TCandidateInstances::instance_count) || block < 0 ||
      block >= block_count_)
    throw std::invalid_argument("build_chain: " + std::to_string(count) + " candidates for block " +
                                std::to_string(block));
  std::int32_t errors[TCandidateInstances::instance_count] = {};
  std::int32_t sizes[TCandidateInstances::instance_count] = {};
  bool taken[TCandidateInstances::instance_count] = {};
  for (std::int32_t i = 0; i < count; ++i) {
    errors[i] = list[i]->error;
    sizes[i] = list[i]->size;
  }

  // The most accurate method: smallest error, then smallest size, then the
  // earlier in the list.
  std::int64_t best = std::numeric_limits<std::int64_t>::max();
  for (std::int32_t i = 0; i < count; ++i) best = std::min(best, accuracy_key(errors[i], sizes[i], i));
  std::int32_t current = static_cast<std::int32_t>(best & 0xFF);
  taken[current] = true;
  // The current point (absolute) and its entry's values (relative to the
  // entry before; the first entry's are absolute).
  std::int32_t c_size = sizes[current];
  std::int32_t d_error = errors[current];
  std::int32_t entry_size = c_size;
  std::int32_t entry_error = d_error;

  std::int32_t position = 0;
  std::int32_t chain_bytes = 0;
  for (;;) {
    // The next point: smaller size, larger error, the least error added per
    // byte saved (integer division), then the smaller size, then the earlier.
    std::int64_t picked_key = std::numeric_limits<std::int64_t>::max();
    for (std::int32_t i = 0; i < count; ++i) {
      const bool usable = !taken[i] & (sizes[i] < c_size) & (errors[i] > d_error);
      const std::uint64_t added = usable ? static_cast<std::uint64_t>(errors[i] - d_error) : 0;
      const std::size_t saved = usable ? static_cast<std::size_t>(c_size - sizes[i]) : 1;
      const std::int64_t slope = static_cast<std::int64_t>((added * reciprocals.of[saved]) >> 40);
      const std::int64_t key = step_key(slope, sizes[i], i);
      picked_key = usable ? std::min(picked_key, key) : picked_key;
    }
    const bool last = picked_key == std::numeric_limits<std::int64_t>::max();
    const std::int32_t slope = last ? no_slope : static_cast<std::int32_t>(picked_key >> 16);
    store_entry(*list[current], block, position++, entry_size, entry_error, slope);
    chain_bytes += store_size(*list[current]);
    if (last) break;
    const std::int32_t picked = static_cast<std::int32_t>(picked_key & 0xFF);
    taken[picked] = true;
    entry_size = sizes[picked] - c_size;
    entry_error = errors[picked] - d_error;
    c_size = sizes[picked];
    d_error = errors[picked];
    current = picked;
  }
  return chain_bytes;
}

void TRateControl::queue_chain(std::int32_t block, std::int32_t chain_store_bytes) {
  store_bytes_used_ += chain_store_bytes;
  queue_entry(static_cast<std::int32_t>(static_cast<std::size_t>(block) * max_chain_length), true);
}

void TRateControl::queue_entry(std::int32_t entry_index, bool new_block) {
  const TChainRecord& entry = records_[static_cast<std::size_t>(entry_index)];
  const std::int32_t slope = entry.slope();
  // Its successor is read when the entry reaches the head.
  if (slope != no_slope) __builtin_prefetch(&entry + 1);
  if (new_block) {
    // The first entries of all blocks are gathered and ordered at once
    // before the first step (make_heap), which is cheaper than one insertion
    // each and gives the same steps: the keys (slope, time of entry) differ.
    if (slope != no_slope) {
      step_queue_.push_back(queue_item(slope, entered_count_++, entry_index));
      queue_ordered_ = false;
    }
  } else {
    order_queue();
    // The entry takes the head's place and sinks to its position; at the
    // chain's end the queue's last item does.
    if (slope != no_slope) {
      step_queue_.front() = queue_item(slope, entered_count_++, entry_index);
    } else {
      step_queue_.front() = step_queue_.back();
      step_queue_.pop_back();
    }
    if (!step_queue_.empty()) sift_down_head();
  }
  current_[static_cast<std::size_t>(entry_index) / max_chain_length] = entry_index;  // the block's place
  frame_error_ += entry.error;
  frame_size_ += entry.size(new_block);
}

void TRateControl::order_queue() {
  if (queue_ordered_) return;
  std::make_heap(step_queue_.begin(), step_queue_.end(), steps_later);
  queue_ordered_ = true;
}

void TRateControl::sift_down_head() {
  const std::size_t n = step_queue_.size();
  const TQueueItem item = step_queue_[0];
  const std::uint64_t order = item.order();
  std::size_t hole = 0;
  for (;;) {
    std::size_t child = 2 * hole + 1;
    if (child >= n) break;
    // The earlier-stepping child, chosen without a branch (which would be
    // mispredicted half the time).
    if (child + 1 < n) child += static_cast<std::size_t>(step_queue_[child + 1].order() < step_queue_[child].order());
    if (order < step_queue_[child].order()) break;
    step_queue_[hole] = step_queue_[child];
    hole = child;
  }
  step_queue_[hole] = item;
}

std::vector<const TBlockCandidate*> TRateControl::front_in_order() const {
  std::vector<TQueueItem> items = step_queue_;
  std::sort(items.begin(), items.end(), [](const TQueueItem& a, const TQueueItem& b) { return steps_later(b, a); });
  std::vector<const TBlockCandidate*> order;
  for (const TQueueItem& item : items) order.push_back(&store_[static_cast<std::size_t>(item.entry)]);
  return order;
}

bool TRateControl::step_to_budget(std::int32_t budget) {
  order_queue();
  // The steps read the chain records of the blocks in no foreseeable order,
  // long after they were written (by the block evaluation, which has since
  // gone through much more memory, or on other cores): one pass through them
  // in store order, a cache line at a time, brings them close beforehand.
  if (frame_size_ > budget)
    for (std::size_t i = 0; i < records_.size(); i += 64 / sizeof(TChainRecord)) __builtin_prefetch(&records_[i]);
  while (frame_size_ > budget) {
    if (step_queue_.empty()) {
      console_ << "Warning: Limit condition could not be met." << " Requested: " << budget << " bytes"
               << " Got: " << frame_size_ << " bytes" << '\n';
      return false;
    }
    // A chain's entries follow one another in the store.
    queue_entry(step_queue_.front().entry + 1, false);
  }
  return true;
}

void TRateControl::finish_frame() {
  peak_store_bytes_ = std::max(peak_store_bytes_, store_bytes_used_);
  for (std::size_t n = 0; n < current_.size(); ++n)
    chosen_[n] = current_[n] < 0 ? nullptr : &store_[static_cast<std::size_t>(current_[n])];
  total_error_ += frame_error_;
}
