// The bit packers of the block payloads: pattern maps (one value a pixel, or
// one a 2x2 cell) packed into the bytes the player reads. Both coders use them.
#pragma once

#include <cstdint>

#include "mve/mve_writer.h"

// Pattern packers: map holds one value a pixel; the packed bytes are appended.
// pack_bits1: n div 8 bytes, byte j = sum map[8j + i] * 2^i.
void pack_bits1(const std::uint8_t* map, int n, TBytes& out);
// pack_bits2: n div 4 bytes, byte j = map[4j] + 4 map[4j+1] + 16 map[4j+2] + 64 map[4j+3].
void pack_bits2(const std::uint8_t* map, int n, TBytes& out);
// pack_cells1_inverted: two bytes, the inverted bits of the top-left pixels of
// the 2x2 cells (cell rows 0 and 1, then 2 and 3).
void pack_cells1_inverted(const std::uint8_t* map64, TBytes& out);
// pack_cells2: four bytes, byte r = map[16r] + 4 map[16r+2] + 16 map[16r+4] + 64 map[16r+6].
void pack_cells2(const std::uint8_t* map64, TBytes& out);
