/*
 * Builds length-prefixed blocks in memory and writes them to the movie file. A block starts with
 * block_init, grows through the append functions, which refresh its stored length each time, and
 * then is either nested in another block by block_append_block or sent out by
 * TMveFile::block_write. Chunks and the records inside them share one 4-byte header, so TBlock
 * serves both levels. File output goes through write_raw, which needs an earlier create and
 * advances bytes_written.
 */
#include "mve/mve_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>


TBlockTooLarge::TBlockTooLarge(std::size_t size)
    : TRunError("internal error: a block of " + std::to_string(size) + " bytes exceeds the MVE limit of 65535 bytes",
                "\nError: ") {}

// Low byte first, whatever the host's byte order: 0x1234 becomes 34 12.
TBytes word_bytes(std::uint16_t value) {
  return {static_cast<std::uint8_t>(value & 0xFF), static_cast<std::uint8_t>(value >> 8)};
}

// Resets every field, so one TBlock can be reused for several records, as write_stream_end does.
void block_init(std::uint8_t kind, std::uint8_t version, TBlock& block) {
  block.length = 0;
  block.kind = kind;
  block.version = version;
  block.data.clear();
}

TBytes block_serialize(const TBlock& block) {
  // Sized once and filled in place (growing a 2-byte vector by the data made
  // mingw's GCC see a copy out of bounds that is none).
  TBytes out(4 + block.data.size());
  out[0] = static_cast<std::uint8_t>(block.length & 0xFF);
  out[1] = static_cast<std::uint8_t>(block.length >> 8);
  out[2] = block.kind;
  out[3] = block.version;
  std::copy(block.data.begin(), block.data.end(), out.begin() + 4);
  return out;
}

// The stored length is the data size in 16 bits; block_write refuses a block
// whose size does not fit before anything of it reaches the file.
static void update_length(TBlock& block) {
  block.length = static_cast<std::uint16_t>(block.data.size());
}

void block_append(TBlock& block, const TBytes& bytes) {
  block.data.insert(block.data.end(), bytes.begin(), bytes.end());
  update_length(block);
}

// last_index is inclusive: 0 appends one byte, -1 appends none.
void block_append_through(TBlock& block, const std::uint8_t* bytes, int last_index) {
  if (last_index >= 0) block.data.insert(block.data.end(), bytes, bytes + last_index + 1);
  update_length(block);
}

void block_append_bytes(TBlock& block, const void* bytes, int count) {
  if (count > 0) {
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    block.data.insert(block.data.end(), p, p + count);
  }
  update_length(block);
}

void block_append_block(TBlock& block, const TBlock& other) {
  // Checked before serializing, because the header carries the 16-bit length: a payload of 65540
  // bytes would be announced as 4. Only the nested block is checked here; an outer block that
  // grows too large is refused by block_write.
  if (other.data.size() > max_block_payload) throw TBlockTooLarge(other.data.size());
  block_append(block, block_serialize(other));
}

void block_append_word(TBlock& block, std::uint16_t value) { block_append(block, word_bytes(value)); }

// Low word first, so 0x12345678 is stored as 78 56 34 12.
void block_append_dword(TBlock& block, std::uint32_t value) {
  block_append_word(block, static_cast<std::uint16_t>(value & 0xFFFF));
  block_append_word(block, static_cast<std::uint16_t>(value >> 16));
}

TMveFile::~TMveFile() = default;

void TMveFile::create(const std::string& file_name) {
  name_ = file_name;
  output_.open(file_name);
  bytes_written = 0;
}

void TMveFile::close() { output_.commit(); }

void TMveFile::flush() {
  if (output_.is_open() && std::fflush(output_.stream()) != 0) throw TOutputError(name_, std::strerror(errno));
}

void TMveFile::write_raw(const void* bytes, std::size_t count) {
  if (!output_.is_open()) throw TOutputError(name_, "the file is not open");
  // An empty payload may come with a null data pointer, which must not reach fwrite.
  if (count == 0) return;
  if (std::fwrite(bytes, 1, count, output_.stream()) != count) throw TOutputError(name_, std::strerror(errno));
  bytes_written += static_cast<std::int32_t>(count);
}

void TMveFile::block_write(const TBlock& block) {
  if (block.data.size() > max_block_payload) throw TBlockTooLarge(block.data.size());
  // The length is taken from the data itself, not from block.length, so header and payload agree
  // even if data was changed without the append functions.
  const std::uint8_t header[4] = {static_cast<std::uint8_t>(block.data.size() & 0xFF),
                                  static_cast<std::uint8_t>(block.data.size() >> 8), block.kind,
                                  block.version};
  write_raw(header, sizeof header);
  write_raw(block.data.data(), block.data.size());
}

void TMveFile::write_file_header() {
  write_raw(mve::file_signature, sizeof mve::file_signature);
  write_raw(mve::file_header_tail, sizeof mve::file_header_tail);
}

// Two empty records of 4 bytes each inside a chunk header make 12 bytes. Together with the 4 bytes
// of write_file_end these are the 16 bytes that rate control takes off the size limit.
void TMveFile::write_stream_end() {
  TBlock chunk;
  block_init(stream_end, 0, chunk);
  TBlock record;
  block_init(end_of_stream, 0, record);
  block_append_block(chunk, record);
  block_init(end_of_chunk, 0, record);
  block_append_block(chunk, record);
  block_write(chunk);
}

void TMveFile::write_file_end() {
  TBlock chunk;
  block_init(file_end, 0, chunk);
  block_write(chunk);
}
