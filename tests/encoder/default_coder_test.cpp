// The default coder: the order of its calls, and the run's statistics it
// gathers from the frames it codes.
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <vector>

#include "coders/default_coder.h"
#include "frame_encoder_test_kit.h"

namespace {

struct CoderRig {
  TRunSettings settings;
  TMovieInfo movie;
  TFrameCounters counters;
  TMveFile file;
  std::ostringstream console;
  std::unique_ptr<TPalette> palette = encoder_kit::grey_palette();
  TDefaultMethodCoder coder{settings, movie, counters, file, 0, 9, console};

  CoderRig() {
    movie.padded_width = movie.movie_width = 16;
    movie.padded_height = movie.movie_height = 8;
    movie.frames_per_second = movie.fps_rounded = 15;
  }
};

}  // namespace

// Calls out of order are refused instead of reading what does not exist.
TEST(DefaultCoder, CallsOutOfOrderAreRefused) {
  CoderRig bare;
  std::vector<std::uint8_t> frame(16 * 8 * 3, 0);
  EXPECT_THROW(bare.coder.compress_frame(frame.data(), 100, false), std::logic_error);
  EXPECT_THROW(bare.coder.frame_budget(0), std::logic_error);
  EXPECT_THROW(bare.coder.coded_frame(), std::logic_error);
  EXPECT_THROW(bare.coder.code_frame(frame.data(), 0), std::logic_error);

  CoderRig rig;
  rig.coder.setup_encoder(16, 8, *rig.palette, false);
  EXPECT_THROW(rig.coder.coded_frame(), std::logic_error);  // nothing coded yet
  rig.counters.frame_number = 1;
  const TCodedFrame coded = rig.coder.code_frame(frame.data(), 0);
  // Two black blocks on a first frame: solid colour, one payload byte each.
  EXPECT_EQ(coded.codes, (TBytes{code_solid, code_solid}));
  EXPECT_EQ(coded.payload_ends, (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(coded.payloads.size(), 2u);
  EXPECT_EQ(rig.coder.shown_picture(), rig.coder.views().current_view.get());
}

// Energy is the sum of the squares of every source byte, the error the sum of
// the coded frames' errors; the store figures come from the rate control.
TEST(DefaultCoder, StatisticsOfTheRun) {
  CoderRig rig;
  rig.coder.setup_encoder(16, 8, *rig.palette, false);
  EXPECT_EQ(rig.coder.block_count(), 2);
  EXPECT_EQ(rig.coder.store_bytes_per_block(), 1020);
  std::vector<std::uint8_t> frame(16 * 8 * 3);
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i % 3 == 0 ? 10 : 11);
  double frame_errors = 0;
  for (int f = 1; f <= 2; ++f) {
    rig.counters.frame_number = f;
    rig.counters.first_frame_pending = f == 1;
    // No bytes to spare: every block goes to its cheapest method.
    rig.coder.compress_frame(frame.data(), 0, false);
    frame_errors += rig.coder.rate_control().frame_error();
  }
  EXPECT_EQ(rig.coder.total_energy(), 2.0 * 16 * 8 * (100 + 121 + 121));
  EXPECT_EQ(rig.coder.total_error(), frame_errors);
  EXPECT_GT(rig.coder.total_error(), 0.0);  // greys 10, 11, 11 have no exact palette entry
  EXPECT_GT(rig.coder.peak_store_bytes(), 0);
  EXPECT_LE(rig.coder.peak_store_bytes(), 2 * 1020);
}
