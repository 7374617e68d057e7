// The pieces of -compat on their own: block colours moved to other palette
// entries (checked by the player's own decoder), the DPCM coder that never
// needs the 16-bit wrap, and the sound chunks' silence and preload rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <stdexcept>
#include <vector>

#include "mve/block_colours.h"
#include "colours/palette.h"
#include "mve/dpcm.h"
#include "mve/sound_chunks.h"
#include "sound_chunks_test_kit.h"
#include "test_support.h"
#include "video_decoder8.h"

namespace {

using namespace sound_chunks_kit;
using Bytes = std::vector<std::uint8_t>;

// The payload length of each code's form, chosen by its first colours.
std::size_t form_length(std::uint8_t code, const Bytes& p) {
  switch (code) {
    case 0x7: return p[0] <= p[1] ? 10 : 4;
    case 0x8: return p[0] <= p[1] ? 16 : 12;
    case 0x9: return 4 + (p[0] <= p[1] ? (p[2] <= p[3] ? 16 : 4) : 8);
    case 0xA: return p[0] <= p[1] ? 32 : 24;
    case 0xB: return 64;
    case 0xC: return 16;
    case 0xD: return 4;
    case 0xE: return 1;
    case 0xF: return 2;
  }
  return 0;
}

// One block drawn by the player's decoder: the left block of a 16x8 picture,
// the right one left as it was.
Bytes draw_block(std::uint8_t code, const Bytes& payload) {
  mve::TVideoDecoder8 decoder;
  decoder.allocate(2, 1);
  const std::uint8_t map = static_cast<std::uint8_t>(code | 0x10);
  decoder.set_map(&map, 1);
  Bytes data(14, 0);
  data[8] = 2;
  data[10] = 1;
  data[12] = 1;
  data.insert(data.end(), payload.begin(), payload.end());
  decoder.decode(data.data(), data.size());
  Bytes block;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) block.push_back(decoder.picture()[y * 16 + x]);
  return block;
}

// Every code and form of colours, random colours 0..253: after moving the
// colours by one, the player draws every pixel one entry higher.
TEST(BlockColours, PlayerDrawsEveryFormOneEntryHigher) {
  std::mt19937 random(28);
  std::uniform_int_distribution<int> byte(0, 253);
  for (std::uint8_t code : {0x7, 0x8, 0x9, 0xA, 0xB, 0xC, 0xD, 0xE, 0xF}) {
    for (int trial = 0; trial < 200; ++trial) {
      Bytes payload(64);
      for (auto& b : payload) b = static_cast<std::uint8_t>(byte(random));
      payload.resize(form_length(code, payload));
      const Bytes before = draw_block(code, payload);
      Bytes moved = payload;
      offset_block_colours(code, moved.data(), moved.size(), 1);
      Bytes expected = before;
      for (auto& v : expected) ++v;
      ASSERT_EQ(draw_block(code, moved), expected) << "code " << int{code} << " trial " << trial;
    }
  }
}

TEST(BlockColours, CopiesKeepTheirPayloads) {
  Bytes motion = {0x5A};
  offset_block_colours(0x4, motion.data(), motion.size(), 1);
  EXPECT_EQ(motion, Bytes{0x5A});
  offset_block_colours(0x0, nullptr, 0, 1);
  offset_block_colours(0x1, nullptr, 0, 1);
}

TEST(BlockColours, FaultsAreRefusedAndThePayloadKept) {
  Bytes solid = {255};
  EXPECT_THROW(offset_block_colours(0xE, solid.data(), solid.size(), 1), std::invalid_argument);
  EXPECT_EQ(solid, Bytes{255});
  Bytes two = {3, 255, 1, 2};  // the cell form of 0x7 keeps its order but the colour passes
  EXPECT_THROW(offset_block_colours(0x7, two.data(), two.size(), 1), std::invalid_argument);
  EXPECT_EQ(two, (Bytes{3, 255, 1, 2}));
  Bytes short_pattern = {1, 2, 0, 0};  // P0 <= P1 needs 8 bytes of pixel bits
  EXPECT_THROW(offset_block_colours(0x7, short_pattern.data(), short_pattern.size(), 1), std::invalid_argument);
  Bytes raw(63, 0);
  EXPECT_THROW(offset_block_colours(0xB, raw.data(), raw.size(), 1), std::invalid_argument);
  EXPECT_THROW(offset_block_colours(0x10, raw.data(), 0, 1), std::invalid_argument);
}

