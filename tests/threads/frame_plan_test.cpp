// The default coder's schedule of a frame: the plan chosen from what the
// frame is, and the work begun on the next frame, which counts only for the
// frame it was made of.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <random>
#include <sstream>
#include <vector>

#include "coders/default_coder.h"
#include "encoder/frame_encoder_test_kit.h"

namespace {

std::string describe(const TFramePlan& plan) {
  std::ostringstream out;
  out << "on_workers " << plan.on_workers << ", mapped_ahead " << plan.mapped_ahead << ", previous_colours "
      << plan.previous_colours << ", quadrant_sums " << plan.quadrant_sums << ", evaluation "
      << static_cast<int>(plan.evaluation) << ", finish " << static_cast<int>(plan.finish);
  return out.str();
}

TEST(FramePlan, EveryKindOfFrame) {
  using E = TBlockEvaluation;
  using F = TFrameFinish;
  using A = TFrameAhead;
  struct Case {
    const char* name;
    TFrameFacts frame;
    TFramePlan plan;
  };
  const Case cases[] = {
      {"one thread, first frame", {}, {}},
      // On one thread nothing is begun of the next frame.
      {"one thread, -hq, mapped ahead, the next frame given",
       {.high_quality = true, .previous_view = true, .prepared = true, .next_prepared = true},
       {.mapped_ahead = true, .previous_colours = true, .quadrant_sums = true}},
      {"one thread, refined palette", {.refined_palette = true, .previous_view = true}, {.previous_colours = true}},
      {"one thread, -hq on the first frame: nothing to search", {.high_quality = true}, {}},
      {"workers, first frame, next frame prepared",
       {.workers = true, .prepared = true, .next_prepared = true},
       {.on_workers = true, .mapped_ahead = true, .finish = F::beside_next_pictures_and_chains}},
      {"workers, its chains made ahead",
       {.workers = true, .previous_view = true, .prepared = true, .next_prepared = true,
        .ahead = A::pictures_and_chains},
       {.on_workers = true, .mapped_ahead = true, .evaluation = E::chains_ahead,
        .finish = F::beside_next_pictures_and_chains}},
      {"workers, its chains made ahead, the last frame",
       {.workers = true, .previous_view = true, .prepared = true, .ahead = A::pictures_and_chains},
       {.on_workers = true, .mapped_ahead = true, .evaluation = E::chains_ahead, .finish = F::drawing_on_workers}},
      {"workers, -hq, its pictures made ahead",
       {.workers = true, .high_quality = true, .previous_view = true, .prepared = true, .next_prepared = true,
        .ahead = A::pictures},
       {.on_workers = true, .mapped_ahead = true, .previous_colours = true, .quadrant_sums = true,
        .evaluation = E::pictures_ahead, .finish = F::beside_next_pictures}},
      // Chains offered without a motion search do not serve a frame that searches.
      {"workers, -hq on a frame whose chains were made without",
       {.workers = true, .high_quality = true, .previous_view = true, .prepared = true, .next_prepared = true,
        .ahead = A::pictures_and_chains},
       {.on_workers = true, .mapped_ahead = true, .previous_colours = true, .quadrant_sums = true,
        .evaluation = E::pictures_ahead, .finish = F::beside_next_pictures}},
      {"workers, refined palette",
       {.workers = true, .refined_palette = true, .previous_view = true, .prepared = true, .next_prepared = true,
        .ahead = A::pictures},
       {.on_workers = true, .mapped_ahead = true, .previous_colours = true, .evaluation = E::pictures_ahead,
        .finish = F::beside_next_pictures}},
      // The next frame is begun on only with this one's mappings made ahead too.
      {"workers, mapped now, next frame prepared",
       {.workers = true, .previous_view = true, .next_prepared = true},
       {.on_workers = true, .finish = F::drawing_on_workers}},
      {"workers, -hq, mapped now", {.workers = true, .high_quality = true, .previous_view = true},
       {.on_workers = true, .previous_colours = true, .quadrant_sums = true, .finish = F::drawing_on_workers}},
  };
  for (const Case& c : cases) {
    const TFramePlan plan = plan_frame(c.frame);
    EXPECT_TRUE(plan == c.plan) << c.name << "\n  planned:  " << describe(plan) << "\n  expected: " << describe(c.plan);
  }
}

// A coder of 64 x 48 pictures (three batches of blocks) on three workers of
// its own, or on this thread.
struct CoderRig {
  TRunSettings settings;
  TMovieInfo movie;
  TFrameCounters counters;
  TMveFile file;
  std::ostringstream console;
  std::unique_ptr<TPalette> palette = encoder_kit::cube_palette();
  std::unique_ptr<TDefaultMethodCoder> coder;

