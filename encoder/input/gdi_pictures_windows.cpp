// GDI's pictures: see gdi_pictures.h.
#include "input/gdi_pictures.h"

#include <algorithm>
#include <utility>
#include <vector>

// Sizes a bitmap's colour table, finds out by trial whether the system's halftone stretch
// averages, and scales pictures by exact area averaging in whole numbers. The averaging first
// works out, for each side on its own, which source pixels a picture pixel covers and by how much.
// It then narrows each source row and adds it, weighted, to the sums of the picture row. The one
// division comes last, so rounding happens once. The trial's answer is kept for the run; nothing
// else is held between calls.
std::size_t colour_table_bytes(const BITMAPINFOHEADER& h) {
  std::size_t colours = h.biClrUsed;
  // A count of 0 stands for the full table of the depth: 8 bits give 256 entries, 1024 bytes.
  // Above 8 bits it stays 0, no table.
  if (colours == 0 && h.biBitCount <= 8) colours = std::size_t{1} << h.biBitCount;
  if (colours > 256) colours = 256;
  std::size_t bytes = colours * sizeof(RGBQUAD);
  if (h.biCompression == BI_BITFIELDS) bytes += 3 * sizeof(DWORD);
  return bytes;
}

// The lambda runs at the first call and its answer is kept. A device context, bitmap or stretch
// that fails leaves grey false, which sends callers the answer "does not average".
bool halftone_averages() {
  static const bool averages = [] {
    bool grey = false;
    HDC source_dc = CreateCompatibleDC(nullptr);
    HDC target_dc = CreateCompatibleDC(nullptr);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    info.bmiHeader.biWidth = info.bmiHeader.biHeight = 4;
    void* source_bits = nullptr;
    void* target_bits = nullptr;
    HBITMAP source = CreateDIBSection(source_dc, &info, DIB_RGB_COLORS, &source_bits, nullptr, 0);
    info.bmiHeader.biWidth = info.bmiHeader.biHeight = 2;
    HBITMAP target = CreateDIBSection(target_dc, &info, DIB_RGB_COLORS, &target_bits, nullptr, 0);
    if (source_dc != nullptr && target_dc != nullptr && source != nullptr && target != nullptr &&
        source_bits != nullptr && target_bits != nullptr) {
      auto* bits = static_cast<std::uint8_t*>(source_bits);
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 12; ++x) bits[y * dib_row_bytes(4, 24) + x] = ((x / 3 + y) % 2) != 0 ? 255 : 0;
      HGDIOBJ old_source = SelectObject(source_dc, source);
      HGDIOBJ old_target = SelectObject(target_dc, target);
      SetStretchBltMode(target_dc, HALFTONE);
      SetBrushOrgEx(target_dc, 0, 0, nullptr);
      if (StretchBlt(target_dc, 0, 0, 2, 2, source_dc, 0, 0, 4, 4, SRCCOPY)) {
        // GDI may hold drawing calls back in a batch; the flush completes them before the bitmap's
        // memory is read directly.
        GdiFlush();
        grey = true;
        const auto* out = static_cast<const std::uint8_t*>(target_bits);
        for (int y = 0; y < 2; ++y) {
          for (int x = 0; x < 6; ++x) {
            const int value = out[y * dib_row_bytes(2, 24) + x];
            // Equal parts of black and white average to about 128, while dropped pixels leave 0 or
            // 255. One byte outside the band makes the answer false.
            grey = grey && value >= 64 && value <= 192;
          }
        }
      }
      // The old bitmaps go back first, as GDI does not delete a bitmap still selected into a
      // device context.
      SelectObject(source_dc, old_source);
      SelectObject(target_dc, old_target);
    }
    if (source != nullptr) DeleteObject(source);
    if (target != nullptr) DeleteObject(target);
    if (source_dc != nullptr) DeleteDC(source_dc);
    if (target_dc != nullptr) DeleteDC(target_dc);
    return grey;
  }();
  return averages;
}

