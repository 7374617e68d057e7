#include "coders/fast_coder.h"

#include "blocks/block_coding.h"  // the payload packers the default method uses too
#include "colours/colour_reduction.h"
#include "colours/pixel_mapping.h"

#include <algorithm>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

inline std::uint32_t load32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

inline std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// Four copies of one index, for comparing a 4-pixel run in one step.
inline std::uint32_t repeat4(std::uint8_t v) { return 0x01010101u * v; }

}  // namespace

void TFrame::raw_payload(std::int32_t column, std::int32_t row, TBytes& payload) const {
  const std::uint8_t* src = block_address(column, row);
  for (int r = 0; r < 8; ++r, src += width) payload.insert(payload.end(), src, src + 8);
}

namespace {

// Candidate filters of the motion search. Bit k of a mask stands for the
// displacement dx = k - 8 of one row of candidates: it is set when pixel
// (i, j) of the block equals the pixel at the same place of the displaced
// block. Pixels spread over the block (corners first) rule out most
// candidates of smooth pictures, where whole rows often agree.
struct TProbe {
  int i;
  int j;
};
constexpr int probe_count = 8;
constexpr int first_probe_count = 2;  // checked before the others
constexpr TProbe probes[probe_count] = {{0, 0}, {7, 7}, {7, 0}, {0, 7}, {4, 3}, {3, 4}, {2, 6}, {6, 2}};

// The probes of one block, prepared once for all sixteen rows of candidates.
class TMotionFilter {
 public:
  TMotionFilter(const std::uint8_t* block, std::int32_t stride) {
    for (int k = 0; k < probe_count; ++k) {
      offset_[k] = probes[k].j * stride + probes[k].i;
#ifdef __SSE2__
      want_[k] = _mm_set1_epi8(static_cast<char>(block[offset_[k]]));
#else
      want_[k] = block[offset_[k]];
#endif
    }
  }

  // corner: the pixel of the other picture at (x - 8, y2), where the
  // displaced block of dx = -8 starts; the 16 bytes read for each probe lie
  // inside the picture when the block is at least 8 pixels from either edge.
  std::uint32_t candidates(const std::uint8_t* corner) const {
    std::uint32_t mask = 0xFFFF;
    for (int k = 0; k < first_probe_count; ++k) mask &= probe(corner, k);
    if (mask == 0) return 0;
    for (int k = first_probe_count; k < probe_count; ++k) mask &= probe(corner, k);
    return mask;
  }

 private:
#ifdef __SSE2__
  std::uint32_t probe(const std::uint8_t* corner, int k) const {
    const __m128i at = _mm_loadu_si128(reinterpret_cast<const __m128i*>(corner + offset_[k]));
    return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(at, want_[k])));
  }
  __m128i want_[probe_count];
#else
  std::uint32_t probe(const std::uint8_t* corner, int k) const {
    std::uint32_t mask = 0;
    for (int d = 0; d < 16; ++d)
      if (corner[offset_[k] + d] == want_[k]) mask |= 1u << d;
    return mask;
  }
  std::uint8_t want_[probe_count];
#endif
  std::int32_t offset_[probe_count];
};

// All 8 rows of two blocks in pictures of the same stride.
inline bool rows_equal(const std::uint8_t* a, const std::uint8_t* b, std::int32_t stride) {
  for (int r = 0; r < 8; ++r)
    if (load64(a + r * stride) != load64(b + r * stride)) return false;
  return true;
}

}  // namespace

