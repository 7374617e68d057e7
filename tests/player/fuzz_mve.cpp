// libFuzzer target for the player's reading of movies: any bytes go through
// the container reader, the opcode split and the whole decoding stage (video,
// palettes, sound); a broken movie may only end in mve::TMveError.
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -Iplayer -Iformat \
//     player/mve_reader.cpp player/video_decoder8.cpp player/video_decoder16.cpp player/audio_decoder.cpp \
//     player/movie_decoder.cpp tests/player/fuzz_mve.cpp -o fuzz_mve
#include <cstddef>
#include <cstdint>

#include "movie_decoder.h"

namespace {

// Touches what a player would read at each shown frame, so that a picture or
// palette read out of bounds shows up here too.
struct TReadEverything : mve::TMovieEvents {
  const mve::TMovieDecoder* decoder = nullptr;
  unsigned sum = 0;
  void on_sound(const std::uint8_t* pcm, std::size_t bytes) override {
    for (std::size_t i = 0; i < bytes; ++i) sum += pcm[i];
  }
  void on_show_frame() override {
    const auto& v = decoder->video();
    const std::size_t n = static_cast<std::size_t>(v.width()) * v.height();
    for (std::size_t i = 0; i < n; i += 61) sum += v.picture()[i];
    const auto& v16 = decoder->video16();
    const std::size_t n16 = static_cast<std::size_t>(v16.width()) * v16.height();
    for (std::size_t i = 0; i < n16; i += 61) sum += v16.picture()[i];
    for (int i = 0; i < 768; ++i) sum += decoder->palette_rgb()[i];
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TReadEverything events;
  try {
    // decode_movie owns its decoder; run the same loop here to reach it.
    mve::TMovieDecoder decoder(events);
    events.decoder = &decoder;
    for (const mve::TChunk& chunk : mve::split_chunks(data, size)) {
      if (chunk.kind > mve::file_end) continue;
      for (const mve::TOpcode& op : mve::split_opcodes(chunk)) {
        decoder.handle(op);
        if (decoder.ended()) return 0;
      }
    }
  } catch (const mve::TMveError&) {
  }
  return 0;
}
