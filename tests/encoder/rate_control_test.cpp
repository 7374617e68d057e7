// Rate control: store sizing, the chain rule, the step queue and the frame
// budget, each against small cases worked out by hand.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "blocks/block_coding.h"
#include "blocks/frame_buffers.h"
#include "coders/rate_control.h"

namespace {

// Run values a driver would hand to the rate control, for a W x H frame.
struct Rig {
  TRunSettings settings;
  TMovieInfo movie;
  TFrameCounters counters;
  TMveFile file;
  std::ostringstream console;
  std::unique_ptr<TRateControl> rate;

  Rig(int width, int height, int fps = 15, int first = 0, int last = 99) {
    movie.padded_width = movie.movie_width = width;
    movie.padded_height = movie.movie_height = height;
    movie.frames_per_second = fps;
    movie.fps_rounded = fps;
    rate = std::make_unique<TRateControl>(settings, movie, counters, file, first, last, console);
    rate->setup((width / 8) * (height / 8));
  }
};

// A candidate offered to build_chain: a code with one of its payload lengths,
// and its error.
enum Kind { raw, previous_copy, solid, checker, quad_solid, two_cells, four_cells, two_pixels, half_res, four_pixels, quad_four };

TBlockCandidate candidate_of(Kind kind, std::int32_t error) {
  struct TKindCode {
    std::uint8_t code;
    std::int32_t size;
  };
  static const TKindCode codes[] = {{code_raw, 64},        {code_previous_copy, 0}, {code_solid, 1},
                                    {code_checker, 2},     {code_quad_solid, 4},    {code_two_colour, 4},
                                    {code_four_colour, 8}, {code_two_colour, 10},   {code_half_res, 16},
                                    {code_four_colour, 20}, {code_quad_four_colour, 32}};
  const TKindCode& k = codes[kind];
  return TBlockCandidate{.error = error, .size = k.size, .code = k.code};
}

struct Offer {
  Kind kind;
  std::int32_t error;
};

// Builds block's chain from plain (size, error) candidates.
void offer(TRateControl& rate, std::int32_t block, const std::vector<Offer>& offers) {
  std::vector<TBlockCandidate> candidates;
  for (const Offer& o : offers) candidates.push_back(candidate_of(o.kind, o.error));
  std::vector<const TBlockCandidate*> list;
  for (const TBlockCandidate& c : candidates) list.push_back(&c);
  rate.build_chain(block, list.data(), static_cast<std::int32_t>(list.size()));
}

struct Point {
  std::int32_t size;   // absolute payload length
  std::int32_t error;  // absolute error
  std::int32_t slope;
  std::uint8_t code;
};

// The chain of the block whose first entry is entry, with absolute values.
std::vector<Point> chain_points(const TRateControl& rate, const TBlockCandidate* entry) {
  std::vector<Point> points;
  std::int32_t size = 0;
  std::int32_t error = 0;
  for (; entry; entry = rate.next_in_chain(entry)) {
    size += entry->size;
    error += entry->error;
    points.push_back({size, error, entry->slope, entry->code});
  }
  return points;
}

}  // namespace

TEST(RateStore, SizingFromTheInstancesGives1020BytesPerBlock) {
  Rig rig(16, 8);
  EXPECT_EQ(rig.rate->store_bytes_per_block(), 1020);
  EXPECT_EQ(rig.rate->block_count(), 2);
  const TCandidateInstances instances;
  const TStoreSizing sizing = size_candidate_store(instances.in_creation_order());
  EXPECT_EQ(sizing.size_slots[0], 20);
  EXPECT_EQ(sizing.size_slots[1], 28);   // motion copy outweighs the solid block
  EXPECT_EQ(sizing.size_slots[4], 152);  // the cell-pattern two-colour block outweighs the quadrant solid
  EXPECT_EQ(sizing.size_slots[16], 156);
  EXPECT_EQ(sizing.size_slots[64], 20);
}

