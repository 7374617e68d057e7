// A movie written by the frame chunks alone: header, video_setup, frames,
// closing chunks, with the run values a driver would hand in.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>

#include "chunks_mve_kit.h"
#include "movie_chunks.h"
#include "mve_writer.h"

struct ChunksRig {
  TRunSettings settings;
  TMovieInfo movie;
  TFrameCounters counters;
  TPalette6 palette6;
  std::ostringstream progress;
  TMveFile file;
  std::unique_ptr<TMovieChunks> chunks;

  ChunksRig(int width, int height, double fps, bool old_method = true, TDefaultCoder* coder = nullptr,
            TChunkAudio* audio = nullptr, int first_frame = 0) {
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
    TMovieChunksContext ctx{settings, movie, counters, palette6, first_frame};
    ctx.default_coder = coder;
    ctx.audio = audio;
    ctx.progress = &progress;
    chunks = std::make_unique<TMovieChunks>(ctx);
  }

  void open(const std::string& path) {
    file.create(path);
    file.write_file_header();
    chunks->write_video_setup(file);
    chunks->frame_ring().create_frame_ring();
  }
  // frame: index picture, top row first (the old method's pictures arrive bottom-up).
  void add_frame(const chunks_kit::Bytes& frame) {
    const auto bottom_up = chunks_kit::flip_rows(frame, movie.padded_width, movie.padded_height);
    chunks->code_mapped_frame(file, bottom_up.data());
  }
  void finish() {
    chunks->frame_ring().free_frame_ring();
    file.write_stream_end();
    file.write_file_end();
    file.close();
  }
};

// tovel, the reference player, must show exactly the expected frames (index
// pictures, top row first). Built without the player, the test says so.
inline void expect_tovel_shows(const std::string& movie, const std::vector<chunks_kit::Bytes>& expected,
                               const std::string& what) {
#ifdef TOVEL_BIN
  std::vector<chunks_kit::Bytes> shown;
  std::string error;
  ASSERT_TRUE(chunks_kit::tovel_frames(TOVEL_BIN, movie, shown, error)) << what << ": " << error;
  EXPECT_TRUE(shown == expected) << what << ": tovel shows other frames";
#else
  std::printf("tovel is not part of this build: %s checked by the test kit's player only\n", what.c_str());
#endif
}
