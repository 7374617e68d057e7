// Pass 1 on several threads: the frames, as the media input gives them, are
// counted into histograms of the workers' own while the input decodes the next
// ones; at the end the histograms are summed into the palette's. Counters are
// summed as the one-thread pass counts them: a full counter stays full, so the
// palette is the same whichever worker counted which frame.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "colours/palette.h"
#include "driver/worker_pool.h"

class TPass1Histograms {
 public:
  // Counts frames of width x height pixels of 3 bytes (blue, green, red) into
  // palette's histogram on counting threads, tasks of pool (which must
  // outlive the counting): one fewer than the pool's workers, leaving a
  // thread for the reading; with a pool of one worker add_bgr counts at once,
  // on the calling thread.
  TPass1Histograms(TPalette& palette, TWorkerPool& pool, std::int32_t width, std::int32_t height);
  TPass1Histograms(const TPass1Histograms&) = delete;
  TPass1Histograms& operator=(const TPass1Histograms&) = delete;
  // Stops the workers, counted or not (an error end of the pass).
  ~TPass1Histograms();

  // Copies the frame for a worker; waits while every frame buffer is in use.
  void add_bgr(const std::uint8_t* frame);
  // Waits for every frame handed over and adds the workers' counts to the
  // palette's histogram.
  void finish();

 private:
  void count_frames(std::size_t worker);
  // Ends and joins the workers started so far.
  void stop();

  TPalette& palette_;
  std::int32_t width_;
  std::int32_t height_;
  std::size_t frame_bytes_;
  std::int32_t cells_;  // counters a histogram
  std::vector<std::unique_ptr<std::uint32_t[]>> histograms_;  // one a worker
  std::vector<std::unique_ptr<std::uint8_t[]>> free_buffers_;
  std::deque<std::unique_ptr<std::uint8_t[]>> waiting_;       // frames not yet counted
  std::int32_t counting_ = 0;                                 // frames a worker holds
  bool stopping_ = false;
  std::mutex mutex_;
  std::condition_variable frame_waiting_;
  std::condition_variable buffer_free_;
  std::vector<TPoolTask> threads_;
};

// Adds the counters of from to into (cells of each), a full counter staying full.
void add_histogram(std::uint32_t* into, const std::uint32_t* from, std::int32_t cells = histogram_cells);
