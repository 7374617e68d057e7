#include "colours/palette.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <vector>

#include "colours/colour_reduction.h"
#include "colours/palette_refinement.h"
#include "console/console_text.h"
#include "files/replacement_file.h"
#include "driver/run_error.h"

const std::array<const char*, 2> palette_extension = {".pal", ".act"};

namespace {

constexpr std::size_t act_file_bytes = 3 * max_palette_colours;  // 768


// ---- the palette object -------------------------------------------------------

}  // namespace

std::unique_ptr<TPalette> palette_create(std::int32_t wanted_colours) {
  if (wanted_colours < 1 || wanted_colours > max_palette_colours)
    throw std::invalid_argument("palette_create: wanted colours must be 1 to 256");
  std::unique_ptr<TPalette> palette(new (std::nothrow) TPalette);
  if (!palette) throw TPaletteAllocFailure();
  // Value-initialised: the histogram starts as all zero.
  palette->histogram.reset(new (std::nothrow) std::uint32_t[histogram_cells]());
  if (!palette->histogram) throw TPaletteAllocFailure();
  palette->wanted_colours = wanted_colours;
  palette->colour_count = 0;
  return palette;
}

void palette_free(std::unique_ptr<TPalette>& palette) {
  if (!palette) return;
  palette->histogram.reset();
  palette.reset();
}

void colour_entries(const std::array<TPaletteColour, max_palette_colours>& colours, std::int32_t count,
                    std::uint8_t* entries) {
  for (std::int32_t i = 0; i < max_palette_colours; ++i) {
    std::uint8_t* entry = entries + 4 * i;
    if (i < count) {
      const TPaletteColour& c = colours[static_cast<std::size_t>(i)];
      entry[0] = static_cast<std::uint8_t>(c.red);
      entry[1] = static_cast<std::uint8_t>(c.green);
      entry[2] = static_cast<std::uint8_t>(c.blue);
    } else {
      entry[0] = entry[1] = entry[2] = 0;
    }
    entry[3] = 0;
  }
}

std::int32_t palette_get(TPalette& palette, std::uint8_t* entries) {
  sort_palette(palette);
  colour_entries(palette.colour_table, palette.colour_count, entries);
  return palette.colour_count;
}

std::int32_t palette_get(TPalette& palette, TPaletteEntries& entries) {
  return palette_get(palette, entries.data());
}

void palette_set(TPalette& palette, const std::uint8_t* entries, std::int32_t count) {
  if (count < 0) count = 0;
  if (count > max_palette_colours) count = max_palette_colours;
  palette.colour_count = count;
  for (std::int32_t i = 0; i < count; ++i) {
    const std::uint8_t* entry = entries + 4 * i;
    palette.colour_table[i] = TPaletteColour{entry[0], entry[1], entry[2]};
  }
  sort_palette(palette);
}

void palette_limit_colours(TPalette& palette, std::int32_t count) {
  auto distance = [](const TPaletteColour& a, const TPaletteColour& b) {
    const std::int32_t r = a.red - b.red, g = a.green - b.green, bl = a.blue - b.blue;
    return r * r + g * g + bl * bl;
  };
  std::vector<TPaletteColour> colours(palette.colour_table.begin(), palette.colour_table.begin() + palette.colour_count);
  while (static_cast<std::int32_t>(colours.size()) > std::max(count, 1)) {
    std::size_t drop = 1;
    std::int32_t closest = -1;
    for (std::size_t i = 0; i < colours.size() && closest != 0; ++i)
      for (std::size_t j = i + 1; j < colours.size(); ++j) {
        const std::int32_t d = distance(colours[i], colours[j]);
        if (closest < 0 || d < closest) {
          closest = d;
          drop = j;
          if (d == 0) break;
        }
      }
    colours.erase(colours.begin() + static_cast<std::ptrdiff_t>(drop));
  }
  std::vector<std::uint8_t> entries(4 * colours.size(), 0);
  for (std::size_t i = 0; i < colours.size(); ++i) {
    entries[4 * i] = static_cast<std::uint8_t>(colours[i].red);
    entries[4 * i + 1] = static_cast<std::uint8_t>(colours[i].green);
    entries[4 * i + 2] = static_cast<std::uint8_t>(colours[i].blue);
  }
  palette_set(palette, entries.data(), static_cast<std::int32_t>(colours.size()));
}

