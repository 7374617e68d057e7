// Capture state shared by every surface wrapper (one instance).
#pragma once

#include <cstdint>
#include <vector>

#include <directx.h>

#include "bitmap_files.h"

namespace morvix {

struct TSurfaceCapture {
  TFrameHeader frame_header;
  std::int32_t row_bytes = 640 * 2;
  std::int32_t pitch = 0;
  std::int64_t start_offset = 0;  // bottom row of the centred picture in the locked primary
  DDSURFACEDESC stored_surface_desc{};
  bool stored_desc_usable = false;  // the last Lock of the primary succeeded on the whole surface
  DDSURFACEDESC blt_surface_desc{};
  // One frame; grows when a larger frame comes, so that a capture never writes past its end.
  std::vector<std::uint8_t> frame_buffer;

  // Sets the header, row_bytes and sizes; false when the size cannot be captured
  // (not positive, or larger than a frame can be).
  bool set_geometry(std::int64_t width, std::int64_t height);
  bool geometry_usable() const;
  void allocate_frame_buffer(std::size_t bytes);
  void release_frame_buffer();
};

// Copies `rows` rows of `row_bytes` bytes, the bottom row first, moving `pitch`
// bytes towards the top of the surface for each next row.
void copy_rows_bottom_up(const std::uint8_t* bottom_row, std::int64_t pitch, std::int32_t row_bytes,
                         std::int32_t rows, std::uint8_t* out);

}  // namespace morvix
