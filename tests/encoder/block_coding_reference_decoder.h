// A small decoder of the 8-bit MVE block codes quarvel writes, written from
// what a player draws for each code and independent of the encoder's
// candidates: every pixel is computed on its own, no packers are shared. The
// tests' one reference decoder: every test that plays a movie draws with it.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace block_coding_reference {

// The pictures a player holds while it decodes one frame: the one it draws
// into (holding the frame two back until a block overwrites it), the previous
// frame's picture, and the half-resolution source is not a player notion.
struct TPlayerPictures {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> drawing;   // being drawn; starts as the frame two back
  std::vector<std::uint8_t> previous;  // the previous frame
};

// Decodes one block's payload (the bytes after code and length) at block
// offset `offset` into pictures.drawing. Returns the number of payload bytes
// the code consumes; throws std::runtime_error on a payload too short or a
// code quarvel never writes.
inline int decode_block(std::uint8_t code, const std::uint8_t* payload, int available, int offset,
                        TPlayerPictures& pictures) {
  const int w = pictures.width;
  auto need = [&](int n) {
    if (available < n) throw std::runtime_error("payload of code " + std::to_string(code) + " too short");
  };
  auto set = [&](int x, int y, std::uint8_t v) { pictures.drawing.at(static_cast<std::size_t>(offset + y * w + x)) = v; };
  switch (code) {
    case 0x0:
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) set(x, y, pictures.previous.at(static_cast<std::size_t>(offset + y * w + x)));
      return 0;
    case 0x1:  // the picture being drawn already holds the block
      return 0;
    case 0x4: {
      need(1);
      const int dx = (payload[0] & 0x0F) - 8;
      const int dy = (payload[0] >> 4) - 8;
      const int source = offset + dy * w + dx;  // linear: crosses row ends
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) set(x, y, pictures.previous.at(static_cast<std::size_t>(source + y * w + x)));
      return 1;
    }
    case 0x7: {
      need(2);
      const std::uint8_t p[2] = {payload[0], payload[1]};
      if (p[0] <= p[1]) {
        need(10);
        for (int y = 0; y < 8; ++y)
          for (int x = 0; x < 8; ++x) set(x, y, p[(payload[2 + y] >> x) & 1]);
        return 10;
      }
      need(4);
      const unsigned flags = payload[2] | payload[3] << 8;
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
          const int k = (y / 2) * 4 + x / 2;
          set(x, y, p[(flags >> k) & 1]);
        }
      return 4;
    }
    case 0x8:
    case 0xA: {
      const int colours = code == 0x8 ? 2 : 4;
      const int group = colours + (code == 0x8 ? 2 : 4);
      need(4 * group);
      if (payload[0] > payload[1]) throw std::runtime_error("quadrant layout needs P0 <= P1 in the first group");
      // Groups: top-left, bottom-left, top-right, bottom-right.
      const int qx[4] = {0, 0, 4, 4};
      const int qy[4] = {0, 4, 0, 4};
      for (int g = 0; g < 4; ++g) {
        const std::uint8_t* q = payload + g * group;
        for (int i = 0; i < 16; ++i) {
          int value;
          if (code == 0x8)
            value = (q[2 + i / 8] >> (i % 8)) & 1;
          else
            value = (q[4 + i / 4] >> (2 * (i % 4))) & 3;
          set(qx[g] + i % 4, qy[g] + i / 4, q[value]);
        }
      }
      return 4 * group;
    }
    case 0x9: {
      need(4);
      const std::uint8_t* p = payload;
      if (p[0] > p[1]) throw std::runtime_error("code 0x9 with P0 > P1 is not written by quarvel");
      if (p[2] <= p[3]) {
        need(20);
        for (int i = 0; i < 64; ++i) set(i % 8, i / 8, p[(payload[4 + i / 4] >> (2 * (i % 4))) & 3]);
        return 20;
      }
      need(8);
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) set(x, y, p[(payload[4 + y / 2] >> (2 * (x / 2))) & 3]);
      return 8;
    }
    case 0xB:
      need(64);
      for (int i = 0; i < 64; ++i) set(i % 8, i / 8, payload[i]);
      return 64;
    case 0xC:
      need(16);
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) set(x, y, payload[(y / 2) * 4 + x / 2]);
      return 16;
    case 0xD:
      need(4);
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) set(x, y, payload[(y / 4) * 2 + x / 4]);
      return 4;
    case 0xE:
      need(1);
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) set(x, y, payload[0]);
      return 1;
    case 0xF:
      need(2);
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) set(x, y, payload[(x + y) & 1]);
      return 2;
    default:
      throw std::runtime_error("code " + std::to_string(code) + " is not written by quarvel");
  }
}

}  // namespace block_coding_reference
