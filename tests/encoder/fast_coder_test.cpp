// The old method's pictures and block decisions: TFrame, the census, the
// frame ring and fast_code_block's order of tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "coders/fast_coder.h"
#include "coders/frame_ring.h"
#include "colours/palette.h"

namespace {

constexpr int W = 32;
constexpr int H = 24;

// A coder of 32 x 24 frames fed with pictures already mapped to the palette;
// code() asks again for one block of the last frame coded.
struct CoderRig {
  std::unique_ptr<TPalette> palette = palette_create(max_palette_colours);
  TFastCoder coder;
  TCodedFrame last;

  explicit CoderRig(bool per_frame_palette = false) : coder(W, H, *palette, false, per_frame_palette) {}
  void push(const std::vector<std::uint8_t>& top_down) { last = coder.code_mapped_frame(top_down.data()); }
  std::pair<std::uint8_t, TBytes> code(int column, int row) {
    TBytes data;
    const std::uint8_t c = coder.fast_code_block(column, row, data);
    // The coded frame holds the same code and payload for the block.
    const std::size_t k = static_cast<std::size_t>(row * (W / 8) + column);
    EXPECT_EQ(last.codes.at(k), c);
    const std::uint32_t start = k == 0 ? 0 : last.payload_ends[k - 1];
    EXPECT_EQ(TBytes(last.payloads.begin() + start, last.payloads.begin() + last.payload_ends[k]), data);
    return {c, data};
  }
};

using Picture = std::vector<std::uint8_t>;

Picture filled(std::uint8_t v) { return Picture(W * H, v); }

// Writes an 8x8 block of a top-down picture from a function of (x, y).
template <typename F>
void put_block(Picture& p, int column, int row, F f) {
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) p[(row * 8 + y) * W + column * 8 + x] = static_cast<std::uint8_t>(f(x, y));
}

std::uint8_t noise(int x, int y) { return static_cast<std::uint8_t>((x * 37 + y * 91 + x * y * 13) & 0xFF); }

}  // namespace

TEST(FrameRing, LoadTakesTheTopRowFirst) {
  TFrame f(16, 8);
  std::vector<std::uint8_t> src(16 * 8, 1);
  std::memset(&src[0], 5, 16);          // first row in memory: the top row
  std::memset(&src[7 * 16], 7, 16);     // last row in memory: the bottom row
  f.load(src.data());
  for (int x = 0; x < 16; ++x) {
    EXPECT_EQ(*f.pixel_address(x, 0), 5);
    EXPECT_EQ(*f.pixel_address(x, 7), 7);
  }
}

TEST(FrameRing, SameBlockRefusesBlocksOutsideThePicture) {
  TFrame a(W, H), b(W, H);  // both all zero: every existing pixel matches
  EXPECT_TRUE(a.same_block(0, 0, b, W - 8, H - 8));
  EXPECT_FALSE(a.same_block(0, 0, b, W - 7, 0));
  EXPECT_FALSE(a.same_block(0, 0, b, 0, -1));
  EXPECT_FALSE(a.same_block(-1, 0, b, 0, 0));
  EXPECT_FALSE(a.same_block(0, H - 7, b, 0, 0));
  *b.pixel_address(W - 1, H - 1) = 1;
  EXPECT_FALSE(a.same_block(0, 0, b, W - 8, H - 8));
  EXPECT_TRUE(a.same_block_at(0, 0, b));
}

TEST(FrameRing, CensusSortsColoursAndMapsPixels) {
  TFrame f(8, 8);
  std::memset(f.pixels, 9, 64);
  f.pixels[1] = 3;
  f.pixels[3] = 200;
  const TBlockCensus c = f.colour_census(0, 0);
  ASSERT_EQ(c.count, 3);
  EXPECT_EQ(c.colours[0], 3);
  EXPECT_EQ(c.colours[1], 9);
  EXPECT_EQ(c.colours[2], 200);
  for (int i = 3; i < 64; ++i) EXPECT_EQ(c.colours[i], 0);
  for (int p = 0; p < 64; ++p) EXPECT_EQ(c.map[p], p == 1 ? 0 : p == 3 ? 2 : 1) << p;

  std::memset(f.pixels, 77, 64);
  f.take_census(0, 0);
  EXPECT_EQ(f.census.count, 1);
  EXPECT_EQ(f.census.colours[0], 77);
  for (int p = 0; p < 64; ++p) EXPECT_EQ(f.census.map[p], 0);
}

