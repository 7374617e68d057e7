// Random 16-bit movies of all sixteen block codes (15-bit colours, each
// layout chosen by a colour's top bit, the displacement bytes of 0x2, 0x3 and
// 0x4 in their own stream), every displacement inside the picture, and codes
// that copy from the picture being drawn (0x1, 0x2, 0x3, 0x6, 0xF) from the
// third frame on: the movies tovel and FFmpeg must show alike, and the seeds
// of the mutation tests of the 16-bit decoder.
#pragma once

#include <random>
#include <vector>

#include "player_test_util.h"

namespace playertest {

constexpr int cols16 = 40;  // 320 pixels: FFmpeg keeps the rows unpadded
constexpr int rows16 = 3;

struct TRandomBlocks {
  std::mt19937 rng;
  explicit TRandomBlocks(unsigned seed) : rng(seed) {}
  int random(int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); }
  void colour(Bytes& out, int flag) {  // flag: 0 clear, 1 set, -1 either
    unsigned v = rng() & 0xFFFF;
    if (flag == 0) v &= 0x7FFF;
    if (flag == 1) v |= 0x8000;
    mvetest::put16(out, v);
  }
  void bytes(Bytes& out, int n) {
    for (int i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(rng()));
  }
  // One block's code and payload (main stream and displacement stream).
  int block(int frame, int bx, Bytes& main, Bytes& motion) {
    for (;;) {
      const int code = random(16);
      if (frame < 3 && (code <= 0x3 || code == 0x6 || code == 0xF)) continue;
      if (frame < 2 && (code == 0x4 || code == 0x5)) continue;
      switch (code) {
        case 0x2:  // 8 pixels right: not drawn yet in this frame
          if (bx == cols16 - 1) continue;
          motion.push_back(0);
          return code;
        case 0x3:  // 8 pixels left: drawn already
          if (bx == 0) continue;
          motion.push_back(0);
          return code;
        case 0x4: {
          const int dx = random(3) - 1;
          if (bx + dx < 0 || bx * 8 + dx + 8 > cols16 * 8) continue;
          motion.push_back(static_cast<std::uint8_t>((dx + 8) + 16 * 8));
          return code;
        }
        case 0x5:
        case 0x6: {
          const int dx = random(3) - 1;
          if (bx * 8 + dx < 0 || bx * 8 + dx + 8 > cols16 * 8) continue;
          main.push_back(static_cast<std::uint8_t>(dx));
          main.push_back(0);
          return code;
        }
        case 0x7: {
          const bool cells = random(2);
          colour(main, cells);
          colour(main, -1);
          bytes(main, cells ? 2 : 8);
          return code;
        }
        case 0x8:
          if (random(2)) {
            colour(main, 0);
            colour(main, -1);
            bytes(main, 2);
            for (int q = 1; q < 4; ++q) {
              colour(main, -1);
              colour(main, -1);
              bytes(main, 2);
            }
          } else {
            colour(main, 1);
            colour(main, -1);
            bytes(main, 4);
            colour(main, -1);
            colour(main, -1);
            bytes(main, 4);
          }
          return code;
        case 0x9: {
          const int f0 = random(2), f2 = random(2);
          colour(main, f0);
          colour(main, -1);
          colour(main, f2);
          colour(main, -1);
          bytes(main, !f0 ? (!f2 ? 16 : 4) : 8);
          return code;
        }
        case 0xA:
          if (random(2)) {
            for (int q = 0; q < 4; ++q) {
              for (int i = 0; i < 4; ++i) colour(main, q == 0 && i == 0 ? 0 : -1);
              bytes(main, 4);
            }
          } else {
            colour(main, 1);
            for (int i = 0; i < 3; ++i) colour(main, -1);
            bytes(main, 8);
            for (int i = 0; i < 4; ++i) colour(main, -1);
            bytes(main, 8);
          }
          return code;
        case 0xB:
          bytes(main, 128);
          return code;
        case 0xC:
          bytes(main, 32);
          return code;
        case 0xD:
          bytes(main, 8);
          return code;
        case 0xE:
          bytes(main, 2);
          return code;
        default:  // 0x0, 0x1, 0xF: no data
          return code;
      }
    }
  }
};

inline mvetest::TMovie random_movie16(unsigned seed, int frames, std::vector<int>& used) {
  TRandomBlocks r(seed);
  mvetest::TMovie m;
  m.chunk(2, {mvetest::op_video_mode(), mvetest::op_surface_alloc(cols16, rows16, 1)});
  for (int frame = 1; frame <= frames; ++frame) {
    mvetest::TFrameBlocks blocks;
    Bytes motion;
    for (int by = 0; by < rows16; ++by)
      for (int bx = 0; bx < cols16; ++bx) {
        Bytes main;
        const int code = r.block(frame, bx, main, motion);
        ++used[static_cast<std::size_t>(code)];
        blocks.add(code, main);
      }
    Bytes data;
    // Room for all of it at once (GCC 12 at -O3 also takes the growing copy of
    // the two-byte start for an overrun otherwise).
    data.reserve(2 + blocks.data.size() + motion.size());
    mvetest::put16(data, static_cast<unsigned>(2 + blocks.data.size()));
    data.insert(data.end(), blocks.data.begin(), blocks.data.end());
    data.insert(data.end(), motion.begin(), motion.end());
    std::vector<mvetest::TOp> ops;
    if (frame == 1) ops.push_back(mvetest::op_set_delay(8333, 8));
    ops.push_back(mvetest::op_decoding_map(blocks.map()));
    ops.push_back(mvetest::op_video_data(frame, cols16, rows16, 1, data));
    ops.push_back(mvetest::op_show_frame(0));
    m.chunk(3, ops);
  }
  m.closing();
  return m;
}

}  // namespace playertest
