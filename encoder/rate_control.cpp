#include "rate_control.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <string>

#include "palette.h"
#include "pixel_mapping.h"

namespace {

// A chain holds at most one entry per payload length (lengths fall strictly
// along it), and the methods have ten different lengths.
constexpr std::size_t max_chain_length = 10;

// Rounding to the nearest integer, halves to even (the default rounding mode).
std::int32_t round_even(double value) { return static_cast<std::int32_t>(std::nearbyint(value)); }

// Largest per-frame share a budget formula may give.
constexpr double max_frame_share = 65500.0;

}  // namespace

TStoreSizing size_candidate_store(const std::array<TBlockCandidate*, TCandidateInstances::instance_count>& instances) {
  TStoreSizing sizing;
  for (const TBlockCandidate* instance : instances) {
    const std::size_t p = instance->payload_size();
    const std::int32_t store_size = instance->store_size();
    if (sizing.size_slots[p] < store_size) {
      sizing.store_bytes_per_block += store_size - sizing.size_slots[p];
      sizing.size_slots[p] = store_size;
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
      console_(console),
      encoder_(views_, console) {
  sizing_ = size_candidate_store(encoder_.instances().in_creation_order());
  record_stride_ = (candidate_record_bytes + candidate_record_align - 1) / candidate_record_align *
                   candidate_record_align;
}

TRateControl::~TRateControl() { reset_frame(); }

void TRateControl::setup_encoder(std::int32_t width, std::int32_t height, TPalette& palette, bool dither) {
  reset_frame();
  palette_ = &palette;
  views_.setup(width, height);
  encoder_.setup_palette_tables(palette, width);
  const std::size_t blocks = static_cast<std::size_t>(views_.grid.block_count);
  store_capacity_ = blocks * max_chain_length;
  store_ = std::make_unique<std::byte[]>(store_capacity_ * record_stride_);
  store_records_ = 0;
  store_bytes_used_ = 0;
  step_queue_.clear();
  step_queue_.reserve(blocks);
  current_.assign(blocks, nullptr);
  chosen_.assign(blocks, nullptr);
  peak_store_bytes_ = 0;
  dither_ = dither;
}

// ---------------------------------------------------------------------------
// Budget

void TRateControl::free_rate_window() {
  rate_window_.clear();
  rate_window_.shrink_to_fit();
}

std::int32_t TRateControl::frame_budget(std::int32_t chunk_audio_bytes) {
  if (!palette_) throw std::logic_error("frame_budget before setup_encoder");
  // The media input publishes 25 for a stream without a frame rate; a window
  // needs at least one slot whatever reaches here.
  const std::int32_t n = movie_.fps_rounded > 0 ? movie_.fps_rounded : 25;
  const bool size_mode = settings_.limit_kind == TLimitKind::size;
  const double rate = settings_.rate_limit;
  const std::int32_t bytes_written = file_.bytes_written;
  const std::int32_t block_count = views_.grid.block_count;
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
           << "of a frame take " << fixed_bytes << " bytes, more than its share of " << round_even(share) << " bytes. ";
  if (settings_.limit_kind == TLimitKind::size) {
    const std::int32_t frames_left = last_frame_ - first_frame_ + 2 - counters_.frame_number;
    const double needed = static_cast<double>(file_.bytes_written) + static_cast<double>(frames_left) * fixed_bytes +
                          floor + 16;
    char megabytes[32];
    std::snprintf(megabytes, sizeof megabytes, "%.2f", std::ceil(needed / 1048576.0 * 100.0) / 100.0);
    console_ << "The movie will need at least -size " << megabytes << ".\n";
  } else {
    const double needed = static_cast<double>(fixed_bytes) * movie_.frames_per_second;
    console_ << "The movie will need at least -rate " << static_cast<std::int64_t>(std::ceil(needed / 1024.0)) << ".\n";
  }
}

// ---------------------------------------------------------------------------
// Candidate store, chains and the step queue

void TRateControl::reset_frame() {
  std::byte* base = store_.get();
  for (std::size_t i = 0; i < store_records_; ++i)
    destroy_record(std::launder(reinterpret_cast<TBlockCandidate*>(base + i * record_stride_)));
  store_records_ = 0;
  store_bytes_used_ = 0;
  step_queue_.clear();
  entered_count_ = 0;
  queue_ordered_ = true;
  frame_error_ = 0.0;
  frame_size_ = 0;
}

TBlockCandidate* TRateControl::store_entry(const TBlockCandidate& candidate) {
  // Chains never outgrow max_chain_length entries per block; a full store
  // would mean a broken chain rule, never to be papered over.
  if (store_records_ >= store_capacity_) throw std::logic_error("candidate store overflow");
  std::byte* place = store_.get() + store_records_ * record_stride_;
  TBlockCandidate* copy = candidate.copy_to(place);
  // The successor of an entry is found from its address: the record must
  // start where it was placed.
  if (static_cast<void*>(copy) != static_cast<void*>(place)) throw std::logic_error("candidate record layout");
  ++store_records_;
  store_bytes_used_ += candidate.store_size();
  return copy;
}

TBlockCandidate* TRateControl::successor(const TBlockCandidate* entry) const {
  return std::launder(reinterpret_cast<TBlockCandidate*>(const_cast<std::byte*>(
      reinterpret_cast<const std::byte*>(entry) + record_stride_)));
}

namespace {

// floor(a / b) for 0 <= a < 2^24 and 1 <= b <= 64 as (a * reciprocal[b]) >> 40,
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

void TRateControl::build_chain(std::int32_t block, std::int32_t count) {
  TBlockCandidate* list[TCandidateInstances::instance_count] = {};
  std::int32_t errors[TCandidateInstances::instance_count] = {};
  std::int32_t sizes[TCandidateInstances::instance_count] = {};
  bool taken[TCandidateInstances::instance_count] = {};
  for (std::int32_t i = 0; i < count; ++i) {
    list[i] = encoder_.candidate(i);
    list[i]->block = -1;
    errors[i] = list[i]->error;
    sizes[i] = list[i]->size;
  }

  // The most accurate method: smallest error, then smallest size, then the
  // earlier in the list.
  std::int64_t best = std::numeric_limits<std::int64_t>::max();
  for (std::int32_t i = 0; i < count; ++i) best = std::min(best, accuracy_key(errors[i], sizes[i], i));
  std::int32_t current_index = static_cast<std::int32_t>(best & 0xFF);
  TBlockCandidate* current = list[current_index];
  taken[current_index] = true;
  current->block = block;
  std::int32_t c_size = current->size;
  std::int32_t d_error = current->error;

  TBlockCandidate* first_entry = nullptr;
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
    if (picked_key == std::numeric_limits<std::int64_t>::max()) {
      current->slope = no_slope;
      TBlockCandidate* stored = store_entry(*current);
      if (!first_entry) first_entry = stored;
      break;
    }
    const std::int32_t picked_index = static_cast<std::int32_t>(picked_key & 0xFF);
    TBlockCandidate* picked = list[picked_index];
    current->slope = static_cast<std::int32_t>(picked_key >> 16);
    TBlockCandidate* stored = store_entry(*current);
    if (!first_entry) first_entry = stored;
    const std::int32_t own_size = sizes[picked_index];
    const std::int32_t own_error = errors[picked_index];
    taken[picked_index] = true;
    picked->block = block;
    picked->size = own_size - c_size;
    picked->error = own_error - d_error;
    c_size = own_size;
    d_error = own_error;
    current = picked;
  }
  queue_entry(first_entry, true);
}

void TRateControl::queue_entry(TBlockCandidate* entry, bool new_block) {
  if (new_block) {
    // The first entries of all blocks are gathered and ordered at once
    // before the first step (make_heap), which is cheaper than one insertion
    // each and gives the same steps: the keys (slope, time of entry) differ.
    if (entry->slope != no_slope) {
      step_queue_.push_back({entry->slope, entered_count_++, entry});
      queue_ordered_ = false;
    }
  } else {
    order_queue();
    if (entry->slope != no_slope) {
      // The entry takes the head's place and sinks to its position.
      step_queue_.front() = {entry->slope, entered_count_++, entry};
      sift_down_head();
    } else {
      std::pop_heap(step_queue_.begin(), step_queue_.end(), steps_later);
      step_queue_.pop_back();
    }
  }
  current_[static_cast<std::size_t>(entry->block)] = entry;
  frame_error_ += entry->error;
  frame_size_ += entry->size;
}

void TRateControl::order_queue() {
  if (queue_ordered_) return;
  std::make_heap(step_queue_.begin(), step_queue_.end(), steps_later);
  queue_ordered_ = true;
}

void TRateControl::sift_down_head() {
  const std::size_t n = step_queue_.size();
  const TQueueItem item = step_queue_[0];
  std::size_t hole = 0;
  for (;;) {
    std::size_t child = 2 * hole + 1;
    if (child >= n) break;
    if (child + 1 < n && steps_later(step_queue_[child], step_queue_[child + 1])) ++child;
    if (!steps_later(item, step_queue_[child])) break;
    step_queue_[hole] = step_queue_[child];
    hole = child;
  }
  step_queue_[hole] = item;
}

std::vector<const TBlockCandidate*> TRateControl::front_in_order() const {
  std::vector<TQueueItem> items = step_queue_;
  std::sort(items.begin(), items.end(), [](const TQueueItem& a, const TQueueItem& b) { return steps_later(b, a); });
  std::vector<const TBlockCandidate*> order;
  for (const TQueueItem& item : items) order.push_back(item.entry);
  return order;
}

bool TRateControl::step_to_budget(std::int32_t budget) {
  order_queue();
  while (frame_size_ > budget) {
    if (step_queue_.empty()) {
      console_ << "Warning: Limit condition could not be met." << " Requested: " << budget << " bytes"
               << " Got: " << frame_size_ << " bytes" << '\n';
      return false;
    }
    queue_entry(successor(step_queue_.front().entry), false);
  }
  return true;
}

void TRateControl::draw_chosen() {
  const std::int32_t blocks = views_.grid.block_count;
  for (std::int32_t n = 0; n < blocks; ++n) chosen_[static_cast<std::size_t>(n)] = current_[static_cast<std::size_t>(n)];
  for (std::int32_t n = 0; n < blocks; ++n) chosen_[static_cast<std::size_t>(n)]->apply(views_);
}

// ---------------------------------------------------------------------------
// One frame

void TRateControl::map_frame(const std::uint8_t* rgb_frame) {
  const std::int32_t w = views_.grid.width;
  const std::int32_t h = views_.grid.height;
  if (dither_)
    palette_map_dither(*palette_, rgb_frame, views_.current_view.get(), w, h);
  else
    palette_map(*palette_, rgb_frame, views_.current_view.get(), w, h);
  palette_map_half(*palette_, rgb_frame, views_.half_res_view.get(), w, h);
}

void TRateControl::compress_frame(const std::uint8_t* rgb_frame, std::int32_t budget, bool high_quality) {
  if (!palette_) throw std::logic_error("compress_frame before setup_encoder");
  views_.rotate_views(high_quality);
  map_frame(rgb_frame);
  total_energy_ += encoder_.frame_energy(rgb_frame);
  reset_frame();
  const std::int32_t blocks = views_.grid.block_count;
  for (std::int32_t n = 0; n < blocks; ++n) {
    const std::int32_t count = encoder_.evaluate_block(rgb_frame, n, high_quality);
    build_chain(n, count);
  }
  step_to_budget(budget);
  peak_store_bytes_ = std::max(peak_store_bytes_, store_bytes_used_);
  draw_chosen();
  total_error_ += frame_error_;
}

std::uint8_t TRateControl::block_output(std::int32_t block, TBytes& block_data) {
  if (block < 0 || block >= views_.grid.block_count || !chosen_[static_cast<std::size_t>(block)])
    throw std::out_of_range("block_output: no block " + std::to_string(block) + " was coded");
  emit_buffer_.clear();
  chosen_[static_cast<std::size_t>(block)]->emit(views_, emit_buffer_);
  const std::size_t length = emit_buffer_[1];
  block_data.insert(block_data.end(), emit_buffer_.begin() + 2, emit_buffer_.begin() + 2 + static_cast<std::ptrdiff_t>(length));
  return emit_buffer_[0];
}
