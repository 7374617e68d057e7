/*
 * Builds the inputs of the capture tests and reads back their results. Movie heads are put
 * together from the inside out: op() appends an opcode to a chunk body, chunk() ends and frames
 * that body, and mve_head() places the chunks after the file header. The other helpers fetch logs,
 * decoder messages and unfinished recordings from disk, or connect a library to host cells held by
 * the test.
 */
#include "capture_test_kit.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "little_endian.h"

namespace capture_test {

std::string read_text(const std::string& path) {
  // A file that cannot be opened reads as "", just like an empty one. Binary mode keeps line ends
  // as written.
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string decode_faults(const std::string& path) {
  std::string all = test_support::decode_warnings(path), faults;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\n', start);
    // A last line without a line end still counts, and start then passes the end and stops the
    // loop.
    if (end == std::string::npos) end = all.size();
    const std::string line = all.substr(start, end - start);
    if (line.find("Guessed Channel Layout") == std::string::npos) faults += line + "\n";
    start = end + 1;
  }
  return faults;
}

std::vector<std::string> recordings_in_progress(const std::string& final_path) {
  const std::filesystem::path final_name(final_path);
  // A bare file name has no parent path, and an empty path cannot be iterated.
  const std::filesystem::path folder = final_name.has_parent_path() ? final_name.parent_path() : ".";
  // Built piece by piece: GCC 12 at -O3 takes "." + name for an overlapping copy (a false -Wrestrict).
  std::string prefix = ".";
  prefix += final_name.filename().string();
  prefix += '.';
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    // For "a.avi" the prefix ".a.avi." has 7 characters, so a match has exactly 13.
    if (name.size() == prefix.size() + 6 && name.rfind(prefix, 0) == 0) found.push_back(entry.path().string());
  }
  std::sort(found.begin(), found.end());
  return found;
}

std::string recording_in_progress(const std::string& final_path) {
  const std::vector<std::string> found = recordings_in_progress(final_path);
  return found.size() == 1 ? found[0] : "";
}

// The result points into this object, which must stay in place while the cells are used.
morvix::THostCells TFakeHost::cells() {
  morvix::THostCells c;
  c.movie_name = movie_name;
  c.movie_name_capacity = sizeof movie_name;
  c.sound_gate = &sound_gate;
  c.frame_flag = &frame_flag;
  c.frames_played = &frames_played;
  c.frames_dropped = &frames_dropped;
  return c;
}

TLibraryRig::TLibraryRig(const std::string& path) : log_path(path) {
  library.cells = host.cells();
  library.log.open(log_path);
}

namespace {
using little_endian::put16;
using little_endian::put32;
// The size field leaves out the opcode's own 4 header bytes, and a payload must stay below 65536
// bytes.
void op(Bytes& chunk, int type, int version, const Bytes& payload) {
  put16(chunk, static_cast<unsigned>(payload.size()));
  chunk.push_back(static_cast<std::uint8_t>(type));
  chunk.push_back(static_cast<std::uint8_t>(version));
  chunk.insert(chunk.end(), payload.begin(), payload.end());
}
// The body is taken by value, so the caller's copy gets no end opcode. The size counts that opcode
// but not the 4 header bytes: 10 + 604 + 4 = 618 for the default frame chunk.
void chunk(Bytes& file, int kind, Bytes body) {
  op(body, 1, 0, {});  // end_of_chunk
  put16(file, static_cast<unsigned>(body.size()));
  put16(file, static_cast<unsigned>(kind));
  file.insert(file.end(), body.begin(), body.end());
}
}  // namespace

Bytes mve_file_header() {
  const std::string text = "Interplay MVE File\x1A";
  Bytes b(text.begin(), text.end());
  // Added apart, since a zero inside the literal would end the string: 19 + 1 + 6 = 26 bytes.
  b.push_back(0);
  put16(b, 0x001A);
  put16(b, 0x0100);
  put16(b, 0x1133);
  return b;
}

Bytes mve_head(std::uint32_t tick, bool with_palette, int cols, int rows) {
  Bytes file = mve_file_header();
  Bytes setup;
  op(setup, 0x0A, 0, {0x80, 0x02, 0xE0, 0x01, 0x01, 0x01});
  Bytes alloc;
  put16(alloc, cols);
  put16(alloc, rows);
  put16(alloc, 1);
  put16(alloc, 0);
  op(setup, 0x05, 2, alloc);
  if (with_palette) {
    Bytes palette;
    put16(palette, 0);
    put16(palette, 256);
    palette.resize(4 + 768, 0);
    op(setup, 0x0C, 0, palette);
  }
  chunk(file, 2, setup);
  Bytes frame;
  Bytes delay;
  put32(delay, tick);
  put16(delay, 8);
  op(frame, 0x02, 0, delay);
  // Half a byte per block: 40 * 30 / 2 = 600.
  op(frame, 0x0F, 0, Bytes(static_cast<std::size_t>(cols * rows / 2), 0));
  chunk(file, 3, frame);
  return file;
}

// Needs a positive row_bytes. Six bytes in rows of 2 come out as rows 2, 1, 0.
Bytes flip_rows(const Bytes& picture, int row_bytes) {
  Bytes out(picture.size());
  const std::size_t rows = picture.size() / static_cast<std::size_t>(row_bytes);
  for (std::size_t r = 0; r < rows; ++r)
    std::copy_n(picture.begin() + static_cast<std::ptrdiff_t>((rows - 1 - r) * row_bytes), row_bytes,
                out.begin() + static_cast<std::ptrdiff_t>(r * row_bytes));
  return out;
}

}  // namespace capture_test
