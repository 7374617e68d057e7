/*
 * Counts the colours of frames into the palette's histogram, spread over pool workers. add_bgr
 * copies a frame into a free buffer and queues it; a worker takes it, counts it into a histogram
 * of its own without holding the lock, and hands the buffer back. finish must follow the last
 * add_bgr, since only there do the workers' counts reach the palette. Without workers, frames are
 * counted straight into the palette.
 */
#include "colours/pass1_histograms.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "colours/colour_reduction.h"
#include "colours/palette.h"
#include "colours/palette_refinement.h"

namespace {
// Frames in flight a worker: one counted, one waiting, so that a worker never
// waits for the input while the input is ahead.
constexpr std::int32_t buffers_per_worker = 2;
}  // namespace

void add_histogram(std::uint32_t* into, const std::uint32_t* from, std::int32_t cells) {
  for (std::int32_t i = 0; i < cells; ++i) {
    const std::uint32_t sum = into[i] + from[i];
    // An unsigned sum that wraps comes out below its first operand: 4294967290 + 10 gives 4, so
    // the cell stays full at 4294967295.
    into[i] = sum < into[i] ? std::numeric_limits<std::uint32_t>::max() : sum;
  }
}

TPass1Histograms::TPass1Histograms(TPalette& palette, TWorkerPool& pool, std::int32_t width, std::int32_t height)
    : palette_(palette),
      width_(width),
      height_(height),
      frame_bytes_(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3),
      // A refined palette counts on its finer levels.
      cells_(palette.fine_histogram ? fine_histogram_cells : histogram_cells) {
  // At zero or below, nothing is allocated or started, and add_bgr counts on the calling thread.
  const std::int32_t threads = std::min(pool.size() - 1, pool.free_threads());
  for (std::int32_t w = 0; w < threads; ++w) {
    histograms_.push_back(std::make_unique<std::uint32_t[]>(static_cast<std::size_t>(cells_)));  // zeroed
    for (std::int32_t b = 0; b < buffers_per_worker; ++b)
      free_buffers_.push_back(std::make_unique<std::uint8_t[]>(frame_bytes_));
  }
  try {
    // Started last, because workers index histograms_, which must not grow under them.
    for (std::size_t w = 0; w < histograms_.size(); ++w) threads_.push_back(pool.start_task([this, w] { count_frames(w); }));
  } catch (...) {
    stop();  // the workers already started (no destructor runs)
    throw;
  }
}

TPass1Histograms::~TPass1Histograms() { stop(); }

void TPass1Histograms::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  frame_waiting_.notify_all();
  // Workers empty the queue before they return, but their counts are not merged here.
  for (TPoolTask& thread : threads_) thread.join();
  threads_.clear();
}

void TPass1Histograms::add_bgr(const std::uint8_t* frame) {
  if (threads_.empty()) {
    palette_add_bgr(palette_, frame, width_, height_);
    return;
  }
  std::unique_ptr<std::uint8_t[]> buffer;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // Holds the caller back when counting lags: 3 workers give 6 buffers.
    buffer_free_.wait(lock, [this] { return !free_buffers_.empty(); });
    buffer = std::move(free_buffers_.back());
    free_buffers_.pop_back();
  }
  std::memcpy(buffer.get(), frame, frame_bytes_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    waiting_.push_back(std::move(buffer));
  }
  frame_waiting_.notify_one();
}

void TPass1Histograms::count_frames(std::size_t worker) {
  for (;;) {
    std::unique_ptr<std::uint8_t[]> frame;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      frame_waiting_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
      if (waiting_.empty()) return;  // stopping, nothing left
      frame = std::move(waiting_.front());
      waiting_.pop_front();
      // Raised under the same lock as the pop, so finish cannot miss a frame that has left the
      // queue but is still being counted.
      ++counting_;
    }
    if (cells_ == histogram_cells)
      histogram_add_bgr(histograms_[worker].get(), frame.get(), width_, height_);
    else
      fine_histogram_add_bgr(histograms_[worker].get(), frame.get(), width_, height_);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      --counting_;
      free_buffers_.push_back(std::move(frame));
    }
    // Both add_bgr and finish wait on this condition, for different things.
    buffer_free_.notify_all();
  }
}

void TPass1Histograms::finish() {
  if (threads_.empty()) return;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // From here the workers are idle, so their histograms can be read without the lock, provided
    // no frame is added meanwhile.
    buffer_free_.wait(lock, [this] { return waiting_.empty() && counting_ == 0; });
  }
  std::uint32_t* histogram = cells_ == histogram_cells ? palette_histogram(palette_) : palette_.fine_histogram.get();
  for (const auto& counts : histograms_) {
    add_histogram(histogram, counts.get(), cells_);
    // Zeroed so that a later finish does not add the same counts twice.
    std::memset(counts.get(), 0, sizeof(std::uint32_t) * static_cast<std::size_t>(cells_));
  }
}
