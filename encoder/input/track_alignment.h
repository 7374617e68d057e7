// A sound track aligned to the movie's clock, as both media inputs align it:
// a track that starts later than the movie's first frame is led in with
// silence, one that starts earlier loses what comes before.
#pragma once

#include <cstdint>
#include <vector>

#include "input/stream_audio.h"

// Samples at rate between the movie's first frame (origin) and the track's
// start, both in seconds on the file's clock: positive, silence to lead in;
// negative, samples to drop.
std::int64_t samples_to_track_start(double track_start, double origin, std::uint32_t rate);

// Appends the next silence of the target format, at most a second of it (a
// hostile start time cannot size a buffer), counting silence_left down:
// the bytes appended.
int append_lead_in(std::vector<std::uint8_t>& out, std::int64_t& silence_left, const TWaveFormat& target);
