// quarvel's conversion run: the input checks, pass 1 (the palette), pass 2
// (the MVE file) and the statistics, with one clean-up path.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "driver/run_settings.h"

// Seen by tests after every frame of pass 2: what the player shows for the
// frame, W x H palette indices top row first, and the palette as 256 entries
// of red, green, blue, 0 (8-bit components).
struct TFrameObserver {
  std::function<void(const std::uint8_t* decoded_view, std::int32_t width, std::int32_t height,
                     const std::uint8_t* palette_entries)>
      after_frame;
};

// Runs one conversion with the parsed settings, printing to console; returns
// the exit status.
int convert_movie(const TRunSettings& settings, std::ostream& console, const TFrameObserver* observer = nullptr);

// The whole program after start-up: banner, command line, conversion.
int quarvel_main(const std::vector<std::string>& arguments);
