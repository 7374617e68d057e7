/*
 * Checks and unpacks four-character codes by shifting, so host byte order never matters.
 */
#include "input/four_character_code.h"

bool is_printable_code(std::uint32_t code) {
  for (int i = 0; i < 4; ++i) {
    const unsigned c = (code >> (8 * i)) & 0xFF;
    // Space passes, as in "raw "; code 0 fails.
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

void put_code(char out[4], std::uint32_t code) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((code >> (8 * i)) & 0xFF);
}
