#include "input/frame_reader.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "input/picture_rows.h"
#include "input/media_thread.h"
#include "input/video_source.h"
#include "driver/worker_pool.h"

namespace {
// Frames waiting for the coder at most, besides those in their step: enough
// to cover a slow frame of the input (a key frame, a seek) without holding
// more than a few pictures.
constexpr std::int32_t frames_ahead = 3;
}  // namespace

std::int32_t frames_read_ahead(std::int32_t threads) {
  const std::int32_t count = threads > 0 ? threads : machine_cores();
  return count > 1 && media_input_serves_any_thread() ? frames_ahead : 0;
}

std::int32_t input_decoding_threads(std::int32_t threads) {
  const std::int32_t count = threads > 0 ? threads : machine_cores();
  // A sixth of them, where that makes the two frame threads the decoder
  // needs at the least; the coding is most of a frame's work.
  const std::int32_t decoding = count / 6;
  return decoding >= 2 && frames_read_ahead(threads) > 0 ? decoding : 0;
}

std::int32_t mapping_threads(std::int32_t threads) {
  const std::int32_t count = threads > 0 ? threads : machine_cores();
  // Each is lent by the coders' team: a quarter of the threads.
  return std::clamp(count / 4, 1, 4);
}

TFrameReader::TFrameReader(TVideoSource& source, std::int32_t first, std::int32_t last,
                           TFramePreparation preparation, std::int32_t ahead, TWorkerPool& pool)
    : source_(source), first_(first), last_(last), preparation_(std::move(preparation)) {
  if (!preparation_.work_picture && !preparation_.rgb)
    throw std::logic_error("TFrameReader: a frame without the work picture needs the coders' picture");
  const bool has_step = preparation_.extra_bytes > 0;
  const std::int32_t free_threads = pool.free_threads();
  if (free_threads == 0) ahead = 0;
  const std::int32_t step_threads =
      ahead > 0 && has_step ? std::min(preparation_.step_threads, free_threads - 1) : 0;
  // Reading ahead, the reader needs a slot for every frame waiting, one for
  // each frame in its step and one for the frame the caller holds; without,
  // one for the frame in hand.
  const std::size_t slot_count =
      ahead > 0 ? static_cast<std::size_t>(ahead) + static_cast<std::size_t>(step_threads) + 1 : 1;
  const std::size_t picture_bytes = static_cast<std::size_t>(source.work_picture_size());
  const TMovieInfo& info = source.info();
  const std::size_t rgb_bytes = static_cast<std::size_t>(info.padded_width) * info.padded_height * 3;
  slots_.resize(slot_count);
  for (TSlot& slot : slots_) {
    // The decoder writes the movie's rectangle only: the border stays black.
    if (ahead > 0 && preparation_.work_picture) slot.picture.assign(picture_bytes, 0);
    if (preparation_.rgb || has_step) slot.rgb.assign(rgb_bytes, 0);
    if (has_step) slot.extra.assign(preparation_.extra_bytes, 0);
  }
  if (ahead == 0) return;
  // Decided before any thread starts: the threads read it.
  own_step_ = step_threads == 0;
  try {
    reading_ = pool.start_task([this] { read_frames(); });
    for (std::int32_t t = 0; t < step_threads; ++t) steps_.push_back(pool.start_task([this] { run_steps(); }));
  } catch (...) {
    stop();  // the threads already started (no destructor runs)
    throw;
  }
}

TFrameReader::~TFrameReader() { stop(); }

