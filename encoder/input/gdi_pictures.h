// The device-independent bitmaps AVIFile's pictures come in, and the ways a
// movie is made smaller with them: GDI's halftone stretch, or averaging here.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "input/picture_rows.h"

// Bytes of one row of a device-independent bitmap: rows end on a 32-bit boundary.
inline LONG dib_row_bytes(LONG width, int bit_count) { return (width * bit_count + 31) / 32 * 4; }

// Colour table entries (and the three masks of BI_BITFIELDS) that follow a
// packed DIB's header, in bytes.
std::size_t colour_table_bytes(const BITMAPINFOHEADER& h);

// Whether the system's halftone stretch averages the pixels it merges, as
// its contract says. Wine 8's drops them like COLORONCOLOR (a one-pixel
// checkerboard halved comes out black and white instead of grey), and a
// movie made smaller that way turns fine detail into noise. Asked once, with
// a 4x4 checkerboard stretched to 2x2.
bool halftone_averages();

// A bottom-up 24-bit blue-green-red picture of from_w x from_h scaled to to_w x to_h, each
// picture pixel the mean of the source area it covers (a box filter of the
// exact width), rounded; written top row first at first_row, rows stride apart,
// its pixels in that order.
void average_areas(const std::uint8_t* source, int from_w, int from_h, std::uint8_t* first_row, std::ptrdiff_t stride,
                   int to_w, int to_h, TPixelOrder order);
