// The sound opcodes of each chunk, with an in-memory stand-in for the sound
// source: which chunk asks for how much PCM, what the records carry, what the
// rate control is told, and the set-up chunks.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "mve/dpcm.h"
#include "mve/mve_writer.h"
#include "mve/sound_chunks.h"
#include "sound_chunks_test_kit.h"
#include "test_support.h"

namespace {

using namespace sound_chunks_kit;
using test_support::le16;
using test_support::le32;

Samples ramp(std::size_t n) {
  Samples s(n);
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<std::int16_t>((i * 37) % 20000 - 10000);
  return s;
}

TEST(SoundFormat, PublishedChunkSizes) {
  // The stand-in's published values agree with the sound source's known cases.
  const auto a = sound_format(22050, 2, 2, 15.0);
  EXPECT_EQ(a.sound_group_bytes, 88200);
  EXPECT_EQ(a.chunk_sound_bytes, 5884);
  EXPECT_EQ(a.group_first_bytes, 5824);
  const auto b = sound_format(22050, 2, 2, 29.97);
  EXPECT_EQ(b.sound_group_bytes, 88288);
  EXPECT_EQ(b.chunk_sound_bytes, 2944);
  EXPECT_EQ(b.group_first_bytes, 2912);
}

// Chunk numbers 0, N, 2N ... carry the group's remainder; every group adds up
// to exactly the sound of N frames, preload and frame chunks alike.
TEST(SoundChunks, GroupFirstChunksAndSequenceNumbers) {
  const auto format = sound_format(22050, 1, 2, 15.0);
  const auto movie = movie_info(15.0, 40);
  TMemorySound sound(pcm16_bytes(ramp(22050 * 4)), 2);
  TSoundChunks chunks(sound, format, movie);
  std::int32_t group_sum = 0;
  for (int n = 0; n < 45; ++n) {
    ASSERT_EQ(chunks.audio_chunk_number(), n);
    chunks.prepare_chunk_audio();
    const std::int32_t expected = n % 15 == 0 ? format.group_first_bytes : format.chunk_sound_bytes;
    EXPECT_EQ(chunks.chunk_pcm_bytes(n), expected);
    const TBlock& samples = chunks.samples_record();
    const TBlock& silence = chunks.silence_record();
    ASSERT_EQ(samples.data.size(), 6u + expected / 2 + 1) << n;
    EXPECT_EQ(le16(&samples.data[0]), n);
    EXPECT_EQ(le16(&samples.data[2]), 0x0001);
    EXPECT_EQ(le16(&samples.data[4]), expected);
    ASSERT_EQ(silence.data.size(), 6u);
    EXPECT_EQ(le16(&silence.data[0]), n);
    EXPECT_EQ(le16(&silence.data[2]), 0xFFFE);
    EXPECT_EQ(le16(&silence.data[4]), expected);

    // The rate control is told exactly what the chunk receives.
    TBlock chunk;
    block_init(video_frame, 0, chunk);
    const std::int32_t announced = chunks.chunk_audio_bytes();
    chunks.add_chunk_audio(chunk);
    EXPECT_EQ(static_cast<std::int32_t>(chunk.data.size()), announced);
    EXPECT_EQ(chunk.data[2], audio_samples);
    EXPECT_EQ(chunk.data[4 + samples.data.size() + 2], audio_silence);

    group_sum += expected;
    if (n % 15 == 14) {
      EXPECT_EQ(group_sum, format.sound_group_bytes);
      group_sum = 0;
    }
  }
}

// 16-bit sound is compressed in the chunk; 8-bit sound is carried as read.
TEST(SoundChunks, PayloadOfEachSampleWidth) {
  const Samples s = ramp(4000);
  for (int bytes_per_sample : {1, 2}) {
    for (int channels : {1, 2}) {
      const auto format = sound_format(11025, channels, bytes_per_sample, 10.0);
      auto pcm = bytes_per_sample == 2 ? pcm16_bytes(s) : pcm8_bytes(s);
      TMemorySound sound(pcm, bytes_per_sample);
      TSoundChunks chunks(sound, format, movie_info(10.0, 5));
      chunks.prepare_chunk_audio();
      const auto n = static_cast<std::size_t>(format.group_first_bytes);
      std::vector<std::uint8_t> expected(pcm.begin(), pcm.begin() + static_cast<std::ptrdiff_t>(n));
      if (bytes_per_sample == 2)
        expected.resize(static_cast<std::size_t>(compress_audio(expected.data(), static_cast<std::int32_t>(n), channels)));
      const TBlock& samples = chunks.samples_record();
      const std::vector<std::uint8_t> body(samples.data.begin() + 6, samples.data.end());
      EXPECT_EQ(body, expected) << bytes_per_sample << " bytes, " << channels << " channels";
      EXPECT_EQ(le16(&samples.data[4]), n);
    }
  }
}

// A track shorter than the movie: the chunk where it ends is padded and
// counts in full; every later chunk carries only audio_silence for all
// streams, with its normal number and size.
TEST(SoundChunks, SilenceAfterTheEndOfTheTrack) {
  const auto format = sound_format(11025, 1, 2, 10.0);
  const std::int32_t per_chunk = format.chunk_sound_bytes;
  TMemorySound sound(pcm16_bytes(ramp(static_cast<std::size_t>(format.group_first_bytes / 2 + per_chunk / 4))), 2);
  TSoundChunks chunks(sound, format, movie_info(10.0, 5));
  for (int n = 0; n < 4; ++n) {
    chunks.prepare_chunk_audio();
    const TBlock& silence = chunks.silence_record();
    const bool has_samples = n < 2;
    EXPECT_EQ(chunks.samples_record().data.empty(), !has_samples) << n;
    EXPECT_EQ(le16(&silence.data[0]), n);
    EXPECT_EQ(le16(&silence.data[2]), has_samples ? 0xFFFE : 0xFFFF);
    EXPECT_EQ(le16(&silence.data[4]), chunks.chunk_pcm_bytes(n));
    TBlock chunk;
    block_init(video_frame, 0, chunk);
    const std::int32_t announced = chunks.chunk_audio_bytes();
    if (!has_samples) {
      EXPECT_EQ(announced, 10);
    }
    chunks.add_chunk_audio(chunk);
    EXPECT_EQ(static_cast<std::int32_t>(chunk.data.size()), announced);
  }
}

// Without a sound track nothing is read, nothing appended, nothing counted.
TEST(SoundChunks, NoSoundDoesNothing) {
  TSoundFormat none;
  TMemorySound sound(pcm16_bytes(ramp(100)), 2);
  TSoundChunks chunks(sound, none, movie_info(15.0, 5));
  chunks.prepare_chunk_audio();
  EXPECT_EQ(chunks.chunk_audio_bytes(), 0);
  TBlock chunk;
  block_init(video_frame, 0, chunk);
  chunks.add_chunk_audio(chunk);
  EXPECT_TRUE(chunk.data.empty());
  EXPECT_EQ(chunks.audio_chunk_number(), 0);
  EXPECT_EQ(sound.reads(), 0);
}

// Chunks whose PCM does not fit the opcodes' 16-bit fields are refused when
// the object is made, before anything is written.
TEST(SoundChunks, OversizedChunksAreRefused) {
  TMemorySound sound({}, 2);
  EXPECT_THROW(TSoundChunks(sound, sound_format(48000, 2, 2, 2.0), movie_info(2.0, 5)), TSoundTooLarge);
  EXPECT_THROW(TSoundChunks(sound, sound_format(44100, 2, 1, 1.2), movie_info(1.2, 5)), TSoundTooLarge);
  EXPECT_NO_THROW(TSoundChunks(sound, sound_format(48000, 2, 2, 3.0), movie_info(3.0, 5)));
}

struct SetupCase {
  std::int32_t rate, channels, bytes_per_sample;
  double fps;
  std::uint16_t flags;
  int preload_chunks;
};

// The audio_setup chunk and the preload chunks, byte for byte where fixed.
TEST(SoundChunks, SetupAndPreloadChunks) {
  const SetupCase cases[] = {
      {22050, 1, 1, 15.0, 0, 14}, {22050, 2, 2, 15.0, 7, 14}, {44100, 1, 2, 29.97, 6, 29},
      {11025, 2, 1, 12.0, 1, 11}, {48000, 2, 2, 25.0, 7, 24}, {22050, 1, 2, 1.4, 6, 0},
  };
  test_support::TempDir dir;
  for (const auto& c : cases) {
    const auto format = sound_format(c.rate, c.channels, c.bytes_per_sample, c.fps);
    TMemorySound sound(std::vector<std::uint8_t>(static_cast<std::size_t>(c.rate) * 4, 0x40), c.bytes_per_sample);
    TSoundChunks chunks(sound, format, movie_info(c.fps, 10));
    const std::string path = dir.file("setup.mve");
    {
      TMveFile file;
      file.create(path);
      chunks.write_sound_setup(file);
      file.close();
    }
    const auto bytes = test_support::read_file(path);
    // audio_setup: chunk header, audio_alloc (version 1), end_of_chunk.
    const std::vector<std::uint8_t> head = {18, 0, audio_setup, 0, 10, 0, audio_alloc, 1, 0x54, 0xE9};
    ASSERT_GE(bytes.size(), 22u);
    EXPECT_TRUE(std::equal(head.begin(), head.end(), bytes.begin()));
    EXPECT_EQ(le16(&bytes[10]), c.flags) << c.rate;
    EXPECT_EQ(le16(&bytes[12]), c.rate);
    EXPECT_EQ(le32(&bytes[14]), static_cast<std::uint32_t>(format.sound_group_bytes));
    EXPECT_EQ(le32(&bytes[18]), 0x00010000u);  // end_of_chunk
    // Then the preload chunks, each sound opcodes and end_of_chunk.
    std::size_t pos = 22;
    int preload = 0;
    while (pos + 4 <= bytes.size()) {
      EXPECT_EQ(bytes[pos + 2], audio_preload);
      const std::size_t length = le16(&bytes[pos]);
      EXPECT_EQ(le32(&bytes[pos + length]), 0x00010000u);
      pos += 4 + length;
      ++preload;
    }
    EXPECT_EQ(pos, bytes.size());
    EXPECT_EQ(preload, c.preload_chunks) << c.fps;
    EXPECT_EQ(chunks.audio_chunk_number(), c.preload_chunks);
  }
}

}  // namespace