void TFrameReader::stop() {
  if (!reading_.joinable() && steps_.empty()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  slot_free_.notify_all();
  frame_decoded_.notify_all();
  reading_.join();
  for (TPoolTask& step : steps_) step.join();
  steps_.clear();
}

const std::uint8_t* TFrameReader::prepare(std::int32_t frame, TSlot& slot, bool with_step) {
  const std::uint8_t* picture = nullptr;
  if (!preparation_.work_picture) {
    source_.decode_coder_frame(frame, slot.rgb.data());  // in one conversion
  } else {
    if (slot.picture.empty()) {
      picture = source_.get_avi_frame(frame);  // the preview drawn with it
    } else {
      source_.decode_avi_frame(frame, slot.picture.data());
      picture = slot.picture.data();
    }
    if (!slot.rgb.empty()) {
      const TMovieInfo& info = source_.info();
      frame_to_rgb_flipped(picture, slot.rgb.data(), info.padded_width, info.padded_height);
    }
  }
  if (with_step) run_step(slot);
  return picture;
}

void TFrameReader::run_step(TSlot& slot) {
  if (preparation_.extra_bytes > 0) preparation_.step(slot.rgb.data(), slot.extra.data());
}

void TFrameReader::read_frames() {
  const std::int64_t count = std::int64_t{last_} - first_ + 1;
  const std::int64_t slot_count = static_cast<std::int64_t>(slots_.size());
  const bool own_step = own_step_;
  for (std::int64_t k = 0; k < count; ++k) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      slot_free_.wait(lock, [&] { return stopping_ || k - released_ < slot_count; });
      if (stopping_) return;
    }
    TSlot& slot = slots_[static_cast<std::size_t>(k % slot_count)];
    try {
      prepare(static_cast<std::int32_t>(first_ + k), slot, own_step);
    } catch (...) {
      slot.failure = std::current_exception();
    }
    const bool failed = static_cast<bool>(slot.failure);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // A failed frame goes to the caller as it is; the step threads never
      // reach it, as nothing after it is decoded.
      if (own_step || failed)
        slot.ready = k;
      else
        decoded_ = k + 1;
    }
    if (own_step || failed)
      frame_ready_.notify_all();
    else
      frame_decoded_.notify_one();
    // The caller ends the pass with this frame's failure: nothing after it is read.
    if (failed) return;
  }
}

void TFrameReader::run_steps() {
  const std::int64_t slot_count = static_cast<std::int64_t>(slots_.size());
  for (;;) {
    std::int64_t k = 0;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      frame_decoded_.wait(lock, [&] { return stopping_ || stepped_ < decoded_; });
      if (stopping_) return;
      k = stepped_++;
    }
    TSlot& slot = slots_[static_cast<std::size_t>(k % slot_count)];
    try {
      run_step(slot);
    } catch (...) {
      slot.failure = std::current_exception();
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      slot.ready = k;
    }
    frame_ready_.notify_all();
  }
}

TReadFrame TFrameReader::next() {
  if (taken_ > std::int64_t{last_} - first_) throw std::logic_error("TFrameReader::next past the last frame");
  const std::size_t index = static_cast<std::size_t>(taken_ % static_cast<std::int64_t>(slots_.size()));
  TSlot& slot = slots_[index];
  const std::uint8_t* picture = nullptr;
  if (!reading_.joinable()) {
    picture = prepare(static_cast<std::int32_t>(first_ + taken_), slot, true);
  } else {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // The frame handed out last is done with.
      released_ = taken_;
      slot_free_.notify_one();
      frame_ready_.wait(lock, [&] { return slot.ready == taken_; });
    }
    if (slot.failure) std::rethrow_exception(slot.failure);
    if (preparation_.work_picture) {
      picture = slot.picture.data();
      source_.show_preview(picture);
    }
  }
  ++taken_;
  return frame_of(slot, picture);
}

std::optional<TReadFrame> TFrameReader::peek() {
  if (!reading_.joinable() || taken_ > std::int64_t{last_} - first_) return std::nullopt;
  const TSlot& slot = slots_[static_cast<std::size_t>(taken_ % static_cast<std::int64_t>(slots_.size()))];
  {
    // The frame in hand stays held: the slots hold it, this one and those
    // read beyond it.
    std::unique_lock<std::mutex> lock(mutex_);
    frame_ready_.wait(lock, [&] { return slot.ready == taken_; });
  }
  if (slot.failure) return std::nullopt;
  return frame_of(slot, preparation_.work_picture ? slot.picture.data() : nullptr);
}

TReadFrame TFrameReader::frame_of(const TSlot& slot, const std::uint8_t* picture) const {
  TReadFrame frame;
  frame.picture = picture;
  if (preparation_.rgb) frame.rgb = slot.rgb.data();
  if (preparation_.extra_bytes > 0) frame.extra = slot.extra.data();
  return frame;
}
