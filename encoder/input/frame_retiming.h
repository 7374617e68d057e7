// Another frame rate for a movie (-r): frames dropped or repeated at their
// times, as FFmpeg's fps filter picks them (its default rounding to the
// nearest slot, halves away from zero). Output frame k shows at k / rate;
// source frame i, shown at i * source_scale / source_rate, goes to the slot
// nearest its time, and a slot shows the last source frame that went to it or
// to a slot before it. The sound is not touched: it keeps its own times.
#pragma once

#include <cstdint>

struct TFrameRetiming {
  std::int64_t source_rate = 0;   // source frame i shows at i * source_scale / source_rate seconds
  std::int64_t source_scale = 0;
  std::int64_t rate = 0;          // output frame k shows at k * scale / rate seconds
  std::int64_t scale = 0;
  std::int64_t source_count = 0;  // frames of the source

  // Frames of the movie at the new rate: the source's length in slots,
  // rounded to the nearest (halves up); at least one when the source has any.
  std::int64_t frame_count() const;
  // The source frame output frame k (from 0) shows: the last one whose time
  // rounds to slot k or before, within 0 .. source_count - 1.
  std::int64_t source_frame(std::int64_t k) const;
};

// The retiming of a source of count frames on clock rate / scale to
// frames_per_second, given to a thousandth of a frame a second (-r 29.97 is
// 29970 / 1000).
TFrameRetiming frame_retiming(std::int64_t source_rate, std::int64_t source_scale, std::int64_t count,
                              double frames_per_second);
