// The old method's byte kernels: which of 16 bytes in a row equal one value,
// as a mask. The motion filter asks it of its probe pixels against the next
// row of candidates, the colour census of its table of marks (value 0). Two
// sets of the same functions: plain_kernels, a loop over the bytes, and
// sse2_kernels, wherever the compiler targets SSE2 (as every x86-64 and the
// Windows build do); both give the same masks. The coder calls the names
// declared at the end, which are the SSE2 set where it exists and the plain
// one otherwise (a build with CMAKE_CXX_FLAGS=-U__SSE2__ takes the plain one);
// the tests call both sets by name and compare them.
#pragma once

#include <cstdint>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace plain_kernels {

// The value the bytes are compared with, as it is.
using TByteProbe = std::uint8_t;
inline TByteProbe byte_probe(std::uint8_t value) { return value; }

// Bit d (of the low 16) set when bytes[d] equals the probe's value; the 16
// bytes from bytes on are read, no alignment asked.
inline std::uint32_t matching_bytes(const std::uint8_t* bytes, TByteProbe value) {
  std::uint32_t mask = 0;
  for (int d = 0; d < 16; ++d) mask |= static_cast<std::uint32_t>(bytes[d] == value) << d;
  return mask;
}

}  // namespace plain_kernels

#ifdef __SSE2__
namespace sse2_kernels {

// The value in all 16 lanes, made once for all the rows it is compared with.
using TByteProbe = __m128i;
inline TByteProbe byte_probe(std::uint8_t value) { return _mm_set1_epi8(static_cast<char>(value)); }

// One compare of all 16 bytes and their sign bits gathered. An unaligned
// load: the candidates of a row start at any pixel, and operator new of
// 32-bit Windows gives 8-byte alignment only, so not even the census table's
// alignas(16) holds in frames on the heap.
inline std::uint32_t matching_bytes(const std::uint8_t* bytes, const TByteProbe& value) {
  const __m128i at = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(at, value)));
}

}  // namespace sse2_kernels

namespace target_kernels = sse2_kernels;
#else
namespace target_kernels = plain_kernels;
#endif

// The kernels the coder runs: the fastest set the target has.
using target_kernels::byte_probe;
using target_kernels::matching_bytes;
using target_kernels::TByteProbe;
