// tovel, the reference MVE player: plays the movie named in its movie-name
// cell (which a capture library loaded in front of DirectDraw fills at
// start-up) or else on its command line, through libdirectx.
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "command_line.h"
#include "directx.h"
#include "host_cells.h"
#include "movie_player.h"
#include "stop_signals.h"

int main(int argc, char** argv) {
  // Before the display library starts, which leaves a handler in place alone.
  tovel::install_stop_signals();
  std::vector<std::string> args(argv + 1, argv + argc);
  tovel::TCommandLine c = tovel::parse_command_line(args);
  if (c.help || c.version) {
    std::fputs(c.help ? tovel::kUsage : tovel::kVersion, stdout);
    return 0;
  }
  // The capture library's start-up ran before main and may have named the movie.
  host_movie_name[host_movie_name_capacity - 1] = '\0';
  c.options.movie = host_movie_name[0] ? std::string(host_movie_name) : c.first_name;
  if (!c.error.empty() || c.options.movie.empty()) {
    std::fprintf(stderr, "tovel: %s\n%s", c.error.empty() ? "no movie named" : c.error.c_str(), tovel::kUsage);
    return 2;
  }
  std::uint32_t mode = 0;
  if (c.options.headless) mode |= DIRECTX_MODE_HEADLESS;
  if (c.options.fast) mode |= DIRECTX_MODE_FAST_CLOCK;
  directx_set_mode(mode);

  tovel::TMoviePlayer player(c.options);
  try {
    const tovel::TPlayResult r = player.play();
    if (!c.options.quiet)
      std::printf("tovel: %s: %ld frames played, %ld dropped, %llu sound bytes\n", c.options.movie.c_str(),
                  r.frames_shown, r.frames_dropped, static_cast<unsigned long long>(r.sound_bytes));
    if (r.stop_signal != 0) {
      // Everything was closed as at the movie's end; the status tells that it was cut short.
      std::fprintf(stderr, "tovel: %s: stopped by signal %d (%s)\n", c.options.movie.c_str(), r.stop_signal,
                   tovel::stop_signal_name(r.stop_signal));
      return 128 + r.stop_signal;
    }
    return 0;
  } catch (const mve::TMveError& e) {
    std::fprintf(stderr, "tovel: error: %s: %s\n", c.options.movie.c_str(), e.what());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tovel: error: %s\n", e.what());
  }
  return 1;
}
