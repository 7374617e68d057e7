// libFuzzer entry point for the MVE probe: every input is a movie head, given
// to the probe as its exact bytes and, through a file, to the probe's loader.
// Built with clang by fuzz_probe.sh (not part of the CMake build).
#include <unistd.h>

#include <cstdio>
#include <string>

#include "mve_probe.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> head(data, size);
  (void)morvix::colour_mode_of(head);
  if (const auto delay = morvix::frame_delay_of(head)) (void)morvix::frames_per_second_text(*delay);

  static const std::string path = "/tmp/morvix-fuzz-" + std::to_string(getpid()) + ".mve";
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  morvix::TCaptureLog log;  // not open: lines are discarded
  morvix::TCaptureCounters counters;
  morvix::TAviOutput avi(log, counters);
  morvix::TMovieProbe probe;
  probe.detect_colour_mode(path, log);
  probe.detect_frame_rate(path, size % 2 == 0, log, avi);
  return 0;
}