// A stored entry is the candidate with its chain values: same code, same
// contents, the same payload and drawing.
TEST(RateStore, EntriesKeepTheCandidatesContents) {
  constexpr int width = 32;
  constexpr int height = 24;
  TFrameViews views;
  views.setup(width, height);
  for (int i = 0; i < 3; ++i) views.rotate_views(false);
  for (int i = 0; i < width * height; ++i) {
    views.current_view[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 7);
    views.half_res_view[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(((i % width) / 2 + (i / width) / 2) * 3);
  }
  TCandidateInstances inst;
  for (int p = 0; p < 64; ++p) {
    inst.four_colour_cells.map[static_cast<std::size_t>(p)] = static_cast<std::uint8_t>((p / 16 + (p % 8) / 2) & 3);
    inst.quad_two_colour.map[static_cast<std::size_t>(p)] = static_cast<std::uint8_t>((p * 5 >> 2) & 1);
    inst.quad_four_colour.pixels[static_cast<std::size_t>(p)] = static_cast<std::uint8_t>(p);
  }
  inst.four_colour_cells.colours = {4, 9, 200, 17};
  for (std::size_t i = 0; i < 16; ++i) inst.quad_four_colour.colours[i] = static_cast<std::uint8_t>(i * 16);
  inst.motion_copy.dx = -3;
  inst.motion_copy.dy = 2;
  inst.motion_copy.offset = views.offset_of(5) + 2 * width - 3;
  inst.checker.samples = {3, 4};
  inst.solid.colour = 99;

  TRunSettings settings;
  TMovieInfo movie;
  TFrameCounters counters;
  TMveFile file;
  std::ostringstream console;
  TRateControl rate(settings, movie, counters, file, 0, 9, console);
  rate.setup(views.grid.block_count);
  std::int32_t store_bytes = 0;
  for (const TBlockCandidate* c : inst.in_creation_order()) {
    SCOPED_TRACE(int(c->code));
    TBlockCandidate offered = *c;
    offered.error = 1234;
    offered.size = payload_size(offered);
    const TBlockCandidate* list[] = {&offered};
    rate.reset_frame();
    rate.build_chain(5, list, 1);
    const TBlockCandidate* stored = rate.current_entry(5);
    ASSERT_NE(stored, nullptr);
    EXPECT_NE(stored, &offered);
    EXPECT_EQ(stored->code, c->code);
    EXPECT_EQ(stored->error, 1234);
    EXPECT_EQ(stored->block, 5);
    EXPECT_EQ(stored->slope, no_slope);
    EXPECT_EQ(rate.store_bytes_used(), store_size(*c));
    store_bytes += rate.store_bytes_used();
    TBytes a, b;
    offered.block = 5;
    emit_candidate(offered, views, a);
    emit_candidate(*stored, views, b);
    EXPECT_EQ(a, b);
    EXPECT_EQ(stored->pixels, c->pixels);
  }
  EXPECT_EQ(store_bytes, 20 + 20 + 20 + 28 + 152 + 152 + 24 + 24 + 156 + 164 + 152 + 152 + 20 + 24);
}

struct ChainCase {
  const char* name;
  std::vector<Offer> offers;
  std::vector<Point> chain;
};

TEST(RateChain, LowerHullWithTheTieRules) {
  const std::vector<ChainCase> cases = {
      {"equal errors: the smaller size starts; the 64-byte point never enters",
       {{raw, 100}, {two_pixels, 100}, {solid, 5000}},
       {{10, 100, 544, code_two_colour}, {1, 5000, no_slope, code_solid}}},
      {"equal slopes: straight to the smaller point",
       {{two_pixels, 0}, {quad_solid, 60}, {solid, 90}},
       {{10, 0, 10, code_two_colour}, {1, 90, no_slope, code_solid}}},
      {"equal error and size: the earlier in the list",
       {{two_cells, 50}, {quad_solid, 50}, {previous_copy, 450}},
       {{4, 50, 100, code_two_colour}, {0, 450, no_slope, code_previous_copy}}},
      {"the cheapest slope first, then on along the hull",
       {{raw, 0}, {previous_copy, 1000}, {solid, 500}},
       {{64, 0, 7, code_raw}, {1, 500, 500, code_solid}, {0, 1000, no_slope, code_previous_copy}}},
      {"a point above the hull is skipped",
       {{raw, 0}, {half_res, 10}, {four_pixels, 5}, {solid, 4000}},
       {{64, 0, 0, code_raw}, {16, 10, 266, code_half_res}, {1, 4000, no_slope, code_solid}}},
      {"a lone most accurate point that is also the cheapest",
       {{raw, 300}, {previous_copy, 0}},
       {{0, 0, no_slope, code_previous_copy}}},
  };
  for (const ChainCase& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(16, 8);
    rig.rate->reset_frame();
    offer(*rig.rate, 0, c.offers);
    ASSERT_EQ(rig.rate->front_length(), c.chain.size() > 1 ? 1 : 0);
    const TBlockCandidate* first = rig.rate->current_entry(0);
    const std::vector<Point> got = chain_points(*rig.rate, first);
    ASSERT_EQ(got.size(), c.chain.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].size, c.chain[i].size) << "entry " << i;
      EXPECT_EQ(got[i].error, c.chain[i].error) << "entry " << i;
      EXPECT_EQ(got[i].slope, c.chain[i].slope) << "entry " << i;
      EXPECT_EQ(got[i].code, c.chain[i].code) << "entry " << i;
    }
    EXPECT_EQ(rig.rate->frame_size(), c.chain[0].size);
    EXPECT_EQ(rig.rate->frame_error(), c.chain[0].error);
    EXPECT_EQ(first->block, 0);
  }
}

