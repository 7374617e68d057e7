// Media Foundation's pictures: see media_foundation_pictures.h.
#include "input/media_foundation_pictures.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "input/media_foundation_reader.h"

namespace {

// Bytes of one row, and rows, of the repacked picture (NV12: the chroma rows follow the luma ones).
std::size_t row_bytes_of(const TPictureLayout& l) {
  return l.format == TPixelFormat::nv12 ? l.frame_width
                                        : std::size_t{l.format == TPixelFormat::yuy2 ? 2u : 4u} * l.frame_width;
}
std::size_t rows_of(const TPictureLayout& l) {
  return l.format == TPixelFormat::nv12 ? l.frame_height + (l.frame_height + 1) / 2 : l.frame_height;
}

std::uint8_t clamp_byte(int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

// Y'CbCr to blue, green, red as FFmpeg's conversion does it for the Linux
// reader, to the bit for 4:2:0 pictures: the BT.601 matrix (the pictures
// state none), limited range (luma 16-235) or full range for JPEG pictures,
// in the fixed point of its x86 path, which multiplies eight times the
// values by 16-bit coefficients and keeps the high half of each product.
// Each chroma sample serves the pixels it covers.
struct TYuvToRgb {
  int luma = 0, luma_offset = 0, red_v = 0, blue_u = 0, green_u = 0, green_v = 0;
  explicit TYuvToRgb(bool full_range) {
    if (full_range) {
      luma = 8192, red_v = 11485, blue_u = 14516, green_u = -2819, green_v = -5850;
    } else {
      luma = 9539, luma_offset = 128, red_v = 13075, blue_u = 16525, green_u = -3209, green_v = -6660;
    }
  }
  static int high_half(int a, int b) { return (a * b) >> 16; }
  void convert(int y, int u, int v, std::uint8_t* out, TPixelOrder order) const {
    const int l = high_half(8 * y - luma_offset, luma);
    const int u8 = 8 * (u - 128), v8 = 8 * (v - 128);
    store_pixel(out, clamp_byte(l + high_half(u8, blue_u)), clamp_byte(l + high_half(u8, green_u) + high_half(v8, green_v)),
                clamp_byte(l + high_half(v8, red_v)), order);
  }
};

}  // namespace

std::size_t picture_bytes(const TPictureLayout& l) { return row_bytes_of(l) * rows_of(l); }

void convert_picture(const TRawPicture& p, const TPictureLayout& l, std::uint8_t* first_row, std::ptrdiff_t stride,
                     TPixelOrder order) {
  if (l.format == TPixelFormat::yuy2) {
    const TYuvToRgb matrix(l.full_range);
    for (std::uint32_t y = 0; y < l.height; ++y) {
      const std::uint8_t* in = p.bytes.data() + std::size_t{l.crop_y + y} * row_bytes_of(l);
      std::uint8_t* out = first_row + static_cast<std::ptrdiff_t>(y) * stride;
      for (std::uint32_t x = 0; x < l.width; ++x) {
        const std::uint32_t column = l.crop_x + x;
        const std::uint8_t* pair = in + column / 2 * 4;
        matrix.convert(in[2 * column], pair[1], pair[3], out + 3 * x, order);
      }
    }
    return;
  }
  if (l.format == TPixelFormat::nv12) {
    const TYuvToRgb matrix(l.full_range);
    const std::uint8_t* chroma_plane = p.bytes.data() + std::size_t{l.frame_width} * l.frame_height;
    for (std::uint32_t y = 0; y < l.height; ++y) {
      const std::uint32_t row = l.crop_y + y;
      const std::uint8_t* luma = p.bytes.data() + std::size_t{row} * l.frame_width;
      const std::uint8_t* chroma = chroma_plane + std::size_t{row / 2} * l.frame_width;
      std::uint8_t* out = first_row + static_cast<std::ptrdiff_t>(y) * stride;
      for (std::uint32_t x = 0; x < l.width; ++x) {
        const std::uint32_t column = l.crop_x + x;
        const std::uint32_t pair = column / 2 * 2;
        matrix.convert(luma[column], chroma[pair], chroma[pair + 1], out + 3 * x, order);
      }
    }
    return;
  }
  for (std::uint32_t y = 0; y < l.height; ++y) {
    const std::uint8_t* in = p.bytes.data() + (std::size_t{l.crop_y + y} * l.frame_width + l.crop_x) * 4;
    std::uint8_t* out = first_row + static_cast<std::ptrdiff_t>(y) * stride;
    for (std::uint32_t x = 0; x < l.width; ++x) store_pixel(out + 3 * x, in[4 * x], in[4 * x + 1], in[4 * x + 2], order);
  }
}

bool repack_picture(IMFSample* sample, const TPictureLayout& l, TRawPicture& into) {
  TComPtr<IMFMediaBuffer> buffer;
  if (FAILED(sample->ConvertToContiguousBuffer(buffer.out()))) return false;
  const std::size_t row_bytes = row_bytes_of(l);
  const std::size_t rows = rows_of(l);
  into.bytes.resize(picture_bytes(l));
  // A two-dimensional buffer knows its own pitch (and where its top row is).
  TComPtr<IMF2DBuffer> planes;
  if (SUCCEEDED(buffer->QueryInterface(IID_IMF2DBuffer, reinterpret_cast<void**>(planes.out())))) {
    BYTE* top = nullptr;
    LONG pitch = 0;
    DWORD length = 0;
    if (SUCCEEDED(planes->Lock2D(&top, &pitch)) && SUCCEEDED(planes->GetContiguousLength(&length))) {
      const bool fits = static_cast<std::size_t>(std::abs(pitch)) >= row_bytes &&
                        static_cast<std::size_t>(length) >= rows * static_cast<std::size_t>(std::abs(pitch)) -
                                                                (static_cast<std::size_t>(std::abs(pitch)) - row_bytes);
      if (fits)
        for (std::size_t r = 0; r < rows; ++r)
          std::memcpy(into.bytes.data() + r * row_bytes, top + static_cast<std::ptrdiff_t>(r) * pitch, row_bytes);
      planes->Unlock2D();
      return fits;
    }
  }
  BYTE* data = nullptr;
  DWORD length = 0;
  if (FAILED(buffer->Lock(&data, nullptr, &length))) return false;
  // Only RGB pictures are stored bottom-up (a negative stride); of a YUV
  // picture the stride is its pitch whatever its sign.
  std::ptrdiff_t stride = l.default_stride != 0 ? l.default_stride : static_cast<std::ptrdiff_t>(row_bytes);
  if (l.format != TPixelFormat::rgb32) stride = std::abs(stride);
  const std::size_t pitch = static_cast<std::size_t>(std::abs(stride));
  const bool fits = pitch >= row_bytes && static_cast<std::size_t>(length) >= (rows - 1) * pitch + row_bytes;
  if (fits) {
    // Bottom-up: the top row is the last in memory.
    const BYTE* top = stride < 0 ? data + (rows - 1) * pitch : data;
    for (std::size_t r = 0; r < rows; ++r)
      std::memcpy(into.bytes.data() + r * row_bytes, top + static_cast<std::ptrdiff_t>(r) * stride, row_bytes);
  }
  buffer->Unlock();
  return fits;
}
