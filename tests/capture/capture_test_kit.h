// Shared pieces of the capture tests: a library instance whose log goes to a
// temporary file, fake host cells, and small MVE heads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "capture_library.h"
#include "test_support.h"

namespace capture_test {

using Bytes = std::vector<std::uint8_t>;

std::string read_text(const std::string& path);

// What FFmpeg reports while decoding the whole file, less its remark on PCM
// without a channel mask (any plain wave format gets it): empty for a clean file.
std::string decode_faults(const std::string& path);

// The temporary files (".NAME.XXXXXX") beside `final_path` that a recording
// under that name is written into, in name order.
std::vector<std::string> recordings_in_progress(const std::string& final_path);
// The one such file, or "" when there is none or more than one.
std::string recording_in_progress(const std::string& final_path);

// Host cells that live in the test.
struct TFakeHost {
  char movie_name[4096] = {};
  std::int32_t sound_gate = 1;
  std::int32_t frame_flag = 0;
  std::int32_t frames_played = 0;
  std::int32_t frames_dropped = 0;
  morvix::THostCells cells();
};

// A capture library with its log open on `log_path`.
struct TLibraryRig {
  explicit TLibraryRig(const std::string& log_path);
  std::string log_text() const { return read_text(log_path); }
  std::string log_path;
  TFakeHost host;
  morvix::TCaptureLibrary library;
};

// The 26-byte MVE file header.
Bytes mve_file_header();
// An MVE head: header, a video_setup chunk (video_mode, surface_alloc,
// optional set_palette), then a video_frame chunk with set_delay(tick, 8) and
// a decoding map.
Bytes mve_head(std::uint32_t tick, bool with_palette, int cols = 40, int rows = 30);

// Bottom-up 16-bit frame rows as a decoder gives them top-down.
Bytes flip_rows(const Bytes& picture, int row_bytes);

}  // namespace capture_test
