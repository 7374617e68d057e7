/*
 * Packs pattern maps into payload bytes, earliest entry in the lowest bits, and appends them to
 * out. Entries are masked to one or two bits, so higher bits are dropped.
 */
#include "blocks/block_packers.h"

void pack_bits1(const std::uint8_t* map, int n, TBytes& out) {
  // A tail shorter than 8 entries is not written: n = 20 gives two bytes.
  for (int j = 0; j < n / 8; ++j) {
    unsigned byte = 0;
    for (int i = 0; i < 8; ++i) byte |= static_cast<unsigned>(map[8 * j + i] & 1) << i;
    out.push_back(static_cast<std::uint8_t>(byte));
  }
}

void pack_bits2(const std::uint8_t* map, int n, TBytes& out) {
  for (int j = 0; j < n / 4; ++j) {
    unsigned byte = 0;
    for (int i = 0; i < 4; ++i) byte |= static_cast<unsigned>(map[4 * j + i] & 3) << (2 * i);
    out.push_back(static_cast<std::uint8_t>(byte));
  }
}

void pack_cells1_inverted(const std::uint8_t* map64, TBytes& out) {
  for (int half = 0; half < 2; ++half) {
    unsigned byte = 0;
    // Cell rows 2*half and 2*half + 1; a cell is read at its top-left pixel.
    for (int i = 0; i < 8; ++i) {
      const int cell_row = 2 * half + i / 4;
      const int cell_col = i % 4;
      // With half = 1 and i = 5 the cell is row 3, column 1, read at map64[50].
      byte |= static_cast<unsigned>(map64[16 * cell_row + 2 * cell_col] & 1) << i;
    }
    // The two-colour cell candidate has its colours swapped but its map left alone; inverting the
    // bits makes up for that.
    out.push_back(static_cast<std::uint8_t>(~byte));
  }
}

void pack_cells2(const std::uint8_t* map64, TBytes& out) {
  for (int r = 0; r < 4; ++r) {
    unsigned byte = 0;
    for (int c = 0; c < 4; ++c) byte |= static_cast<unsigned>(map64[16 * r + 2 * c] & 3) << (2 * c);
    out.push_back(static_cast<std::uint8_t>(byte));
  }
}
