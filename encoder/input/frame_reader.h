// The frames of one pass, handed to the coder in order. With read-ahead, a
// thread of the reader's own decodes the next frames, converts them and runs
// the frame's preparation (see TFramePreparation) while the coder works on the
// current one; a few frames at most wait, so the memory stays that of a few
// pictures. Without it every step runs on the calling thread when the frame
// is asked for, exactly as a loop over get_avi_frame would.
//
// Whatever decoding a frame throws (TRunError, std::bad_alloc) reaches the
// caller from next() when that frame is asked for: the frames before it are
// handed out first, so a failing run ends at the same frame and with the same
// line on any thread count. The "-play" picture of a frame is drawn when the
// caller takes it, on the caller's thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "driver/worker_pool.h"

class TVideoSource;

// What the reader makes of a frame besides the work picture.
struct TFramePreparation {
  // The frame converted for the coders too (frame_to_rgb_flipped).
  bool rgb = false;
  // The work picture, which pass 1 counts the colours of and "-play" draws.
  // Without it (with rgb) the decoder writes the coders' picture straight
  // away, in one conversion, and next() hands out no work picture. False
  // only with rgb (else std::logic_error).
  bool work_picture = true;
  // Bytes of a further picture made from the converted frame by step (on the
  // reading thread), which next() hands out beside it; 0: none.
  std::size_t extra_bytes = 0;
  std::function<void(const std::uint8_t* rgb_frame, std::uint8_t* extra)> step;
  // Reading ahead: threads that run step, each on a frame of its own (the
  // frames' steps must not depend on each other), while the reading thread
  // decodes the next; as many as the pool has free beside the reading
  // thread, at most. 0: the reading thread runs it.
  std::int32_t step_threads = 0;
};

// One frame as next() hands it out; the pointers stay valid until the next call.
struct TReadFrame {
  const std::uint8_t* picture = nullptr;  // the work picture (blue-green-red, bottom row first), if asked for
  const std::uint8_t* rgb = nullptr;      // with TFramePreparation::rgb
  const std::uint8_t* extra = nullptr;    // with TFramePreparation::extra_bytes
};

class TFrameReader {
 public:
  // Frames first to last of source (opened); ahead frames are read ahead on a
  // thread of their own, 0 for none. The reading and the step threads are
  // tasks of pool (which must outlive the reader); without a free thread
  // there, nothing is read ahead.
  TFrameReader(TVideoSource& source, std::int32_t first, std::int32_t last, TFramePreparation preparation,
               std::int32_t ahead, TWorkerPool& pool);
  TFrameReader(const TFrameReader&) = delete;
  TFrameReader& operator=(const TFrameReader&) = delete;
  // Stops the reading thread after the frame it is on (an early end of the pass).
  ~TFrameReader();

  // The next frame of the range; std::logic_error past the last.
  TReadFrame next();
  // Reading ahead: the frame the next call of next() will hand out, once it
  // is ready, without handing it out (no preview); its pointers are those
  // next() will give. Nothing past the last frame, without reading ahead, or
  // for a frame that failed: next() throws that failure when it is asked for.
  std::optional<TReadFrame> peek();

 private:
  struct TSlot {
    std::vector<std::uint8_t> picture;
    std::vector<std::uint8_t> rgb;
    std::vector<std::uint8_t> extra;
    std::exception_ptr failure;
    std::int64_t ready = -1;  // the frame of the range the slot holds, once complete
  };
  TReadFrame frame_of(const TSlot& slot, const std::uint8_t* picture) const;
  // Reads frame into slot, converts it and, with run_step, runs the step;
  // returns its work picture (null without one).
  const std::uint8_t* prepare(std::int32_t frame, TSlot& slot, bool run_step);
  void run_step(TSlot& slot);
  void read_frames();
  void run_steps();
  // Ends and joins the threads.
  void stop();

  TVideoSource& source_;
  const std::int32_t first_;
  const std::int32_t last_;
  const TFramePreparation preparation_;
  std::vector<TSlot> slots_;  // frame k of the range in slot k % size
  bool own_step_ = true;      // the reading thread runs the step
  std::int64_t taken_ = 0;    // frames next() handed out
  // Shared with the reading thread, under mutex_:
  std::int64_t decoded_ = 0;   // frames decoded, waiting for their step or done
  std::int64_t stepped_ = 0;   // frames a step thread has taken
  std::int64_t released_ = 0;  // frames whose slot may be filled again
  bool stopping_ = false;
  std::mutex mutex_;
  std::condition_variable frame_ready_;
  std::condition_variable slot_free_;
  std::condition_variable frame_decoded_;
  TPoolTask reading_;
  std::vector<TPoolTask> steps_;
};

// Frames a pass reads ahead on threads threads (0: one per core): none on
// one thread, where the whole run stays on the calling thread, and where the
// platform's media input must stay on the thread that opened it.
std::int32_t frames_read_ahead(std::int32_t threads);

// Threads of the input's own decoder, for threads threads (0: one per core):
// a part of the run's threads, taken from its pool.
std::int32_t input_decoding_threads(std::int32_t threads);

// Threads that map the frames read ahead to the palette, for threads threads
// (0: one per core): a dithered frame takes a few times as long as the coding
// of a frame on many threads, so several frames are mapped at once.
std::int32_t mapping_threads(std::int32_t threads);
