/*
 * Builds the header that bitmap files and the AVI video format have in common, and the names and
 * paths of numbered bitmap files. The path is built from the number text, so that text is made
 * first.
 */
#include "bitmap_files.h"

#include "host_process.h"
#include "little_endian.h"

namespace morvix {

using little_endian::store16;
using little_endian::store32;

// The geometry fields are stored as they are, not checked against each other, so whoever changes
// the size must update all four: 640 x 480 needs 640 * 2 * 480 = 614400 image bytes and a file
// size of 614454.
std::array<std::uint8_t, kBitmapHeaderSize> TFrameHeader::bytes() const {
  std::array<std::uint8_t, kBitmapHeaderSize> h{};
  h[0] = 'B';
  h[1] = 'M';
  store32(&h[2], static_cast<std::uint32_t>(file_size));
  store32(&h[10], kBitmapHeaderSize);
  store32(&h[14], kInfoHeaderSize);
  store32(&h[18], static_cast<std::uint32_t>(width));
  store32(&h[22], static_cast<std::uint32_t>(height));  // positive: rows stored bottom-up
  store16(&h[26], 1);
  store16(&h[28], 16);
  store32(&h[30], 0);  // uncompressed RGB, 5-5-5
  store32(&h[34], static_cast<std::uint32_t>(image_size));
  return h;
}

std::array<std::uint8_t, kInfoHeaderSize> TFrameHeader::info_header() const {
  const auto all = bytes();
  std::array<std::uint8_t, kInfoHeaderSize> info{};
  // The info header follows the 14-byte file header.
  for (int i = 0; i < kInfoHeaderSize; ++i) info[i] = all[14 + i];
  return info;
}

std::string frame_number_text(std::int32_t frame_counter, bool hex_frame_numbers) {
  const auto value = static_cast<std::uint32_t>(frame_counter);
  if (hex_frame_numbers) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    std::uint32_t v = value;
    // Testing at the end gives zero one digit before padding.
    do {
      text.insert(text.begin(), kDigits[v & 0xF]);
      v >>= 4;
    } while (v != 0);
    if (text.size() < 4) text.insert(0, 4 - text.size(), '0');
    return text;
  }
  std::string text = std::to_string(value);
  if (text.size() < 6) text.insert(0, 6 - text.size(), '0');
  return text;
}

std::string bitmap_file_path(const std::string& folder, const std::string& number_text,
                             bool subfolders) {
  std::string place = folder;
  if (subfolders) {
    // Needs at least two characters, which frame_number_text() guarantees; "012C" goes into
    // subfolder "01", so one holds up to 256 hexadecimal or 100 decimal numbers.
    place += number_text.substr(0, number_text.size() - 2);
    make_folder(place);
  }
  // Without subfolders the folder already ends with a separator, and two
  // stand together; the file system reads them as one.
  return place + folder_separator() + number_text + ".bmp";
}

}  // namespace morvix