// A palette kept to fewer colours loses its repeated colours first, then the
// later colour of the closest pair, one at a time.
TEST(PaletteLimit, RepeatsThenClosestPairsGo) {
  auto palette = palette_create(256);
  const std::vector<std::uint8_t> entries = {0,   0,   0,   0, 0,   0,   0,   0,  // black twice
                                             100, 100, 100, 0, 103, 100, 100, 0,  // 9 apart
                                             200, 0,   0,   0, 0,   200, 0,   0, 0, 0, 200, 0, 250, 250, 250, 0};
  palette_set(*palette, entries.data(), 8);
  palette_limit_colours(*palette, 7);
  EXPECT_EQ(palette->colour_count, 7);
  palette_limit_colours(*palette, 6);
  ASSERT_EQ(palette->colour_count, 6);
  std::vector<TPaletteColour> kept(palette->colour_table.begin(), palette->colour_table.begin() + 6);
  EXPECT_EQ(std::count(kept.begin(), kept.end(), TPaletteColour{0, 0, 0}), 1);
  EXPECT_EQ(std::count(kept.begin(), kept.end(), TPaletteColour{100, 100, 100}) +
                std::count(kept.begin(), kept.end(), TPaletteColour{103, 100, 100}),
            1);
  for (const TPaletteColour& c : {TPaletteColour{200, 0, 0}, TPaletteColour{0, 200, 0}, TPaletteColour{0, 0, 200},
                                  TPaletteColour{250, 250, 250}})
    EXPECT_EQ(std::count(kept.begin(), kept.end(), c), 1);
  palette_limit_colours(*palette, 10);  // already within: unchanged
  EXPECT_EQ(palette->colour_count, 6);
}

std::int32_t wrap16(std::int32_t v) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(v)); }

// One sample coded against a seed: the code byte.
std::uint8_t code_for(std::int16_t seed, std::int16_t sample, bool unwrapped) {
  Bytes pcm = pcm16_bytes({seed, sample});
  const std::int32_t n = unwrapped ? compress_audio_unwrapped(pcm.data(), 4, 1) : compress_audio(pcm.data(), 4, 1);
  EXPECT_EQ(n, 3);
  return pcm[2];
}

// For predictor and sample pairs over the whole range: the unwrapped code
// never takes the predictor out of the 16-bit range, it is the nearest value
// any such code reaches, and where the usual code needs no wrap it is that code.
TEST(UnwrappedDpcm, NearestStepInsideTheRange) {
  std::vector<std::int32_t> values = {-32768, -32767, -30000, -1000, -1, 0, 1, 46, 1000, 30000, 32766, 32767};
  std::mt19937 random(6);
  std::uniform_int_distribution<int> any(-32768, 32767);
  for (int i = 0; i < 200; ++i) values.push_back(any(random));
  int replaced = 0;
  for (std::int32_t p : values) {
    for (std::int32_t s : values) {
      const std::uint8_t code = code_for(static_cast<std::int16_t>(p), static_cast<std::int16_t>(s), true);
      const std::int32_t v = p + wrap16(delta_table[code]);
      ASSERT_GE(v, -32768) << p << " " << s;
      ASSERT_LE(v, 32767) << p << " " << s;
      std::int32_t nearest = 1 << 20;
      for (int c = 0; c < 256; ++c) {
        const std::int32_t w = p + wrap16(delta_table[static_cast<std::size_t>(c)]);
        if (w >= -32768 && w <= 32767) nearest = std::min(nearest, std::abs(w - s));
      }
      const std::uint8_t usual = code_for(static_cast<std::int16_t>(p), static_cast<std::int16_t>(s), false);
      const std::int32_t usual_sum = p + wrap16(delta_table[usual]);
      if (usual_sum >= -32768 && usual_sum <= 32767) {
        ASSERT_EQ(code, usual) << p << " " << s;
      } else {
        ++replaced;
        ASSERT_EQ(std::abs(v - s), nearest) << p << " " << s;
      }
    }
  }
  EXPECT_GT(replaced, 100);
}

