/*
 * Defines the cells as ordinary zeroed globals, leaving their addresses to the linker.
 */
#include "host_cells.h"

extern "C" {
char host_movie_name[4096] = {};
const std::uint32_t host_movie_name_capacity = sizeof(host_movie_name);
std::int32_t host_sound_gate = 0;
std::int32_t host_frame_flag = 0;
std::int32_t host_frames_played = 0;
std::int32_t host_frames_dropped = 0;
}