// Every block starts at its most accurate method; steps are taken by slope,
// and on equal slopes the entry that entered the queue later goes first.
TEST(RateQueue, StepsInSlopeOrderLaterEntryFirstOnTies) {
  struct QueueCase {
    const char* name;
    std::int32_t budget;
    std::vector<std::uint8_t> codes;  // chosen code per block
    std::int32_t frame_size;
    bool met;
  };
  // Block 0 and 1: raw (64, 0) then solid (1, 630): slope 10 each.
  // Block 2: raw (64, 0) then solid (1, 63): slope 1. Block 3: solid only.
  const std::vector<QueueCase> cases = {
      {"budget large enough: no step", 1000, {code_raw, code_raw, code_raw, code_solid}, 193, true},
      {"exactly the sum of the most accurate: no step", 193, {code_raw, code_raw, code_raw, code_solid}, 193, true},
      {"one step: the smallest slope", 192, {code_raw, code_raw, code_solid, code_solid}, 130, true},
      {"two steps: the later of the equal slopes", 130 - 1, {code_raw, code_solid, code_solid, code_solid}, 67, true},
      {"budget below the cheapest: warning", 3, {code_solid, code_solid, code_solid, code_solid}, 4, false},
  };
  for (const QueueCase& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(32, 8);
    TRateControl& rate = *rig.rate;
    rate.reset_frame();
    offer(rate, 0, {{raw, 0}, {solid, 630}});
    offer(rate, 1, {{raw, 0}, {solid, 630}});
    offer(rate, 2, {{raw, 0}, {solid, 63}});
    offer(rate, 3, {{solid, 0}});
    const auto front = rate.front_in_order();
    ASSERT_EQ(front.size(), 3u);
    EXPECT_EQ(front[0]->block, 2);
    EXPECT_EQ(front[1]->block, 1);  // in front of the equal slope that came first
    EXPECT_EQ(front[2]->block, 0);
    EXPECT_EQ(rate.current_entry(3)->code, code_solid);  // at its cheapest from the start
    EXPECT_EQ(rate.step_to_budget(c.budget), c.met);
    EXPECT_EQ(rate.frame_size(), c.frame_size);
    rate.finish_frame();
    for (int b = 0; b < 4; ++b) EXPECT_EQ(rate.chosen(b)->code, c.codes[static_cast<std::size_t>(b)]) << "block " << b;
    EXPECT_EQ(rate.total_error(), rate.frame_error());
    EXPECT_EQ(rate.peak_store_bytes(), rate.store_bytes_used());
    const std::string expected_warning =
        c.met ? "" : "Warning: Limit condition could not be met. Requested: 3 bytes Got: 4 bytes\n";
    EXPECT_EQ(rig.console.str(), expected_warning);
  }
}

