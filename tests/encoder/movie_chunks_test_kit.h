// Test kit for the movie chunks: the MVE chunk stream as the player's reader
// splits it, checked more strictly than a player needs, and a reference
// player drawing with the reference decoder of the block codes. It draws
// frames alternately into two pictures and shows one at every show_frame, so
// the continuation pieces of a split frame land in the picture of their frame.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace movie_chunks_kit {

using Bytes = std::vector<std::uint8_t>;

struct Opcode {
  std::uint8_t type = 0;
  std::uint8_t version = 0;
  Bytes payload;
};

struct Chunk {
  std::uint16_t kind = 0;
  std::vector<Opcode> opcodes;  // empty for file_end
};

// Parses a whole MVE file, end_of_chunk records included; on any fault (the
// header, a length that runs past its container, a record after
// end_of_chunk) returns false and says why.
bool parse_mve(const Bytes& file, std::vector<Chunk>& chunks, std::string& error);

// The opcode types of a chunk, in order.
std::vector<std::uint8_t> opcode_types(const Chunk& chunk);

// Plays the video of a parsed movie. Frames are index pictures, top row
// first. codes_seen counts the block codes that were drawn.
struct ReferencePlay {
  int width = 0;
  int height = 0;
  std::vector<Bytes> shown;
  int pieces = 0;  // video_data opcodes
  long codes_seen[16] = {};
  std::string error;  // empty when the movie played cleanly
};
ReferencePlay play_video(const std::vector<Chunk>& chunks);

// Indices of a pal8 frame decoded by FFmpeg (the 1024 palette bytes dropped).
Bytes pal8_indices(const Bytes& frame, int width, int height);

// Plays movie with tovel (fast clock, headless) and returns the index
// pictures it showed, from its dump. False with a reason on any failure.
bool tovel_frames(const std::string& tovel, const std::string& movie, std::vector<Bytes>& frames,
                  std::string& error);

// Index frames (top row first) with every kind of block the fast coder knows:
// one colour, quadrants, 2x2 cells, checkerboards, two, three and four
// colours, noise; a band that flips every frame, a noise band that changes
// every frame, and a sprite moving by (3, 2) a frame.
std::vector<Bytes> synthetic_scene(int width, int height, int frames);
// Index frames of independent noise (every block raw).
std::vector<Bytes> noise_frames(int width, int height, int frames, std::uint32_t seed);
// The picture with its rows in the opposite order.
Bytes flip_rows(const Bytes& picture, int width, int height);

}  // namespace movie_chunks_kit