// The census as first described: distinct indices in order of first
// appearance, ordered by exchange, then each pixel's position among them.
TBlockCensus plain_census(const std::uint8_t* block64) {
  TBlockCensus c;
  bool seen[256] = {};
  for (int p = 0; p < 64; ++p)
    if (!seen[block64[p]]) {
      seen[block64[p]] = true;
      c.colours[c.count++] = block64[p];
    }
  for (int i = 0; i < c.count - 1; ++i)
    for (int j = c.count - 1; j > i; --j)
      if (c.colours[j] < c.colours[i]) std::swap(c.colours[i], c.colours[j]);
  for (int k = 0; k < c.count; ++k)
    for (int p = 0; p < 64; ++p)
      if (block64[p] == c.colours[k]) c.map[p] = static_cast<std::uint8_t>(k);
  return c;
}

TEST(FrameRing, CensusEqualsThePlainCensusBlockAfterBlock) {
  TFrame f(64, 64);
  std::uint32_t state = 99;
  for (int round = 0; round < 40; ++round) {
    // Blocks of 1 to 64 distinct colours drawn from ranges of varying width.
    for (int i = 0; i < 64 * 64; ++i) {
      state = state * 1664525u + 1013904223u;
      const int block = (i / 8 % 8) + 8 * (i / 512);
      const unsigned range = 1u + static_cast<unsigned>((block * 7 + round * 13) % 256);
      f.pixels[i] = static_cast<std::uint8_t>((state >> 16) % range + (round * 31) % 200);
    }
    for (int row = 0; row < 8; ++row)
      for (int column = 0; column < 8; ++column) {
        std::uint8_t block64[64];
        for (int y = 0; y < 8; ++y)
          for (int x = 0; x < 8; ++x) block64[8 * y + x] = *f.pixel_address(8 * column + x, 8 * row + y);
        const TBlockCensus want = plain_census(block64);
        f.take_census(column, row);
        const TBlockCensus& got = f.census;
        ASSERT_EQ(got.count, want.count) << round << " " << column << "," << row;
        EXPECT_EQ(0, std::memcmp(got.colours, want.colours, 64)) << round << " " << column << "," << row;
        EXPECT_EQ(0, std::memcmp(got.map, want.map, 64)) << round << " " << column << "," << row;
      }
  }
}

TEST(FrameRing, PushFrameMovesTheRingOn) {
  TFrameRing ring(8, 8);
  EXPECT_FALSE(ring.exists());
  ring.create_frame_ring();
  for (std::uint8_t v : {1, 2, 3}) {
    std::vector<std::uint8_t> p(64, v);
    ring.push_frame(p.data());
  }
  EXPECT_EQ(ring.tf_current->pixels[0], 3);
  EXPECT_EQ(ring.tf_previous->pixels[0], 2);
  EXPECT_EQ(ring.tf_two_back->pixels[0], 1);
  ring.free_frame_ring();
  EXPECT_FALSE(ring.exists());
  EXPECT_EQ(ring.tf_two_back, nullptr);
}

TEST(FastCoder, CopyCodesByFrameNumber) {
  CoderRig rig;
  Picture p = filled(0);
  put_block(p, 1, 1, noise);
  rig.push(p);
  EXPECT_EQ(rig.code(1, 1).first, 0xB);  // first frame: no copy or motion tests
  rig.push(p);
  EXPECT_EQ(rig.code(1, 1), (std::pair<std::uint8_t, TBytes>{0x0, {}}));
  rig.push(p);
  EXPECT_EQ(rig.code(1, 1), (std::pair<std::uint8_t, TBytes>{0x1, {}}));  // two back comes first
  // Equal to the previous frame only: code 0.
  Picture q = p;
  put_block(q, 1, 1, [](int x, int y) { return noise(y, x); });
  rig.push(q);
  rig.push(q);
  EXPECT_EQ(rig.code(1, 1).first, 0x0);
}

TEST(FastCoder, PerFramePaletteNeverCopies) {
  CoderRig rig(true);
  Picture p = filled(0);
  put_block(p, 1, 1, noise);
  for (int n = 0; n < 3; ++n) rig.push(p);
  EXPECT_EQ(rig.code(1, 1).first, 0xB);
  EXPECT_EQ(rig.code(0, 0), (std::pair<std::uint8_t, TBytes>{0xE, {0}}));
}