// Scans dy from -8 to 7 and within it dx from -8 to 7; the first exact match
// wins. same_block refuses source blocks that leave the picture, so no
// displacement ever wraps onto a neighbouring row.
bool TFrame::find_motion(std::int32_t x, std::int32_t y, const TFrame& other, std::int32_t& dx,
                         std::int32_t& dy) const {
  const std::int32_t w = width;
  const std::int32_t h = height;
  if (x < 0 || y < 0 || x > w - 8 || y > h - 8) return false;  // no block of this picture
  const std::uint8_t* block = pixels + y * w + x;
  const std::int32_t first_dy = std::max(-8, -y);
  const std::int32_t last_dy = std::min(7, h - 8 - y);
  if (x >= 8 && x + 16 <= w) {
    // Away from the left and right edges the sixteen candidates of a row are
    // filtered at once; their bits come out in ascending dx, so the first set
    // bit that survives the full comparison is the first match of the scan.
    // Every candidate lies inside the picture, as same_block requires.
    const TMotionFilter filter(block, w);
    for (std::int32_t my = first_dy; my <= last_dy; ++my) {
      const std::uint8_t* row = other.pixels + (y + my) * w + x;
      std::uint32_t candidates = filter.candidates(row - 8);
      while (candidates) {
        const std::int32_t mx = __builtin_ctz(candidates) - 8;
        candidates &= candidates - 1;
        if (rows_equal(block, row + mx, w)) {
          dx = mx;
          dy = my;
          return true;
        }
      }
    }
    return false;
  }
  const std::uint64_t first_row = load64(block);
  for (std::int32_t my = first_dy; my <= last_dy; ++my) {
    for (std::int32_t mx = -8; mx <= 7; ++mx) {
      const std::int32_t x2 = x + mx;
      if (x2 < 0 || x2 > w - 8) continue;
      if (load64(other.pixels + (y + my) * w + x2) != first_row) continue;
      if (same_block(x, y, other, x2, y + my)) {
        dx = mx;
        dy = my;
        return true;
      }
    }
  }
  return false;
}

bool TFrame::solid_colour(std::uint8_t& colour) const {
  if (census.count != 1) return false;
  colour = census.colours[0];
  return true;
}

bool TFrame::quad_colours(std::int32_t column, std::int32_t row, TBytes& payload) const {
  if (census.count > 4) return false;
  const std::uint8_t* src = block_address(column, row);
  const std::uint8_t a = src[0];
  const std::uint8_t b = src[4];
  const std::uint8_t c = src[4 * width];
  const std::uint8_t d = src[4 * width + 4];
  for (int r = 0; r < 8; ++r, src += width) {
    const std::uint8_t left = r < 4 ? a : c;
    const std::uint8_t right = r < 4 ? b : d;
    if (load32(src) != repeat4(left) || load32(src + 4) != repeat4(right)) return false;
  }
  payload.insert(payload.end(), {a, b, c, d});
  return true;
}

bool TFrame::half_res_samples(std::int32_t column, std::int32_t row, TBytes& payload) const {
  if (census.count > 16) return false;
  const std::uint8_t* src = block_address(column, row);
  std::uint8_t samples[16];
  for (int r = 0; r < 4; ++r) {
    const std::uint8_t* top = src + 2 * r * width;
    const std::uint8_t* bottom = top + width;
    for (int c = 0; c < 4; ++c) {
      const std::uint8_t s = top[2 * c];
      if (top[2 * c + 1] != s || bottom[2 * c] != s || bottom[2 * c + 1] != s) return false;
      samples[4 * r + c] = s;
    }
  }
  payload.insert(payload.end(), samples, samples + 16);
  return true;
}

bool TFrame::checker_colours(std::int32_t column, std::int32_t row, TBytes& payload) const {
  if (census.count > 2) return false;
  const std::uint8_t* src = block_address(column, row);
  const std::uint8_t a = src[0];
  const std::uint8_t b = src[1];
  const std::uint32_t even = static_cast<std::uint32_t>(a | b << 8) * 0x00010001u;
  const std::uint32_t odd = static_cast<std::uint32_t>(b | a << 8) * 0x00010001u;
  for (int r = 0; r < 8; ++r, src += width) {
    const std::uint32_t want = (r & 1) ? odd : even;
    if (load32(src) != want || load32(src + 4) != want) return false;
  }
  payload.push_back(a);
  payload.push_back(b);
  return true;
}

bool TFrame::four_colour_payload(TBytes& payload) const {
  if (census.count != 3 && census.count != 4) return false;
  const std::uint8_t* c = census.colours;
  payload.insert(payload.end(), {c[0], c[1], c[2], census.count == 3 ? c[2] : c[3]});
  pack_bits2(census.map, 64, payload);
  return true;
}