// ---- writing ------------------------------------------------------------------

namespace {

// One colour line of a PAL file: each component right-aligned in 3 columns.
std::string pal_colour_line(const std::uint8_t* entry) {
  char text[32];
  std::snprintf(text, sizeof text, "%3u %3u %3u\r\n", entry[0], entry[1], entry[2]);
  return text;
}

// Runs step, a write of the palette file; the palette's own reason replaces
// the file layer's.
template <typename TStep>
void as_palette_write(const std::string& file_name, TStep step) {
  try {
    step();
  } catch (const TOutputError&) {
    throw TRunError("Could not write palette file " + quoted_name(file_name));
  }
}

}  // namespace

void palette_save_pending(TPalette& palette, TReplacementFile& file, const std::string& file_name,
                          std::uint8_t format) {
  if (format > 1) return;
  TPaletteEntries entries;
  const std::int32_t count = palette_get(palette, entries);
  std::string bytes;
  if (format == 0) {
    // The PAL format fixes CR LF line ends, whatever the platform.
    bytes = "PAL\r\n" + std::to_string(count) + "\r\n";
    for (std::int32_t i = 0; i < count; ++i) bytes += pal_colour_line(&entries[4 * i]);
  } else {
    for (std::int32_t i = 0; i < max_palette_colours; ++i)
      bytes.append(reinterpret_cast<const char*>(&entries[4 * i]), 3);
  }
  as_palette_write(file_name, [&] { write_pending_file(file, file_name, bytes); });
}

void palette_save(TPalette& palette, const std::string& file_name, std::uint8_t format) {
  // The palette appears under its name only once complete: a failed or
  // concurrent run never leaves half a palette there.
  TReplacementFile file;
  palette_save_pending(palette, file, file_name, format);
  as_palette_write(file_name, [&] { file.commit(); });
}

// ---- reading ------------------------------------------------------------------

namespace {

// A PAL text being read: a line ends at CR (an LF right after it belongs to
// the line end), or at a lone LF for files edited on systems that end lines so.
class TPalText {
 public:
  explicit TPalText(std::string bytes) : text_(std::move(bytes)) {}

  std::string read_line() {
    std::string line;
    while (pos_ < text_.size() && text_[pos_] != '\r' && text_[pos_] != '\n') line += text_[pos_++];
    skip_line_end();
    return line;
  }

  void skip_rest_of_line() {
    while (pos_ < text_.size() && text_[pos_] != '\r' && text_[pos_] != '\n') ++pos_;
    skip_line_end();
  }