TEST(FastCoder, MotionFindsTheFirstExactMatch) {
  CoderRig rig;
  Picture prev = filled(0);
  // Block (2, 1) of the new frame equals the previous frame at (x - 3, y + 2).
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) prev[(8 + 2 + y) * W + 16 - 3 + x] = noise(x, y);
  Picture cur = filled(0);
  put_block(cur, 2, 1, noise);
  rig.push(prev);
  rig.push(cur);
  EXPECT_EQ(rig.code(2, 1), (std::pair<std::uint8_t, TBytes>{0x4, {0xA5}}));
}

TEST(FastCoder, MotionTakesTheFirstMatchOfTheScan) {
  // Block (2, 1): x = 16, y = 8. The previous frame holds it at dx = -8 and
  // dx = +7 of the same row, and its first row alone at dy = -8, dx = 0.
  Picture prev = filled(0);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      prev[(8 + y) * W + 8 + x] = noise(x, y);
      prev[(8 + y) * W + 23 + x] = noise(x, y);
    }
  for (int x = 0; x < 8; ++x) prev[0 * W + 16 + x] = noise(x, 0);
  Picture cur = filled(0);
  put_block(cur, 2, 1, noise);
  CoderRig rig;
  rig.push(prev);
  rig.push(cur);
  EXPECT_EQ(rig.code(2, 1), (std::pair<std::uint8_t, TBytes>{0x4, {0x80}}));
}

// The search must find exactly what the plain scan with same_block finds.
// Pictures of few colours in coarse patches make many partial matches.
TEST(FastCoder, MotionSearchEqualsThePlainScan) {
  constexpr int w = 96;
  constexpr int h = 64;
  std::uint32_t state = 12345;
  auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return state >> 16;
  };
  int found = 0;
  for (int trial = 0; trial < 30; ++trial) {
    TFrame prev(w, h), cur(w, h);
    std::uint8_t row_shade[h];
    for (auto& r : row_shade) r = static_cast<std::uint8_t>(next() % 3);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        std::uint8_t v = 0;
        switch (trial % 3) {
          case 0: v = static_cast<std::uint8_t>((x / 3 + y / 2 + next() % 2) % 3); break;  // coarse patches
          case 1: v = static_cast<std::uint8_t>(next() % 2); break;                        // fine noise
          default: v = static_cast<std::uint8_t>((x % 2 + row_shade[y]) % 3); break;       // stripes: several
        }                                                                                  // matches a row
        *prev.pixel_address(x, y) = v;
      }
    // The current picture: the previous one moved by a random amount, with
    // some pixels changed, so some blocks match and others nearly do.
    const int sx = static_cast<int>(next() % 15) - 7;
    const int sy = static_cast<int>(next() % 15) - 7;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int x2 = std::clamp(x + sx, 0, w - 1);
        const int y2 = std::clamp(y + sy, 0, h - 1);
        std::uint8_t v = *prev.pixel_address(x2, y2);
        if (next() % 97 == 0) v = static_cast<std::uint8_t>(v + 1);
        *cur.pixel_address(x, y) = v;
      }
    for (int by = 0; by < h / 8; ++by)
      for (int bx = 0; bx < w / 8; ++bx) {
        bool want = false;
        int want_dx = 0, want_dy = 0;
        for (int dy = -8; dy <= 7 && !want; ++dy)
          for (int dx = -8; dx <= 7 && !want; ++dx)
            if (cur.same_block(8 * bx, 8 * by, prev, 8 * bx + dx, 8 * by + dy)) {
              want = true;
              want_dx = dx;
              want_dy = dy;
            }
        int dx = 99, dy = 99;
        const bool got = cur.find_motion(8 * bx, 8 * by, prev, dx, dy);
        ASSERT_EQ(got, want) << "trial " << trial << " block " << bx << "," << by;
        if (want) {
          ++found;
          EXPECT_EQ(dx, want_dx) << "trial " << trial << " block " << bx << "," << by;
          EXPECT_EQ(dy, want_dy) << "trial " << trial << " block " << bx << "," << by;
        }
      }
  }
  EXPECT_GT(found, 100);  // the pictures do exercise the matches
}

TEST(FastCoder, MotionNeverWrapsAroundARow) {
  CoderRig rig;
  // Block (0, 1) matches the previous frame only at dx = -1, which in memory
  // would start on the last pixel of the row above.
  Picture prev = filled(0);
  Picture cur = filled(0);
  put_block(cur, 0, 1, noise);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const int linear = (8 + y) * W + x - 1;
      prev[linear] = noise(x, y);
    }
  rig.push(prev);
  rig.push(cur);
  EXPECT_EQ(rig.code(0, 1).first, 0xB);
}

