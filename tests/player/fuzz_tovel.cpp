// libFuzzer target for the whole player in-process: the input is written to a
// file and played on the fast clock, headless, through libdirectx (reader,
// decoding, screen in both ways, sound streaming).  A broken movie may only
// end in mve::TMveError (or a DirectX refusal, a std::runtime_error).
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -Iplayer -Idirectx/include \
//     -Idirectx/src $(pkg-config --cflags sdl2) player/*.cpp (without main.cpp) directx/src/*.cpp \
//     tests/player/fuzz_tovel.cpp $(pkg-config --libs sdl2) -o fuzz_tovel
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "directx.h"
#include "movie_player.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = "/tmp/fuzz_tovel_" + std::to_string(getpid()) + ".mve";
  static bool once = [] {
    directx_set_mode(DIRECTX_MODE_HEADLESS | DIRECTX_MODE_FAST_CLOCK);
    return true;
  }();
  (void)once;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  tovel::TPlayerOptions options;
  options.movie = path;
  options.present = size % 2 ? tovel::TPresentMode::lock : tovel::TPresentMode::blt;
  try {
    tovel::TMoviePlayer player(options);
    player.play();
  } catch (const std::runtime_error&) {  // mve::TMveError, or DirectX refusing (e.g. a sound format)
  }
  return 0;
}