  explicit CoderRig(std::int32_t threads) {
    settings.threads = threads;
    movie.padded_width = movie.movie_width = 64;
    movie.padded_height = movie.movie_height = 48;
    movie.frames_per_second = movie.fps_rounded = 15;
    coder = std::make_unique<TDefaultMethodCoder>(settings, movie, counters, file, 0, 9, console);
    coder->setup_encoder(64, 48, *palette, false);
  }
};

using Picture = std::vector<std::uint8_t>;

// Colour bands moving right by `shift` pixels, with noise: copies, motion and
// every picture method have something to offer.
Picture moving_bands(int shift, unsigned seed) {
  Picture rgb(64 * 48 * 3);
  std::mt19937 random(seed);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) {
      std::uint8_t* pixel = &rgb[static_cast<std::size_t>(3 * (y * 64 + x))];
      const int band = ((x - shift + 64) / 8 + y / 12) % 6;
      pixel[0] = static_cast<std::uint8_t>(band * 51);
      pixel[1] = static_cast<std::uint8_t>(((x - shift + 64) * 4 + y) % 256);
      pixel[2] = static_cast<std::uint8_t>(random() % 256);
    }
  return rgb;
}

struct Coded {
  TBytes codes;
  TBytes payloads;
  std::vector<std::uint32_t> ends;
  Picture shown;
  bool operator==(const Coded&) const = default;
};

Coded coded_of(TDefaultMethodCoder& coder) {
  const TCodedFrame frame = coder.coded_frame();
  return {frame.codes, frame.payloads, frame.payload_ends,
          Picture(coder.shown_picture(), coder.shown_picture() + 64 * 48)};
}

// Whatever the workers begin of the frame announced as the next one (its
// chains, or with -hq its picture methods), the frame then coded comes out
// as if nothing had been begun: the same when it is that frame, when it is
// another, and when it searches motion where the work begun did not.
TEST(FramePlan, WorkAheadCountsForItsOwnFrameOnly) {
  const Picture first = moving_bands(0, 1);
  const Picture announced = moving_bands(3, 2);
  const Picture other = moving_bands(20, 3);
  struct Case {
    const char* name;
    const Picture* second;
    bool first_high_quality;
    bool second_high_quality;
  };
  const Case cases[] = {
      {"the announced frame", &announced, false, false},
      {"the announced frame with -hq", &announced, false, true},
      {"the announced frame, both with -hq", &announced, true, true},
      {"another frame", &other, false, false},
      {"another frame with -hq", &other, false, true},
      {"another frame, both with -hq", &other, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CoderRig ahead(4);
    CoderRig alone(4);
    CoderRig one_thread(1);
    ASSERT_GT(ahead.coder->threads(), 1);
    const std::size_t bytes = ahead.coder->prepared_bytes();
    Picture first_prepared(bytes), announced_prepared(bytes), other_prepared(bytes);
    ahead.coder->prepare_frame(first.data(), first_prepared.data());
    ahead.coder->prepare_frame(announced.data(), announced_prepared.data());
    ahead.coder->prepare_frame(other.data(), other_prepared.data());
    const std::uint8_t* const second_prepared =
        c.second == &announced ? announced_prepared.data() : other_prepared.data();
    const TFrameToCode next{announced.data(), announced_prepared.data()};
    // A budget that makes the blocks step down their chains.
    constexpr std::int32_t budget = 400;
    std::vector<Coded> results[3];
    CoderRig* const rigs[3] = {&ahead, &alone, &one_thread};
    for (int r = 0; r < 3; ++r) {
      TDefaultMethodCoder& coder = *rigs[r]->coder;
      rigs[r]->counters.frame_number = 1;
      rigs[r]->counters.first_frame_pending = true;
      coder.compress_frame(first.data(), budget, c.first_high_quality, first_prepared.data(), r == 0 ? &next : nullptr);
      results[r].push_back(coded_of(coder));
      rigs[r]->counters.frame_number = 2;
      rigs[r]->counters.first_frame_pending = false;
      coder.compress_frame(c.second->data(), budget, c.second_high_quality, second_prepared);
      results[r].push_back(coded_of(coder));
    }
    EXPECT_TRUE(results[0] == results[1]) << "the work begun ahead changed the frames";
    EXPECT_TRUE(results[1] == results[2]) << "the workers code otherwise than one thread";
    EXPECT_EQ(ahead.console.str(), one_thread.console.str());
  }
}

}  // namespace
