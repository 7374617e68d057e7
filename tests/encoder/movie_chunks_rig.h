// A movie written by the frame chunks alone: header, video_setup, frames,
// closing chunks, with the run values a driver would hand in.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "movie_chunks_test_kit.h"
#include "coders/fast_coder.h"
#include "mve/movie_chunks.h"
#include "mve/mve_writer.h"
#include "colours/palette.h"

struct ChunksRig {
  TRunSettings settings;
  TRunDecisions decisions;
  TMovieInfo movie;
  TFrameCounters counters;
  TPalette6 palette6;
  TChunkAudio* audio = nullptr;
  std::unique_ptr<TPalette> palette = palette_create(max_palette_colours);
  TMveFile file;
  std::unique_ptr<TMovieChunks> chunks;
  std::unique_ptr<TFastCoder> fast_coder;  // old method: made by open, from the decisions then

  ChunksRig(int width, int height, double fps, bool old_method = true, TChunkAudio* audio_ = nullptr)
      : audio(audio_) {
    settings.old_method = old_method;
    movie.padded_width = movie.movie_width = width;
    movie.padded_height = movie.movie_height = height;
    movie.frames_per_second = fps;
    for (int i = 0; i < 256; ++i) {
      palette6.red[i] = static_cast<std::uint8_t>(i & 63);
      palette6.green[i] = static_cast<std::uint8_t>((i >> 2) & 63);
      palette6.blue[i] = static_cast<std::uint8_t>((i * 7) & 63);
    }
    palette6.palette_colours = 256;
  }

  void open(const std::string& path) {
    chunks = std::make_unique<TMovieChunks>(TMovieChunksContext{settings, decisions, movie, counters, palette6, audio});
    if (settings.old_method)
      fast_coder = std::make_unique<TFastCoder>(movie.padded_width, movie.padded_height, *palette, false,
                                                decisions.per_frame_palette);
    file.create(path);
    file.write_file_header();
    chunks->write_video_setup(file);
  }
  // frame: index picture, top row first, coded by the old method.
  void add_frame(const movie_chunks_kit::Bytes& frame) { add_coded(fast_coder->code_mapped_frame(frame.data())); }
  void add_coded(const TCodedFrame& coded) {
    counters.frame_number += 1;
    chunks->write_frame(file, coded);
  }
  void finish() {
    file.write_stream_end();
    file.write_file_end();
    file.close();
  }
};

// tovel, the reference player, must show exactly the expected frames (index
// pictures, top row first). Built without the player, the test says so.
inline void expect_tovel_shows(const std::string& movie, const std::vector<movie_chunks_kit::Bytes>& expected,
                               const std::string& what) {
#ifdef TOVEL_BIN
  std::vector<movie_chunks_kit::Bytes> shown;
  std::string error;
  ASSERT_TRUE(movie_chunks_kit::tovel_frames(TOVEL_BIN, movie, shown, error)) << what << ": " << error;
  EXPECT_TRUE(shown == expected) << what << ": tovel shows other frames";
#else
  std::printf("tovel is not part of this build: %s checked by the test kit's player only\n", what.c_str());
#endif
}
