// The four-character codes that name codecs and stream handlers, first
// character in the low byte, as both media inputs describe them.
#pragma once

#include <cstdint>

// Whether the code is four printable characters.
bool is_printable_code(std::uint32_t code);
// The code's four characters into out (raw, not terminated).
void put_code(char out[4], std::uint32_t code);
