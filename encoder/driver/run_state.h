// Values that one module of quarvel publishes and others read during a run.
// Each record is owned by the module named in its comment and handed by the
// driver to the modules that need it.
#pragma once

#include <cstdint>

// Published by the video source once the input is open.
struct TMovieInfo {
  std::int32_t first_frame = 0;
  std::int32_t frame_count = 0;
  std::int32_t movie_width = 0;
  std::int32_t movie_height = 0;
  std::int32_t padded_width = 0;   // W: a multiple of 16
  std::int32_t padded_height = 0;  // H: a multiple of 8
  double frames_per_second = 0.0;
  std::int32_t fps_rounded = 0;
};

// Published by the sound source when a sound track is open.
struct TSoundFormat {
  bool has_sound = false;
  std::int32_t sample_rate = 0;
  std::int32_t channels = 0;
  std::int32_t bytes_per_sample = 0;  // 1 or 2
  std::int32_t sound_group_bytes = 0;
  std::int32_t chunk_sound_bytes = 0;
  std::int32_t group_first_bytes = 0;
};

// The largest PCM of one chunk whose sound opcodes still fit their 16-bit
// length fields: the PCM byte count itself, and for 8-bit sound, stored as it
// is, the samples after the 6-byte head of audio_samples.
constexpr std::int32_t max_chunk_pcm_bytes(std::int32_t bytes_per_sample) {
  return bytes_per_sample == 1 ? 65535 - 6 : 65535;
}

// The sound source as the audio coder sees it.
class TSoundReader {
 public:
  virtual ~TSoundReader() = default;
  // Fills buffer with exactly byte_count bytes of PCM and returns byte_count,
  // or returns 0 when the track had already ended before this call.
  virtual std::int32_t read_sound(std::uint8_t* buffer, std::int32_t byte_count) = 0;
};

// Kept by the frame chunks; read by the rate control and the statistics.
struct TFrameCounters {
  std::int32_t frame_number = 0;
  bool first_frame_pending = true;
  std::int32_t video_bytes = 0;
  std::int32_t frames_split = 0;
};

// The current palette in the 6-bit form that set_palette carries; kept by the
// driver, read by the frame chunks.
struct TPalette6 {
  std::uint8_t red[256] = {};
  std::uint8_t green[256] = {};
  std::uint8_t blue[256] = {};
  std::int32_t palette_colours = 0;
};

// Decisions taken during the run, written once by the driver where they are
// taken and read from then on; the settings stay as the command line gave them.
struct TRunDecisions {
  // Once the frame range is fixed: -loc, which only the old method can keep
  // (the default method's views and error measures assume one palette).
  bool per_frame_palette = false;
  // Once the input is open: the sound is read through the generic source.
  bool sound_through_stream_audio = false;
};