// The frame budget over a few frames of a run: each step is the frame about
// to be coded, with what the file holds at that moment.
TEST(RateBudget, RateAndSizeModes) {
  struct Step {
    std::int32_t bytes_written;
    std::int32_t audio_bytes;
    std::int32_t budget;
  };
  struct BudgetCase {
    const char* name;
    TLimitKind kind;
    std::int32_t rate;
    std::int32_t size;
    int fps;
    int width;
    int height;
    int first;
    int last;
    std::vector<Step> steps;
  };
  // 320 x 240: 1200 blocks, 600 map bytes; 16 x 8: 2 blocks.
  const std::vector<BudgetCase> cases = {
      {"N = 15, rate 307200: one frame's share, then a fifth of the overshoot back",
       TLimitKind::rate, 307200, 0, 15, 320, 240, 0, 99,
       {{1000, 100, 20480 - 44 - 600 - 100}, {1000 + 30480, 0, 18480 - 44 - 600}}},
      {"a tiny rate: the first frame gets block_count, later frames 0",
       TLimitKind::rate, 1000, 0, 25, 320, 240, 0, 99,
       {{800, 0, 1200}, {1900, 0, 0}}},
      {"the share is capped at 65500",
       TLimitKind::rate, 10000000, 0, 10, 320, 240, 0, 99,
       {{500, 0, 65500 - 44 - 600}}},
      {"size mode: the limit less 16 over the frames left",
       TLimitKind::size, 0, 1000016, 15, 320, 240, 0, 99,
       {{16000, 0, 9840 - 44 - 600}, {26000, 0, 9838 - 44 - 600}}},
      {"size mode, halves to even: 1000.5 gives 1000",
       TLimitKind::size, 0, 3017, 15, 16, 8, 0, 1, {{1000, 0, 1000 - 44 - 1}}},
      {"size mode, halves to even: 1001.5 gives 1002",
       TLimitKind::size, 0, 3019, 15, 16, 8, 0, 1, {{1000, 0, 1002 - 44 - 1}}},
      {"size limit used up: 0 from the second frame",
       TLimitKind::size, 0, 5000, 15, 320, 240, 10, 19, {{4000, 0, 1200}, {9000, 0, 0}}},
  };
  for (const BudgetCase& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(c.width, c.height, c.fps, c.first, c.last);
    rig.settings.limit_kind = c.kind;
    rig.settings.rate_limit = c.rate;
    rig.settings.size_limit = c.size;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      rig.counters.frame_number = static_cast<std::int32_t>(i) + 1;
      rig.counters.first_frame_pending = i == 0;
      rig.file.bytes_written = c.steps[i].bytes_written;
      EXPECT_EQ(rig.rate->frame_budget(c.steps[i].audio_bytes), c.steps[i].budget) << "frame " << i + 1;
    }
    EXPECT_EQ(rig.rate->bytes_before_frames(), c.steps[0].bytes_written);
    EXPECT_EQ(rig.settings.size_limit, c.size);  // the run's settings are not written
  }
}

// The window covers the last N frames: a frame of N frames ago drops out.
TEST(RateBudget, WindowForgetsFramesOlderThanOneSecond) {
  Rig rig(320, 240, 2);
  rig.settings.rate_limit = 20000;  // 10000 a frame
  std::int32_t bytes = 100;
  std::vector<std::int32_t> budgets;
  const std::int32_t frame_sizes[] = {0, 16000, 10000, 10000};
  for (int f = 0; f < 4; ++f) {
    bytes += frame_sizes[f];
    rig.counters.frame_number = f + 1;
    rig.counters.first_frame_pending = f == 0;
    rig.file.bytes_written = bytes;
    budgets.push_back(rig.rate->frame_budget(0) + 644);
  }
  // window {10000, 10000} -> {16000, 10000} -> {16000, 10000} -> {10000, 10000}
  EXPECT_EQ(budgets, (std::vector<std::int32_t>{10000, 8800, 8800, 10000}));
}

