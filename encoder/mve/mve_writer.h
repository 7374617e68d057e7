// The Interplay MVE container as quarvel writes it: a 26-byte file header,
// then chunks, each a 4-byte header and a payload of opcode records.
#pragma once

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "mve_format.h"
#include "files/replacement_file.h"
#include "driver/run_error.h"

using TBytes = std::vector<std::uint8_t>;

// The chunk kinds and opcode types by their names (video_frame, set_delay ...).
using enum mve::TChunkKind;
using enum mve::TOpcodeType;

// A chunk or opcode record under construction. Chunks and opcodes share the
// header shape (16-bit length, kind byte, version byte).
struct TBlock {
  std::uint16_t length = 0;
  std::uint8_t kind = 0;
  std::uint8_t version = 0;
  TBytes data;
};

// Largest payload a 16-bit length field can describe.
constexpr std::size_t max_block_payload = 65535;

// Raised when a block's payload cannot be stored in its 16-bit length: the
// file would be corrupt, so nothing of the block is written.
class TBlockTooLarge : public TRunError {
 public:
  explicit TBlockTooLarge(std::size_t size);
};


TBytes word_bytes(std::uint16_t value);
void block_init(std::uint8_t kind, std::uint8_t version, TBlock& block);
TBytes block_serialize(const TBlock& block);
void block_append(TBlock& block, const TBytes& bytes);
void block_append_through(TBlock& block, const std::uint8_t* bytes, int last_index);
void block_append_bytes(TBlock& block, const void* bytes, int count);
void block_append_block(TBlock& block, const TBlock& other);
// Appends a 16-bit or 32-bit little-endian number (helpers for opcode payloads).
void block_append_word(TBlock& block, std::uint16_t value);
void block_append_dword(TBlock& block, std::uint32_t value);

// The MVE output file. bytes_written equals the file's size at every moment.
class TMveFile {
 public:
  TMveFile() = default;
  ~TMveFile();
  TMveFile(const TMveFile&) = delete;
  TMveFile& operator=(const TMveFile&) = delete;

  // Opens the file under a temporary name beside file_name (see
  // TReplacementFile); throws TOutputError on failure. A file that is never
  // closed is removed again, and an older file_name stays as it was.
  void create(const std::string& file_name);
  // Flushes, closes and puts the file in place under its name; throws
  // TOutputError when the last writes fail.
  void close();
  // Hands what was written so far to the system; throws TOutputError when it
  // is refused.
  void flush();
  bool is_open() const { return output_.is_open(); }
  // True when the movie goes to a regular file (not a device such as /dev/null).
  bool is_regular() const { return output_.is_regular(); }
  const std::string& name() const { return name_; }

  void block_write(const TBlock& block);
  void write_file_header();
  void write_stream_end();
  void write_file_end();

  std::int32_t bytes_written = 0;

 private:
  void write_raw(const void* bytes, std::size_t count);

  TReplacementFile output_;
  std::string name_;
};
