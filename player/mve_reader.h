// A reader of the Interplay MVE container: the 26-byte file header, then
// chunks (16-bit length, 16-bit kind) whose payloads are opcode records
// (16-bit length, 8-bit type, 8-bit version).  It never reads outside what it
// was given: a chunk or opcode whose length runs past the end is an error with
// the file offset in its message.
#pragma once

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "mve_format.h"

namespace mve {

// Every fault in a movie: truncation, impossible values, unsupported modes.
class TMveError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TChunk {
  std::uint16_t kind = 0;
  long offset = 0;  // file offset of the chunk header
  std::vector<std::uint8_t> payload;
};

struct TOpcode {
  std::uint8_t type = 0;
  std::uint8_t version = 0;
  const std::uint8_t* data = nullptr;  // points into the chunk's payload
  std::size_t length = 0;
  long offset = 0;  // file offset of the opcode header
};

// Bounds-checked little-endian reading of one payload; running past its end
// throws TMveError naming what was being read.
class TByteReader {
 public:
  TByteReader(const std::uint8_t* data, std::size_t size, const char* what) : data_(data), size_(size), what_(what) {}
  std::uint8_t u8();
  std::uint16_t u16();
  std::uint32_t u32();
  const std::uint8_t* bytes(std::size_t n);
  std::size_t left() const { return size_ - pos_; }
  std::size_t position() const { return pos_; }

 private:
  void need(std::size_t n) const;
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  const char* what_;
};

// True when the bytes are a valid MVE file header.
bool is_mve_header(const std::uint8_t* bytes, std::size_t size);

// Reads a movie chunk by chunk from a file.
class TMveReader {
 public:
  // Opens the file and checks its header; throws TMveError otherwise.
  explicit TMveReader(const std::string& path);
  ~TMveReader();
  TMveReader(const TMveReader&) = delete;
  TMveReader& operator=(const TMveReader&) = delete;

  // The next chunk; false at the end of the file.  A chunk cut short by the
  // end of the file throws.
  bool next_chunk(TChunk& chunk);
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::FILE* file_ = nullptr;
  long offset_ = 0;
};

// Splits a chunk's payload into its opcode records, in order.  Records after an
// end_of_chunk are not returned.  An opcode that runs past the payload throws.
std::vector<TOpcode> split_opcodes(const TChunk& chunk);

// Reads a whole movie held in memory into its chunks (for tests and fuzzing).
std::vector<TChunk> split_chunks(const std::uint8_t* bytes, std::size_t size);

}  // namespace mve