TEST(FastCoder, OrderOfPatternCodes) {
  struct Case {
    const char* name;
    std::uint8_t (*pixel)(int x, int y);
    std::uint8_t code;
    TBytes payload;  // empty: checked separately
  };
  const Case cases[] = {
      {"solid", [](int, int) -> std::uint8_t { return 17; }, 0xE, {17}},
      {"halves 3 | 9 are quadrants", [](int x, int) -> std::uint8_t { return x < 4 ? 3 : 9; }, 0xD, {3, 9, 3, 9}},
      {"four quadrants",
       [](int x, int y) -> std::uint8_t { return static_cast<std::uint8_t>(1 + (y / 4) * 2 + x / 4); }, 0xD,
       {1, 2, 3, 4}},
      {"2x2 cells", [](int x, int y) -> std::uint8_t { return static_cast<std::uint8_t>(10 * (y / 2) + x / 2); },
       0xC, {0, 1, 2, 3, 10, 11, 12, 13, 20, 21, 22, 23, 30, 31, 32, 33}},
      {"checkerboard", [](int x, int y) -> std::uint8_t { return (x + y) % 2 ? 5 : 9; }, 0xF, {9, 5}},
      {"vertical stripes", [](int x, int) -> std::uint8_t { return x % 2 ? 4 : 8; }, 0x7,
       {4, 8, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}},
      {"three colours", [](int x, int y) -> std::uint8_t { return static_cast<std::uint8_t>(((x + 2 * y) % 3) * 20 + 20); },
       0x9, {}},
      {"seventeen colours", [](int x, int y) -> std::uint8_t { return static_cast<std::uint8_t>((x + 8 * y) % 17); },
       0xB, {}},
  };
  for (const auto& c : cases) {
    CoderRig rig;
    Picture p = filled(0);
    put_block(p, 1, 1, c.pixel);
    rig.push(p);
    const auto [code, data] = rig.code(1, 1);
    EXPECT_EQ(code, c.code) << c.name;
    if (!c.payload.empty()) {
      EXPECT_EQ(data, c.payload) << c.name;
    }
    if (code == 0x9) {
      ASSERT_EQ(data.size(), 20u);
      EXPECT_EQ((TBytes{data[0], data[1], data[2], data[3]}), (TBytes{20, 40, 60, 60})) << c.name;
      for (int i = 0; i < 64; ++i) {
        const int v = data[4 + i / 4] >> (2 * (i % 4)) & 3;
        EXPECT_EQ(data[v], c.pixel(i % 8, i / 8)) << c.name << " pixel " << i;
        EXPECT_LE(v, 2);
      }
    }
    if (code == 0xB) {
      ASSERT_EQ(data.size(), 64u);
      for (int i = 0; i < 64; ++i) EXPECT_EQ(data[i], c.pixel(i % 8, i / 8)) << c.name;
    }
  }
}

TEST(FastCoder, TwoAndFourColourPatterns) {
  CoderRig rig;
  Picture p = filled(0);
  // Two colours, 200 and 7, scattered so that no cell or quadrant is uniform.
  put_block(p, 0, 0, [](int x, int y) { return ((x * 3 + y * 5 + x * y) % 7) < 3 ? 200 : 7; });
  // Four colours scattered.
  put_block(p, 1, 0, [](int x, int y) { return 50 + 10 * ((x * 5 + y * 3 + x * y) % 4); });
  rig.push(p);
  const auto [c2, d2] = rig.code(0, 0);
  ASSERT_EQ(c2, 0x7);
  ASSERT_EQ(d2.size(), 10u);
  EXPECT_EQ(d2[0], 7);
  EXPECT_EQ(d2[1], 200);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      EXPECT_EQ(d2[(d2[2 + y] >> x) & 1], p[y * W + x]);
  const auto [c4, d4] = rig.code(1, 0);
  ASSERT_EQ(c4, 0x9);
  EXPECT_EQ((TBytes{d4[0], d4[1], d4[2], d4[3]}), (TBytes{50, 60, 70, 80}));
  for (int i = 0; i < 64; ++i) EXPECT_EQ(d4[d4[4 + i / 4] >> (2 * (i % 4)) & 3], p[(i / 8) * W + 8 + i % 8]);
}
