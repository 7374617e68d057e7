#include "mve/block_colours.h"

#include <string>

namespace {

struct TColourRun {
  std::size_t start;
  std::size_t count;
};

// Where a block's colours lie: up to four runs, and the payload length of the
// form. Forms as the decoder tells them apart: code 0x7 by P0 <= P1 (8 bytes
// of pixel bits, else 2 of cell bits); 0x8 by P0 <= P1 (four quadrants of two
// colours and two bytes each, else two halves of two colours and four bytes);
// 0x9 by P0 <= P1 and P2 <= P3 (16, 4, 8 or 8 bytes of two-bit codes); 0xA by
// P0 <= P1 (four quadrants of four colours and four bytes, else two halves of
// four colours and eight bytes).
struct TColourLayout {
  std::size_t length = 0;
  TColourRun runs[4] = {};
  int run_count = 0;
};

TColourLayout layout_of(std::uint8_t code, const std::uint8_t* p, std::size_t length) {
  auto needs = [&](std::size_t bytes) {
    if (length < bytes)
      throw std::invalid_argument("offset_block_colours: " + std::to_string(length) + " bytes for block code " +
                                  std::to_string(code));
  };
  TColourLayout l;
  auto runs = [&](std::initializer_list<TColourRun> list) {
    for (const TColourRun& r : list) l.runs[l.run_count++] = r;
  };
  switch (code) {
    case 0x0:
    case 0x1:
    case 0x6:
      l.length = 0;
      break;
    case 0x2:
    case 0x3:
    case 0x4:
      l.length = 1;
      break;
    case 0x5:
      l.length = 2;
      break;
    case 0x7:
      needs(2);
      l.length = p[0] <= p[1] ? 10 : 4;
      runs({{0, 2}});
      break;
    case 0x8:
      needs(2);
      if (p[0] <= p[1]) {
        l.length = 16;
        runs({{0, 2}, {4, 2}, {8, 2}, {12, 2}});
      } else {
        l.length = 12;
        runs({{0, 2}, {6, 2}});
      }
      break;
    case 0x9:
      needs(4);
      l.length = 4 + (p[0] <= p[1] ? (p[2] <= p[3] ? 16 : 4) : 8);
      runs({{0, 4}});
      break;
    case 0xA:
      needs(2);
      if (p[0] <= p[1]) {
        l.length = 32;
        runs({{0, 4}, {8, 4}, {16, 4}, {24, 4}});
      } else {
        l.length = 24;
        runs({{0, 4}, {12, 4}});
      }
      break;
    case 0xB:
      l.length = 64;
      runs({{0, 64}});
      break;
    case 0xC:
      l.length = 16;
      runs({{0, 16}});
      break;
    case 0xD:
      l.length = 4;
      runs({{0, 4}});
      break;
    case 0xE:
      l.length = 1;
      runs({{0, 1}});
      break;
    case 0xF:
      l.length = 2;
      runs({{0, 2}});
      break;
    default:
      throw std::invalid_argument("offset_block_colours: block code " + std::to_string(code));
  }
  if (l.length != length)
    throw std::invalid_argument("offset_block_colours: " + std::to_string(length) + " bytes for block code " +
                                std::to_string(code) + " (its form has " + std::to_string(l.length) + ")");
  return l;
}

}  // namespace

void offset_block_colours(std::uint8_t code, std::uint8_t* payload, std::size_t length, std::uint8_t offset) {
  const TColourLayout layout = layout_of(code, payload, length);
  for (int r = 0; r < layout.run_count; ++r)
    for (std::size_t i = layout.runs[r].start; i < layout.runs[r].start + layout.runs[r].count; ++i)
      if (payload[i] + offset > 255)
        throw std::invalid_argument("offset_block_colours: colour " + std::to_string(payload[i]) + " + " +
                                    std::to_string(offset) + " passes the palette");
  for (int r = 0; r < layout.run_count; ++r)
    for (std::size_t i = layout.runs[r].start; i < layout.runs[r].start + layout.runs[r].count; ++i)
      payload[i] = static_cast<std::uint8_t>(payload[i] + offset);
}
