// The five cells at the fixed addresses of the reference host, where a capture
// library with its default settings looks for them: each variable has a
// section of its own, and tovel's linker script (host_cells.ld.in) puts the
// sections at their offsets in the first section of the program, which starts
// at 0x410000. check_host_cells.cmake fails the build if one of them moves.
#include "host_cells.h"

// Aligned as the cells are, no more: the compiler would place a long array on
// a wider boundary than its address allows.
#define HOST_CELL(name) __attribute__((section(".cells$" #name), used, aligned(4)))

extern "C" {
// From 0x410098 up to the frame flag at 0x4104D0.
HOST_CELL(movie_name) char host_movie_name[0x4D0 - 0x98] = {};
const std::uint32_t host_movie_name_capacity = sizeof(host_movie_name);
HOST_CELL(sound_gate) std::int32_t host_sound_gate = 0;
HOST_CELL(frame_flag) std::int32_t host_frame_flag = 0;
HOST_CELL(frames_played) std::int32_t host_frames_played = 0;
HOST_CELL(frames_dropped) std::int32_t host_frames_dropped = 0;
}