bool TFrame::two_colour_payload(TBytes& payload) const {
  if (census.count != 2) return false;
  payload.push_back(census.colours[0]);
  payload.push_back(census.colours[1]);
  pack_bits1(census.map, 64, payload);
  return true;
}

// With a palette per frame the earlier pictures' indices mean other colours,
// so nothing is copied from them.
TFastCoder::TFastCoder(std::int32_t width, std::int32_t height, TPalette& palette, bool dither,
                       bool per_frame_palette)
    : ring_(width, height),
      palette_(palette),
      mapper_(palette),
      dither_(dither),
      per_frame_palette_(per_frame_palette),
      copies_(!per_frame_palette),
      index_frame_(static_cast<std::size_t>(width) * height) {
  ring_.create_frame_ring();
}

// The old method's dither runs from the bottom row up, as it always has, so
// that its movies stay what they were.
TCodedFrame TFastCoder::code_frame(const TFrameToCode& current, const TFrameToCode* /*next*/,
                                   std::int32_t /*chunk_audio_bytes*/) {
  const std::uint8_t* rgb_frame = current.rgb;
  const std::int32_t w = ring_.tf_current->width;
  const std::int32_t h = ring_.tf_current->height;
  if (per_frame_palette_) {
    palette_clear_histogram(palette_histogram(palette_));
    palette_add_rgb(palette_, rgb_frame, w, h);
    palette_compute(palette_);
    mapper_.forget();
  }
  if (dither_)
    palette_map_dither(mapper_, rgb_frame, index_frame_.data(), w, h, TDitherScan::bottom_row_first);
  else
    palette_map(mapper_, rgb_frame, index_frame_.data(), w, h);
  return code_mapped_frame(index_frame_.data());
}

TCodedFrame TFastCoder::code_mapped_frame(const std::uint8_t* index_frame) {
  ring_.push_frame(index_frame);
  ++frames_coded_;
  const TFrame& frame = *ring_.tf_current;
  const std::int32_t columns = frame.width / 8;
  const std::int32_t rows = frame.height / 8;
  TCodedFrame coded;
  coded.codes.reserve(static_cast<std::size_t>(columns) * rows);
  coded.payload_ends.reserve(static_cast<std::size_t>(columns) * rows);
  for (std::int32_t row = 0; row < rows; ++row)
    for (std::int32_t column = 0; column < columns; ++column)
      coded.add_block(fast_code_block(column, row, coded.payloads));
  return coded;
}

std::uint8_t TFastCoder::fast_code_block(std::int32_t column, std::int32_t row, TBytes& data) {
  TFrame& frame = *ring_.tf_current;
  const std::int32_t n = frames_coded_;
  // The copy and motion tests do not read the census, so it is taken only
  // once they have failed: the codes are the same, and unchanged blocks skip
  // the work.
  if (copies_ && n > 2 && frame.same_block_at(column, row, *ring_.tf_two_back)) return 0x1;
  if (copies_ && n > 1 && frame.same_block_at(column, row, *ring_.tf_previous)) return 0x0;
  std::int32_t dx = 0;
  std::int32_t dy = 0;
  if (copies_ && n > 1 && frame.find_motion(8 * column, 8 * row, *ring_.tf_previous, dx, dy)) {
    data.push_back(static_cast<std::uint8_t>((dx + 8) + 16 * (dy + 8)));
    return 0x4;
  }
  frame.take_census(column, row);
  std::uint8_t colour = 0;
  if (frame.solid_colour(colour)) {
    data.push_back(colour);
    return 0xE;
  }
  if (frame.quad_colours(column, row, data)) return 0xD;
  if (frame.half_res_samples(column, row, data)) return 0xC;
  if (frame.checker_colours(column, row, data)) return 0xF;
  if (frame.four_colour_payload(data)) return 0x9;
  if (frame.two_colour_payload(data)) return 0x7;
  frame.raw_payload(column, row, data);
  return 0xB;
}
