// The palette object of the converter: a colour table of up to 256 colours,
// kept sorted by ascending red + green + blue, with the 64 x 64 x 32 histogram
// of pixel counts that pass 1 fills. The operations are flat palette_
// functions whose first argument is the object; colour reduction
// (colour_reduction.h) works on the same object, and the mappings
// (pixel_mapping.h) onto a palette mapper made of its colours
// (palette_mapper.h).
//
// Palette entries are exchanged as four bytes each: red, green, blue, 0.
// Palette files: the HSI "PAL" text format (format 0) and Adobe ACT (format 1).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <new>
#include <string>

class TReplacementFile;

// Raised when the palette unit cannot get its memory (the object, its 512 KiB
// histogram, a palette mapper's tables or the dithering rows). The driver ends the
// run: "Error" and what() ("could not alloc mem") on standard error, status 1.
class TPaletteAllocFailure : public std::bad_alloc {
 public:
  const char* what() const noexcept override { return "could not alloc mem"; }
};

// The colour cube: a colour (r, g, b) falls into cell (r div 4, g div 4,
// b div 8), element c0 * 2048 + c1 * 32 + c2 of the histogram.
constexpr std::int32_t cube_red_cells = 64;
constexpr std::int32_t cube_green_cells = 64;
constexpr std::int32_t cube_blue_cells = 32;
constexpr std::int32_t histogram_cells = cube_red_cells * cube_green_cells * cube_blue_cells;  // 131072

constexpr std::int32_t cell_of(std::int32_t c0, std::int32_t c1, std::int32_t c2) {
  return c0 * 2048 + c1 * 32 + c2;
}
constexpr std::int32_t cell_of_colour(std::uint32_t red, std::uint32_t green, std::uint32_t blue) {
  return static_cast<std::int32_t>((red >> 2) << 11 | (green >> 2) << 5 | blue >> 3);
}

constexpr std::int32_t max_palette_colours = 256;
// Size of the error-limit table: errors -255 to 255.
constexpr std::int32_t error_limit_entries = 511;

struct TPaletteColour {
  std::int32_t red = 0;
  std::int32_t green = 0;
  std::int32_t blue = 0;
  bool operator==(const TPaletteColour&) const = default;
};

// Four bytes per entry (red, green, blue, 0), 256 entries.
using TPaletteEntries = std::array<std::uint8_t, 4 * max_palette_colours>;

class TExactNearest;

struct TPalette {
  std::int32_t wanted_colours = 0;   // what the colour reduction aims at (1 to 256)
  std::int32_t colour_count = 0;     // valid entries of colour_table, 0 to 256
  std::array<TPaletteColour, max_palette_colours> colour_table{};
  // histogram_cells counters: pixel counts while a palette is computed; all
  // zero outside a computation.
  std::unique_ptr<std::uint32_t[]> histogram;
  // Refined palette (palette_refinement.h): the counts on the 64 x 64 x 64
  // levels the player shows (fine_histogram_cells, all zero outside a
  // computation), and the exact nearest-colour table the refinement makes of
  // the colours it meets, which a palette mapper then starts from. Null
  // without refinement.
  std::unique_ptr<std::uint32_t[]> fine_histogram;
  std::shared_ptr<TExactNearest> exact_nearest;
  bool refined = false;
};

// Default palette file extension by format number: 0 ".pal", 1 ".act".
extern const std::array<const char*, 2> palette_extension;

// A new palette with a zero-filled histogram and no colours. wanted_colours must be 1 to 256 (std::invalid_argument otherwise).
// Throws TPaletteAllocFailure when memory is short.
std::unique_ptr<TPalette> palette_create(std::int32_t wanted_colours);

// Frees the histogram and the object; null stays null.
void palette_free(std::unique_ptr<TPalette>& palette);

// Sorts the colour table, then writes entry i = (red, green, blue, 0) (low 8
// bits of each) below the colour count and (0, 0, 0, 0) up to entry 255.
// entries: 256 four-byte entries (1024 bytes). Returns the colour count.
std::int32_t palette_get(TPalette& palette, std::uint8_t* entries);
// The same for colours as they stand (count of them), unsorted.
void colour_entries(const std::array<TPaletteColour, max_palette_colours>& colours, std::int32_t count,
                    std::uint8_t* entries);
std::int32_t palette_get(TPalette& palette, TPaletteEntries& entries);

// colour count := count (clamped to 0..256); colour i := bytes 0, 1, 2 of
// entry i; then sorts.
void palette_set(TPalette& palette, const std::uint8_t* entries, std::int32_t count);

// Keeps at most count colours (count >= 1): a repeated colour goes first,
// then, one at a time, the later colour of the closest pair (squared
// red-green-blue distance, the first such pair in table order), so that the
// colours the palette loses are those another colour stands in for best. The
// table is sorted again.
void palette_limit_colours(TPalette& palette, std::int32_t count);

// Writes the palette (sorted first): format 0 a PAL text file with CR LF line
// ends, format 1 a 768-byte ACT file; any other format does nothing and
// succeeds. Throws TRunError when the file cannot be created or written (the
// reason names the file: "... `name'").
void palette_save(TPalette& palette, const std::string& file_name, std::uint8_t format);
// The same, but the file is left complete under its temporary name: it takes
// file_name when the caller commits file (for a palette that must appear only
// together with its movie). Throws TRunError as palette_save does.
void palette_save_pending(TPalette& palette, TReplacementFile& file, const std::string& file_name,
                          std::uint8_t format);

// Reads a palette file: format 0 PAL text (a line ends at CR, CR LF or a lone
// LF), format 1 ACT; any other format does nothing and succeeds. On success
// the histogram is cleared and the colours set.
// Throws TRunError, the palette unchanged, with a reason naming the file, when
// the file cannot be opened or read, its first line is not exactly "PAL", a
// number is not an integer, the colour count is 0 or below, an ACT file is
// not 768 bytes, or the file is larger than any palette file (16 MiB, for
// example a device).
void palette_load(TPalette& palette, const std::string& file_name, std::uint8_t format);
