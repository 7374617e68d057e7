// Stands in for the capture library in the player's tests: loaded with
// LD_PRELOAD, it finds the player's host cells by name, writes the movie name
// given in PROBE_MOVIE at start-up, and at unload writes the cells' values to
// the file named in PROBE_REPORT.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

template <class T>
T* cell(const char* name) {
  return static_cast<T*>(dlsym(RTLD_DEFAULT, name));
}

__attribute__((constructor)) void probe_start() {
  const char* movie = std::getenv("PROBE_MOVIE");
  char* name = cell<char>("host_movie_name");
  if (movie && name) std::snprintf(name, 256, "%s", movie);
}

__attribute__((destructor)) void probe_end() {
  const char* report = std::getenv("PROBE_REPORT");
  if (!report) return;
  std::FILE* f = std::fopen(report, "w");
  if (!f) return;
  const char* names[] = {"host_sound_gate", "host_frame_flag", "host_frames_played", "host_frames_dropped"};
  for (const char* n : names) {
    const std::int32_t* c = cell<std::int32_t>(n);
    if (c) std::fprintf(f, "%s %d\n", n, *c);
    else std::fprintf(f, "%s missing\n", n);
  }
  std::fprintf(f, "host_movie_name %s\n", cell<char>("host_movie_name") ? "found" : "missing");
  std::fclose(f);
}

}  // namespace
