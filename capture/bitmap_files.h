// The frame header shared by the bitmap files and the AVI video format, and the
// numbered bitmap files of bitmap mode.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "recording_file.h"

namespace morvix {

constexpr std::int32_t kBitmapHeaderSize = 54;
constexpr std::int32_t kInfoHeaderSize = 40;

// The geometry of the frames being captured, written as the 54-byte header of
// every bitmap file; its last 40 bytes are the AVI video format.
struct TFrameHeader {
  std::int32_t width = 640;
  std::int32_t height = 480;
  std::int32_t image_size = 640 * 2 * 480;
  std::int32_t file_size = 640 * 2 * 480 + kBitmapHeaderSize;

  std::array<std::uint8_t, kBitmapHeaderSize> bytes() const;
  std::array<std::uint8_t, kInfoHeaderSize> info_header() const;
};

// "0001", "012C", "10000" (hexadecimal, at least 4 digits) or "000001" (decimal, at least 6).
std::string frame_number_text(std::int32_t frame_counter, bool hex_frame_numbers);

// The bitmap file of a frame under `folder` (which ends with a folder separator), creating the
// subfolder (the number without its last two digits) when asked to. Paths have
// no length limit, so two frames never share a file.
std::string bitmap_file_path(const std::string& folder, const std::string& number_text,
                             bool subfolders);

}  // namespace morvix