TEST(UnwrappedDpcm, FullScaleJumpTakesTheLargestStep) {
  // The usual code 127 (65535) reaches 32767 only through the wrap.
  EXPECT_EQ(code_for(-32768, 32767, false), 127);
  EXPECT_EQ(code_for(-32768, 32767, true), 119);  // +32589: -179
  EXPECT_EQ(code_for(32767, -32768, true), 137);  // -32589: 178
  // An overshoot corrected by one step needs no wrap: the same code.
  EXPECT_EQ(code_for(30000, 32767, true), 0x5A);
}

TEST(UnwrappedDpcm, OrdinarySoundCodesAsUsual) {
  for (int channels : {1, 2}) {
    Bytes a = pcm16_bytes(music(22050, channels, 0.5));
    Bytes b = a;
    const std::int32_t n = static_cast<std::int32_t>(a.size());
    EXPECT_EQ(compress_audio(a.data(), n, channels), compress_audio_unwrapped(b.data(), n, channels));
    EXPECT_EQ(a, b);
  }
}

// -compat preloads at most 62 chunks; below 63 frames per second it changes nothing.
TEST(CompatSoundChunks, PreloadChunks) {
  struct Case {
    double fps;
    bool compat;
    std::int32_t preload;
  };
  for (const Case& c : {Case{75, false, 74}, Case{75, true, 62}, Case{63, true, 62}, Case{62, true, 61},
                        Case{15, true, 14}, Case{1.4, true, 0}}) {
    TMemorySound sound(pcm16_bytes(music(22050, 1, 0.2)), 2);
    const auto format = sound_format(22050, 1, 2, c.fps);
    const auto movie = movie_info(c.fps, 10);
    TSoundChunks chunks(sound, format, movie, c.compat);
    EXPECT_EQ(chunks.preload_chunks(), c.preload) << c.fps << (c.compat ? " -compat" : "");
  }
}

// After an 8-bit track ends, a -compat chunk carries samples of the middle
// value where a plain chunk carries only a silence opcode for all streams.
TEST(CompatSoundChunks, EightBitSilenceAsSamples) {
  for (bool compat : {false, true}) {
    const auto format = sound_format(11025, 2, 1, 10.0);
    TMemorySound sound(pcm8_bytes(music(11025, 2, 0.15)), 1);
    TSoundChunks chunks(sound, format, movie_info(10.0, 5), compat);
    TBlock chunk;
    for (int n = 0; n < 3; ++n) {
      chunks.prepare_chunk_audio();
      chunks.add_chunk_audio(chunk);
    }
    chunks.prepare_chunk_audio();
    const TBlock& samples = chunks.samples_record();
    const TBlock& silence = chunks.silence_record();
    const std::int32_t size = chunks.chunk_pcm_bytes(3);
    if (!compat) {
      EXPECT_TRUE(samples.data.empty());
      EXPECT_EQ(test_support::le16(&silence.data[2]), 0xFFFF);
      continue;
    }
    ASSERT_EQ(samples.data.size(), 6u + static_cast<std::size_t>(size));
    EXPECT_EQ(test_support::le16(&samples.data[2]), 0x0001);
    EXPECT_TRUE(std::all_of(samples.data.begin() + 6, samples.data.end(), [](std::uint8_t b) { return b == 0x80; }));
    EXPECT_EQ(test_support::le16(&silence.data[2]), 0xFFFE);
  }
}

}  // namespace
