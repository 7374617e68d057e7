// Helpers for the media input tests: movies FFmpeg cannot make (8-bit AVIs
// with a palette that changes, RLE-coded AVIs), expected work pictures, and
// small edits of AVI headers.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "driver/run_error.h"
#include "driver/run_settings.h"
#include "input/video_source.h"
#include "test_support.h"

namespace video_source_kit {

using test_support::Bytes;

// The video source's refusals as answers: true, or false with the reason
// (TRunError::what()) in reason.
inline bool try_open(TVideoSource& source, const std::string& video, const std::string& audio, std::string& reason) {
  try {
    source.open_avi_input(video, audio);
    return true;
  } catch (const TRunError& failure) {
    reason = failure.what();
    return false;
  }
}

// A work picture, or null with the reason in reason.
inline const std::uint8_t* try_frame(TVideoSource& source, std::int32_t frame, std::string& reason) {
  try {
    return source.get_avi_frame(frame);
  } catch (const TRunError& failure) {
    reason = failure.what();
    return nullptr;
  }
}

// A video source with its settings and console, and how its open ended.
struct TOpened {
  TRunSettings settings;
  std::ostringstream console;
  TVideoSource source{settings, console};
  bool ok = false;
  std::string error;  // why the source refused, the last time it did
  std::string sound_lines() const {  // what follows the four video lines
    std::string all = console.str();
    std::size_t at = 0;
    for (int i = 0; i < 4 && at != std::string::npos; ++i) at = all.find('\n', at) + 1;
    return all.substr(at);
  }
};

struct TRgb {
  std::uint8_t r, g, b;
};

// An 8-bit AVI: frames[i] holds width x height palette indices (top row first);
// palettes[i] is the palette in force from frame i on (palettes[0] goes into
// the stream format; a later palette that differs from the one before is
// written as a palette-change chunk in front of its frame). rle: each frame
// coded as RLE8 (runs only), else stored uncompressed. An empty frame is
// written as a dropped frame (a chunk without data).
void write_avi_8bit(const std::string& path, int width, int height, int fps,
                    const std::vector<Bytes>& frames, const std::vector<std::vector<TRgb>>& palettes,
                    bool rle);

// The work picture expected for a top-down blue-green-red picture of
// width x height: padded to multiples of 16 x 8, centred, bottom row first.
Bytes work_picture_of(const Bytes& bgr_top_down, int width, int height);

// Sets the scale and rate of the first video stream header of an AVI file.
void patch_avi_video_rate(const std::string& path, std::uint32_t scale, std::uint32_t rate);

// Sets the frame count of the first video stream header and of the main
// AVI header, as a program that never finished its header leaves them.
void patch_avi_video_length(const std::string& path, std::uint32_t length);

// Sets the start (first frame number) of the first video stream header.
void patch_avi_video_start(const std::string& path, std::uint32_t start);

// The bytes of the first "data" chunk of a WAVE file.
Bytes wave_data(const std::string& path);

// Runs ffmpeg with the arguments; returns its standard output (raw bytes).
Bytes ffmpeg_output(const std::vector<std::string>& args);

}  // namespace video_source_kit
