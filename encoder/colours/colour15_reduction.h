// A red-green-blue frame reduced to the 15-bit colours of a 16-bit movie:
// each pixel to its nearest colour, or with error diffusion (Floyd-Steinberg
// weights 7/16, 3/16, 5/16, 1/16, rows top to bottom, each left to right) so
// that areas keep their average colour. Integer arithmetic only, so that every
// platform gives the same pictures.
#pragma once

#include <cstdint>
#include <vector>

#include "blocks/hicolor_blocks.h"

// rgb: W*H pixels, three bytes each, top row first. out receives W*H colours.
void reduce_to_colour15(const std::uint8_t* rgb, std::int32_t width, std::int32_t height, bool diffuse,
                        std::vector<TColour15>& out);
