// The palette indices inside a block's payload, as the 8-bit block codes lay
// them out, for moving a coded movie's colours to other palette entries. A
// -compat movie is coded with indices 0..253 and written with every index one
// higher, so that no pixel uses entry 0 or 255 (players that keep those two
// entries for themselves refuse palette writes that touch them).
#pragma once

#include <cstdint>
#include <stdexcept>

// Adds offset to every palette index in the payload of one block of code
// `code` (length bytes). Adding the same offset to every index keeps each
// pair's order, so the forms that codes 0x7 to 0xA choose by comparing their
// first colours stay the same. Throws std::invalid_argument for a payload
// whose length does not fit its code and form, or an index that would pass
// 255.
void offset_block_colours(std::uint8_t code, std::uint8_t* payload, std::size_t length, std::uint8_t offset);
