// The pattern packers of the block payloads, byte by byte.
#include <gtest/gtest.h>

#include <cstdint>

#include "blocks/block_packers.h"

TEST(BlockPayload, Packers) {
  std::uint8_t map[64] = {};
  TBytes out;
  map[0] = map[9] = map[63] = 1;
  pack_bits1(map, 64, out);
  EXPECT_EQ(out, (TBytes{0x01, 0x02, 0, 0, 0, 0, 0, 0x80}));
  out.clear();
  pack_bits1(map, 16, out);
  EXPECT_EQ(out, (TBytes{0x01, 0x02}));

  std::uint8_t map2[16] = {1, 2, 3, 0, 3, 3, 3, 3};
  out.clear();
  pack_bits2(map2, 16, out);
  EXPECT_EQ(out, (TBytes{0x39, 0xFF, 0, 0}));

  std::uint8_t cells[64] = {};
  cells[0] = 1;    // cell (0, 0) at its top-left pixel
  cells[1] = 1;    // not a top-left pixel: ignored
  cells[22] = 1;   // cell (3, 1)
  cells[54] = 1;   // cell (3, 3)
  out.clear();
  pack_cells1_inverted(cells, out);
  EXPECT_EQ(out, (TBytes{static_cast<std::uint8_t>(~0x81), static_cast<std::uint8_t>(~0x80)}));

  std::uint8_t cells2[64] = {};
  cells2[0] = 1;
  cells2[16 + 2] = 2;
  cells2[48 + 6] = 3;
  out.clear();
  pack_cells2(cells2, out);
  EXPECT_EQ(out, (TBytes{0x01, 0x08, 0x00, 0xC0}));
}
