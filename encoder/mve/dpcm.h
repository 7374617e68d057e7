// MVE DPCM sound coding: 16-bit PCM becomes one code byte per sample after the
// first sample of each channel. The coder keeps its predictor in the decoder's
// 16-bit wrapping arithmetic, so coder and player never drift apart.
#pragma once

#include <array>
#include <cstdint>

// The decoded change for each code byte. Entries 0..127 rise from 0 to 65535;
// entry 128 is 1 and entry 256 - k is the negative of entry k. Taken modulo
// 65536 as signed 16-bit numbers these are the deltas the player applies.
extern const std::array<std::int32_t, 256> delta_table;

// Code of a non-negative difference magnitude d: d itself below 44, then the
// truncated logarithm trunc(ln(d) * 11.5131), rising to 127.
using TStepIndex = std::array<std::uint8_t, 65536>;

void build_step_index(TStepIndex& step_index);

// The table every coder uses, built once when first asked for (the program
// asks at start-up, so no coding step pays for it).
const TStepIndex& step_index();

// Compresses the signed 16-bit little-endian PCM in buffer (interleaved when
// channels is 2) in place and returns the compressed length: the first sample
// of each channel raw, then one code byte per further sample. byte_count is a
// whole number of sample frames; channels is 1 or 2.
std::int32_t compress_audio(std::uint8_t* buffer, std::int32_t byte_count, std::int32_t channels);

// compress_audio with codes whose every step stays inside the 16-bit range
// without the wrap-around: the players that saturate their predictor instead
// of wrapping it then decode the same samples as those that wrap. Where the
// usual code would need the wrap, the nearest value reachable without it is
// taken (a full-scale jump then takes two samples).
std::int32_t compress_audio_unwrapped(std::uint8_t* buffer, std::int32_t byte_count, std::int32_t channels);
