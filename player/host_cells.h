// The five cells the capture library finds in the player by name (dlsym), as
// C symbols of the executable.
#pragma once

#include <cstdint>

extern "C" {
// The movie to play, NUL-terminated; the capture library fills it at start-up.
// Empty: the player plays the movie named on its command line.
// Its size is host_movie_name_capacity (the Windows build places it between
// other cells at fixed addresses).
extern char host_movie_name[];
extern const std::uint32_t host_movie_name_capacity;
// 1 while the player feeds the movie's own sound to DirectSound, 0 while it
// writes padding silence or plays no sound.
extern std::int32_t host_sound_gate;
// Set by the capture library at each recorded frame; the player never touches it.
extern std::int32_t host_frame_flag;
// Frames shown, and frames decoded but skipped because the player was late.
extern std::int32_t host_frames_played;
extern std::int32_t host_frames_dropped;
}
