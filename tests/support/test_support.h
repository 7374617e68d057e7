// Helpers for tests that make movies with ffmpeg, run our programs and read
// results back with FFmpeg's own decoders.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "little_endian.h"

namespace test_support {

using Bytes = std::vector<std::uint8_t>;

struct CommandResult {
  int exit_status = -1;  // the process's exit status; 128 + signal when killed
  std::string out;       // standard output
  std::string err;       // standard error
};

// A fresh, empty directory for one test, removed when the object dies.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Runs argv (no shell) in working directory cwd (empty: the current one),
// feeding stdin_text to its standard input.
CommandResult run(const std::vector<std::string>& argv, const std::string& cwd = "",
                  const std::string& stdin_text = "");

// Runs `ffmpeg -y -v error <args...> <output>`; returns true on success.
// Example: make_movie(p, {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=15:duration=1",
//                         "-c:v", "rawvideo", "-pix_fmt", "bgr24"})
bool make_movie(const std::string& output, const std::vector<std::string>& args);

struct VideoInfo {
  int width = 0;
  int height = 0;
  int frames = 0;        // frames ffmpeg decodes
  double fps = 0.0;      // the stream's average frame rate
  std::string codec;     // codec name as ffprobe reports it
};
// Probes the first video stream with ffprobe; frames are counted by decoding.
VideoInfo probe_video(const std::string& path);

// Decodes every frame of the first video stream to packed pictures of the given
// FFmpeg pixel format (default rgb24: width*height*3 bytes a frame, top row first).
// The frames keep their stored size; extra_args go before the output options
// (for example {"-vf", "scale=..."}). On failure returns no frames and sets *error.
std::vector<Bytes> decode_frames(const std::string& path, const std::string& pix_fmt = "rgb24",
                                 std::string* error = nullptr);

// PSNR over every component of the rgb24 frames both lists have: each source
// frame (width x height) against the area of the decoded frame (decoded_width
// x decoded_height) it is centred in. 0 when a frame is too small for that.
double centred_psnr(const std::vector<Bytes>& decoded, int decoded_width, int decoded_height,
                    const std::vector<Bytes>& source, int width, int height);

// Decodes the first audio stream to interleaved signed 16-bit little-endian PCM
// at its own rate and channel count.
Bytes decode_audio_s16(const std::string& path, std::string* error = nullptr);

// Everything ffmpeg prints at level warning or above while decoding the whole
// file to nothing; empty for a clean file.
std::string decode_warnings(const std::string& path);

Bytes read_file(const std::string& path);
void write_file(const std::string& path, const Bytes& bytes);
bool file_exists(const std::string& path);
// The names in a folder (hidden ones too), sorted.
std::vector<std::string> folder_entries(const std::string& folder);

// Directory with the shared real clips, or empty when it is missing.
std::string shared_media_dir();

// Little-endian readers for checking file layouts.
inline std::uint16_t le16(const std::uint8_t* p) { return little_endian::read16(p); }
inline std::uint32_t le32(const std::uint8_t* p) { return little_endian::read32(p); }

}  // namespace test_support