  // Blanks, tabs, CR and LF before the number are skipped; the number ends at
  // the first character below 33. At the end of the text the number is 0.
  // Returns false for a token that is not a decimal integer in int32 range.
  bool read_integer(std::int64_t& value) {
    while (pos_ < text_.size() &&
           (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\r' || text_[pos_] == '\n'))
      ++pos_;
    if (pos_ >= text_.size()) {
      value = 0;
      return true;
    }
    const std::size_t start = pos_;
    while (pos_ < text_.size() && static_cast<unsigned char>(text_[pos_]) >= 33) ++pos_;
    return parse_integer(text_.substr(start, pos_ - start), value);
  }

 private:
  void skip_line_end() {
    if (pos_ >= text_.size()) return;
    if (text_[pos_] == '\r') {
      ++pos_;
      if (pos_ < text_.size() && text_[pos_] == '\n') ++pos_;
    } else if (text_[pos_] == '\n') {
      ++pos_;
    }
  }

  static bool parse_integer(const std::string& token, std::int64_t& value) {
    std::size_t i = 0;
    bool negative = false;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) negative = token[i++] == '-';
    if (i == token.size()) return false;
    std::int64_t v = 0;
    for (; i < token.size(); ++i) {
      if (token[i] < '0' || token[i] > '9') return false;
      v = v * 10 + (token[i] - '0');
      if (v > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) return false;
    }
    v = negative ? -v : v;
    if (v > std::numeric_limits<std::int32_t>::max() || v < std::numeric_limits<std::int32_t>::min())
      return false;
    value = v;
    return true;
  }

  std::string text_;
  std::size_t pos_ = 0;
};

// A palette file is a few kilobytes; reading stops past this size, so that a
// device or an endless file named as the palette cannot exhaust the memory.
constexpr std::size_t max_palette_file_bytes = std::size_t{16} << 20;

std::string read_whole_file(const std::string& file_name) {
  std::ifstream in(file_name, std::ios::binary);
  if (!in) throw TRunError("Could not open palette file " + quoted_name(file_name));
  std::string bytes;
  char piece[65536];
  while (in && bytes.size() <= max_palette_file_bytes) {
    in.read(piece, sizeof piece);
    bytes.append(piece, static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) throw TRunError("Could not read palette file " + quoted_name(file_name));
  if (bytes.size() > max_palette_file_bytes) throw TRunError("Palette file is too large: " + quoted_name(file_name));
  return bytes;
}

void set_loaded_colours(TPalette& palette, const std::vector<std::uint8_t>& entries, std::int32_t count) {
  // A loaded palette holds no pixel counts.
  palette_clear_histogram(palette.histogram.get());
  palette_set(palette, entries.data(), count);
  // A refined run maps onto the colours the player shows; the movie's
  // palette is the same either way.
  if (palette.refined) palette_show_as_player(palette);
}

void load_pal(TPalette& palette, const std::string& file_name) {
  TPalText text(read_whole_file(file_name));
  if (text.read_line() != "PAL")
    throw TRunError("Not a PAL palette file (its first line is not PAL): " + quoted_name(file_name));
  const std::string bad_number = "Palette file holds a value that is not a number: " + quoted_name(file_name);
  std::int64_t n = 0;
  if (!text.read_integer(n)) throw TRunError(bad_number);
  text.skip_rest_of_line();
  if (n <= 0) throw TRunError("Palette file has no colours: " + quoted_name(file_name));
  if (n > max_palette_colours) n = max_palette_colours;
  std::vector<std::uint8_t> entries(4 * static_cast<std::size_t>(n), 0);
  for (std::int64_t i = 0; i < n; ++i) {
    for (int k = 0; k < 3; ++k) {
      std::int64_t v = 0;
      if (!text.read_integer(v)) throw TRunError(bad_number);
      entries[4 * i + k] = static_cast<std::uint8_t>(v & 0xFF);
    }
    text.skip_rest_of_line();
  }
  set_loaded_colours(palette, entries, static_cast<std::int32_t>(n));
}

void load_act(TPalette& palette, const std::string& file_name) {
  const std::string bytes = read_whole_file(file_name);
  if (bytes.size() != act_file_bytes)
    throw TRunError("Not an ACT palette file (its size is not 768 bytes): " + quoted_name(file_name));
  std::vector<std::uint8_t> entries(4 * max_palette_colours, 0);
  for (std::size_t i = 0; i < max_palette_colours; ++i)
    for (std::size_t k = 0; k < 3; ++k) entries[4 * i + k] = static_cast<std::uint8_t>(bytes[3 * i + k]);
  set_loaded_colours(palette, entries, max_palette_colours);
}

}  // namespace

void palette_load(TPalette& palette, const std::string& file_name, std::uint8_t format) {
  if (format == 0) load_pal(palette, file_name);
  if (format == 1) load_act(palette, file_name);
}
