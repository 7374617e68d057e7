/*
 * Cuts an MVE movie into chunks and a chunk into opcode records, and reads little-endian fields
 * out of a payload. Chunks come one at a time from a file through TMveReader, or all at once from
 * memory through split_chunks(); split_opcodes() works on either. Announced lengths are compared
 * with the bytes present, and a mismatch throws. Opcodes hold pointers into their chunk's payload,
 * so the chunk must outlive them and its payload must not be resized meanwhile.
 */
#include "mve_reader.h"

#include <cerrno>
#include <cstring>

namespace mve {
namespace {

std::string at_offset(long offset) { return " at file offset " + std::to_string(offset); }

}  // namespace

void TByteReader::need(std::size_t n) const {
  // pos_ advances only after this check has passed, so it stays at or below size_ and the
  // subtraction cannot wrap, whereas pos_ + n could for a huge n.
  if (n > size_ - pos_)
    throw TMveError(std::string(what_) + " is too short: needs " + std::to_string(pos_ + n) + " bytes, has " +
                    std::to_string(size_));
}
std::uint8_t TByteReader::u8() {
  need(1);
  return data_[pos_++];
}
std::uint16_t TByteReader::u16() {
  need(2);
  // The low byte comes first: 0x80 0x02 gives 0x0280, which is 640.
  const std::uint16_t v = static_cast<std::uint16_t>(data_[pos_] | data_[pos_ + 1] << 8);
  pos_ += 2;
  return v;
}
std::uint32_t TByteReader::u32() {
  need(4);
  // The bytes are widened to unsigned before shifting, since a byte of 0x80 or more shifted by 24
  // as an int would reach the sign bit.
  const std::uint32_t v = static_cast<std::uint32_t>(data_[pos_]) | static_cast<std::uint32_t>(data_[pos_ + 1]) << 8 |
                          static_cast<std::uint32_t>(data_[pos_ + 2]) << 16 |
                          static_cast<std::uint32_t>(data_[pos_ + 3]) << 24;
  pos_ += 4;
  return v;
}
const std::uint8_t* TByteReader::bytes(std::size_t n) {
  need(n);
  // The result points into the caller's buffer and is valid only as long as that buffer is.
  const std::uint8_t* p = data_ + pos_;
  pos_ += n;
  return p;
}

bool is_mve_header(const std::uint8_t* bytes, std::size_t size) {
  // The signature with its 0x1A 0x00 ending; the three words after it are not
  // checked, since a player only needs to know that chunks follow.
  return size >= file_header_size && std::memcmp(bytes, file_signature, sizeof file_signature) == 0;
}

TMveReader::TMveReader(const std::string& path) : path_(path) {
  file_ = std::fopen(path.c_str(), "rb");
  if (!file_) throw TMveError("cannot open " + path + ": " + std::strerror(errno));
  std::uint8_t header[file_header_size];
  const std::size_t got = std::fread(header, 1, sizeof(header), file_);
  if (!is_mve_header(header, got)) {
    // The destructor does not run when a constructor throws, so the file has to be closed here.
    std::fclose(file_);
    file_ = nullptr;
    throw TMveError(path + " is not an Interplay MVE file");
  }
  offset_ = static_cast<long>(file_header_size);
}

TMveReader::~TMveReader() {
  if (file_) std::fclose(file_);
}

bool TMveReader::next_chunk(TChunk& chunk) {
  std::uint8_t header[4];
  const std::size_t got = std::fread(header, 1, 4, file_);
  // Ending exactly between two chunks is the normal end of the file; one to three stray bytes are
  // a truncated header.
  if (got == 0 && std::feof(file_)) return false;
  if (got != 4) {
    if (std::ferror(file_)) throw TMveError("read error in " + path_ + at_offset(offset_));
    throw TMveError("truncated chunk header" + at_offset(offset_));
  }
  const std::size_t length = static_cast<std::size_t>(header[0] | header[1] << 8);
  chunk.kind = static_cast<std::uint16_t>(header[2] | header[3] << 8);
  chunk.offset = offset_;
  // The length is a 16-bit value, so at most 65535 bytes are allocated. Resizing also invalidates
  // opcodes split from the chunk's former contents.
  chunk.payload.resize(length);
  const std::size_t body = length ? std::fread(chunk.payload.data(), 1, length, file_) : 0;
  if (body != length) {
    if (std::ferror(file_)) throw TMveError("read error in " + path_ + at_offset(offset_));
    throw TMveError("truncated chunk" + at_offset(offset_) + ": " + std::to_string(length) +
                    " payload bytes announced, " + std::to_string(body) + " present");
  }
  // Advanced only after a complete chunk, so the errors above name the header of the chunk that
  // failed.
  offset_ += static_cast<long>(4 + length);
  return true;
}

std::vector<TOpcode> split_opcodes(const TChunk& chunk) {
  std::vector<TOpcode> opcodes;
  const std::uint8_t* p = chunk.payload.data();
  const std::size_t size = chunk.payload.size();
  std::size_t pos = 0;
  while (pos < size) {
    // The 4 skips the chunk's own header: for a chunk at 26 and pos 10, the opcode header lies at
    // file offset 40.
    const long offset = chunk.offset + 4 + static_cast<long>(pos);
    if (size - pos < 4) throw TMveError("truncated opcode header" + at_offset(offset));
    TOpcode op;
    op.length = static_cast<std::size_t>(p[pos] | p[pos + 1] << 8);
    op.type = p[pos + 2];
    op.version = p[pos + 3];
    op.offset = offset;
    pos += 4;
    if (op.length > size - pos)
      throw TMveError("opcode 0x" + [&] {
        char hex[8];
        std::snprintf(hex, sizeof(hex), "%02X", op.type);
        return std::string(hex);
      }() + at_offset(offset) + " runs past the end of its chunk (" + std::to_string(op.length) + " bytes announced, " +
                      std::to_string(size - pos) + " left)");
    op.data = p + pos;
    pos += op.length;
    // The marker itself is not returned, and whatever follows it in the payload is not parsed, so
    // padding there does no harm.
    if (op.type == end_of_chunk) break;
    opcodes.push_back(op);
  }
  return opcodes;
}

std::vector<TChunk> split_chunks(const std::uint8_t* bytes, std::size_t size) {
  if (!is_mve_header(bytes, size)) throw TMveError("not an Interplay MVE file");
  std::vector<TChunk> chunks;
  std::size_t pos = file_header_size;
  while (pos < size) {
    if (size - pos < 4) throw TMveError("truncated chunk header" + at_offset(static_cast<long>(pos)));
    TChunk c;
    const std::size_t length = static_cast<std::size_t>(bytes[pos] | bytes[pos + 1] << 8);
    c.kind = static_cast<std::uint16_t>(bytes[pos + 2] | bytes[pos + 3] << 8);
    c.offset = static_cast<long>(pos);
    // At least 4 bytes are known to remain, so the subtraction cannot wrap.
    if (length > size - pos - 4)
      throw TMveError("truncated chunk" + at_offset(static_cast<long>(pos)) + ": " + std::to_string(length) +
                      " payload bytes announced, " + std::to_string(size - pos - 4) + " present");
    // The payload is copied, so the chunks do not depend on the caller's buffer afterwards.
    c.payload.assign(bytes + pos + 4, bytes + pos + 4 + length);
    pos += 4 + length;
    chunks.push_back(std::move(c));
  }
  return chunks;
}

}  // namespace mve