namespace {


// The source pixels one picture pixel covers along one side, each with the
// length of its overlap. Lengths are counted in units of 1/to of a source
// pixel, so that every overlap is a whole number and each picture pixel's
// weights add up to `from`.
struct TCoverage {
  std::vector<int> first;                 // of each picture pixel: its first entry below
  std::vector<std::pair<int, int>> parts;  // (source pixel, overlap)
};

// From 3 to 2, picture pixel 0 gets (0, 2), (1, 1) and pixel 1 gets (1, 1), (2, 2): each adds up
// to 3, and the shared source pixel is split.
TCoverage area_coverage(int from, int to) {
  TCoverage c;
  c.first.reserve(static_cast<std::size_t>(to) + 1);
  for (int x = 0; x < to; ++x) {
    c.first.push_back(static_cast<int>(c.parts.size()));
    // Picture pixel x spans [x * from, (x + 1) * from); source pixel i spans [i * to, (i + 1) * to).
    const std::int64_t begin = std::int64_t{x} * from, end = begin + from;
    for (std::int64_t i = begin / to; i * to < end && i < from; ++i) {
      const std::int64_t overlap = std::min(end, (i + 1) * to) - std::max(begin, i * to);
      if (overlap > 0) c.parts.emplace_back(static_cast<int>(i), static_cast<int>(overlap));
    }
  }
  // One closing entry, so that first[x + 1] ends the last pixel's parts too.
  c.first.push_back(static_cast<int>(c.parts.size()));
  return c;
}

}  // namespace

void average_areas(const std::uint8_t* source, int from_w, int from_h, std::uint8_t* first_row, std::ptrdiff_t stride,
                   int to_w, int to_h, TPixelOrder order) {
  const TCoverage across = area_coverage(from_w, to_w);
  const TCoverage down = area_coverage(from_h, to_h);
  const std::ptrdiff_t source_row = dib_row_bytes(from_w, 24);
  // The weights across add up to from_w and those down to from_h, so this divides every sum. It
  // must not be zero.
  const std::uint64_t total = std::uint64_t(from_w) * std::uint64_t(from_h);
  std::vector<std::uint64_t> narrowed(static_cast<std::size_t>(to_w) * 3);  // one source row, narrowed
  std::vector<std::uint64_t> sums(static_cast<std::size_t>(to_w) * 3);
  for (int y = 0; y < to_h; ++y) {
    std::fill(sums.begin(), sums.end(), 0);
    for (int k = down.first[y]; k < down.first[y + 1]; ++k) {
      const auto [row, weight] = down.parts[static_cast<std::size_t>(k)];
      // Row `row` from the top is row from_h - 1 - row in memory.
      const std::uint8_t* line = source + (from_h - 1 - row) * source_row;
      for (int x = 0; x < to_w; ++x) {
        std::uint64_t b = 0, g = 0, r = 0;
        for (int j = across.first[x]; j < across.first[x + 1]; ++j) {
          const auto [column, part] = across.parts[static_cast<std::size_t>(j)];
          b += std::uint64_t(line[3 * column]) * part;
          g += std::uint64_t(line[3 * column + 1]) * part;
          r += std::uint64_t(line[3 * column + 2]) * part;
        }
        narrowed[3 * x] = b;
        narrowed[3 * x + 1] = g;
        narrowed[3 * x + 2] = r;
      }
      for (std::size_t i = 0; i < sums.size(); ++i) sums[i] += narrowed[i] * static_cast<std::uint64_t>(weight);
    }
    std::uint8_t* out = first_row + y * stride;
    // Half the divisor is added to round to nearest: a 4x4 checkerboard halved sums to 2040, and
    // (2040 + 8) / 16 gives 128.
    const auto mean = [&](std::size_t i) { return static_cast<std::uint8_t>((sums[i] + total / 2) / total); };
    for (std::size_t i = 0; i < sums.size(); i += 3) store_pixel(out + i, mean(i), mean(i + 1), mean(i + 2), order);
  }
}