// The step queue against a plain model of it: a sorted array where a new
// entry goes in front of equal slopes, a stepped head is moved to its place
// by slope, and the back part holds the entries without successor. Random
// chains with many equal slopes; every budget from generous to impossible.
TEST(RateQueue, StepsLikeTheSortedArrayQueue) {
  std::mt19937 random(11);
  const Kind kinds[] = {raw, previous_copy, solid, checker, quad_solid, two_cells, four_cells, two_pixels, half_res, four_pixels, quad_four};
  Rig rig(320, 8);  // 40 blocks
  TRateControl& rate = *rig.rate;
  for (int round = 0; round < 30; ++round) {
    rate.reset_frame();
    struct Step {
      std::int32_t slope, size;
    };
    std::vector<std::vector<Step>> chains;
    std::vector<std::vector<const TBlockCandidate*>> entries;
    std::int32_t start_size = 0;
    for (int b = 0; b < 40; ++b) {
      std::vector<Offer> offers;
      for (Kind k : kinds)
        if (random() % 2) offers.push_back({k, static_cast<std::int32_t>(random() % 8) * 60});
      if (offers.empty()) offers.push_back({raw, 0});
      offer(rate, b, offers);
      std::vector<Step> chain;
      entries.emplace_back();
      for (const TBlockCandidate* e = rate.current_entry(b); e; e = rate.next_in_chain(e)) {
        chain.push_back({e->slope, e->size});
        entries.back().push_back(e);
      }
      start_size += chain[0].size;
      chains.push_back(chain);
    }
    const std::int32_t budget = static_cast<std::int32_t>(random() % static_cast<std::uint32_t>(start_size + 50));

    // The model: (block, position in its chain).
    std::vector<std::pair<int, int>> front;
    int q = 0;
    auto slope_of = [&](const std::pair<int, int>& e) { return chains[static_cast<std::size_t>(e.first)][static_cast<std::size_t>(e.second)].slope; };
    for (int b = 0; b < 40; ++b) {
      const std::pair<int, int> e{b, 0};
      if (slope_of(e) == no_slope) continue;
      int pos = 0;
      while (pos < q && slope_of(front[static_cast<std::size_t>(pos)]) < slope_of(e)) ++pos;
      front.insert(front.begin() + pos, e);
      ++q;
    }
    std::vector<int> position(40, 0);
    std::int32_t size = start_size;
    while (size > budget && q > 0) {
      std::pair<int, int> e = front[0];
      front.erase(front.begin());
      --q;
      e.second += 1;
      size += chains[static_cast<std::size_t>(e.first)][static_cast<std::size_t>(e.second)].size;
      position[static_cast<std::size_t>(e.first)] = e.second;
      if (slope_of(e) == no_slope) continue;
      int pos = 0;
      while (pos < q && slope_of(front[static_cast<std::size_t>(pos)]) < slope_of(e)) ++pos;
      front.insert(front.begin() + pos, e);
      ++q;
    }

    rate.step_to_budget(budget);
    EXPECT_EQ(rate.frame_size(), size) << "round " << round;
    for (int b = 0; b < 40; ++b)
      EXPECT_EQ(rate.current_entry(b), entries[static_cast<std::size_t>(b)][static_cast<std::size_t>(position[static_cast<std::size_t>(b)])])
          << "round " << round << " block " << b;
    const auto order = rate.front_in_order();
    ASSERT_EQ(order.size(), front.size());
    for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i]->block, front[i].first) << "round " << round;
  }
}

// Calls out of order are refused instead of reading what does not exist.
TEST(RateStore, CallsOutOfOrderAreRefused) {
  TRunSettings settings;
  TMovieInfo movie;
  TFrameCounters counters;
  TMveFile file;
  std::ostringstream console;
  TRateControl bare(settings, movie, counters, file, 0, 9, console);
  EXPECT_THROW(bare.frame_budget(0), std::logic_error);

  // A chain needs a first entry, a block of the grid and no more candidates
  // than there are instances.
  Rig rig(16, 8);
  rig.rate->reset_frame();
  const std::vector<TBlockCandidate> many(15, candidate_of(raw, 0));
  std::vector<const TBlockCandidate*> list;
  for (const TBlockCandidate& c : many) list.push_back(&c);
  EXPECT_THROW(rig.rate->build_chain(0, list.data(), 0), std::invalid_argument);
  EXPECT_THROW(rig.rate->build_chain(0, list.data(), 15), std::invalid_argument);
  EXPECT_THROW(rig.rate->build_chain(2, list.data(), 1), std::invalid_argument);
  EXPECT_THROW(rig.rate->build_chain(-1, list.data(), 1), std::invalid_argument);
  EXPECT_EQ(rig.rate->store_bytes_used(), 0);
  rig.rate->build_chain(1, list.data(), 14);
  EXPECT_EQ(rig.rate->current_entry(1)->code, code_raw);
}

// A 16-bit movie's raw block is 128 bytes: a chain may start there and step
// all the way to a 0-byte copy (a change of -128), and the frame's size
// follows every step.
TEST(RateQueue, SixteenBitPayloadsUpTo128Bytes) {
  Rig rig(16, 8);
  rig.rate->reset_frame();
  std::vector<TBlockCandidate> candidates = {TBlockCandidate{.error = 0, .size = 128, .code = code_raw},
                                             TBlockCandidate{.error = 5000, .size = 0, .code = code_previous_copy}};
  std::vector<const TBlockCandidate*> list = {&candidates[0], &candidates[1]};
  rig.rate->build_chain(0, list.data(), 2);
  offer(*rig.rate, 1, {{solid, 7000}});
  EXPECT_EQ(rig.rate->frame_size(), 129);
  const std::vector<Point> chain = chain_points(*rig.rate, rig.rate->current_entry(0));
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(chain[0].size, 128);
  EXPECT_EQ(chain[0].slope, 5000 / 128);
  EXPECT_EQ(chain[1].size, 0);
  EXPECT_TRUE(rig.rate->step_to_budget(1));
  EXPECT_EQ(rig.rate->frame_size(), 1);
  rig.rate->finish_frame();
  EXPECT_EQ(rig.rate->chosen(0)->code, code_previous_copy);
}
