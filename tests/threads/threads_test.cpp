// The thread count changes only the speed: the same clip coded on 1, 2, 3 and
// 8 threads gives the same file, byte for byte, and the same console text.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "colours/colour_reduction.h"
#include "driver/command_line.h"
#include "driver/conversion.h"
#include "input/picture_rows.h"
#include "input/frame_reader.h"
#include "colours/palette.h"
#include "colours/palette_mapper.h"
#include "colours/pixel_mapping.h"
#include "colours/pass1_histograms.h"
#include "driver/run_settings.h"
#include "input/video_source.h"
#include "driver/worker_pool.h"
#include "test_support.h"

namespace {

struct Coded {
  int status = -1;
  test_support::Bytes movie;
  test_support::Bytes palette;  // the palette file pass 1 saves beside the movie
  std::string console;
  int frames = 0;               // frames FFmpeg decodes from the movie
  std::size_t sound_bytes = 0;  // sound FFmpeg decodes from it
};

// Console text without the lines that depend on the clock, the run's folder
// named OUT.
std::string comparable_console(const std::string& text, const std::string& folder) {
  std::istringstream in(text);
  std::string result;
  for (std::string line; std::getline(in, line);) {
    if (line.find(" time: ") != std::string::npos) continue;
    for (std::size_t at; (at = line.find(folder)) != std::string::npos;) line.replace(at, folder.size(), "OUT");
    result += line + "\n";
  }
  return result;
}

// Codes input into a folder of its own, so that every run prints the same names.
Coded code(const std::string& input, std::vector<std::string> options, int threads) {
  const test_support::TempDir dir;
  const std::string output = dir.file("out.mve");
  std::vector<std::string> args{input, output, "-threads", std::to_string(threads)};
  args.insert(args.end(), options.begin(), options.end());
  TRunSettings settings;
  std::string rejection;
  EXPECT_TRUE(parse_command_line(args, settings, rejection)) << rejection;
  EXPECT_EQ(settings.threads, threads);
  std::ostringstream console;
  Coded coded;
  coded.status = convert_movie(settings, console);
  coded.console = comparable_console(console.str(), dir.path());
  coded.movie = test_support::read_file(output);
  if (test_support::file_exists(dir.file("out.pal"))) coded.palette = test_support::read_file(dir.file("out.pal"));
  if (coded.status == 0) {
    coded.frames = test_support::probe_video(output).frames;
    coded.sound_bytes = test_support::decode_audio_s16(output).size();
  }
  return coded;
}

struct ThreadCase {
  const char* name;
  std::vector<std::string> options;
};

// A moving picture with sound: blocks of every kind, copies and motion among
// them, and a budget low enough that many blocks step down their chains (where
// equal slopes must be broken as on one thread).
TEST(Threads, SameMovieForEveryThreadCount) {
  test_support::TempDir dir;
  const std::string input = dir.file("in.avi");
  ASSERT_TRUE(test_support::make_movie(
      input, {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=15:duration=0.8", "-f", "lavfi", "-i",
              "sine=frequency=440:sample_rate=22050:duration=0.8", "-c:v", "rawvideo", "-pix_fmt", "bgr24",
              "-c:a", "pcm_s16le", "-shortest"}));
  const ThreadCase cases[] = {
      {"default", {}},
      {"low rate", {"-rate", "40"}},
      {"hq", {"-hq", "-rate", "60"}},
      {"dither", {"-dither"}},
      {"old loc", {"-old", "-loc"}},
  };
  for (const ThreadCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Coded one = code(input, c.options, 1);
    ASSERT_EQ(one.status, 0) << one.console;
    // A real movie with its frames and sound, so that equal files mean something.
    EXPECT_EQ(one.frames, 12);
    EXPECT_GT(one.sound_bytes, 0u);
    for (const int threads : {2, 3, 8}) {
      const Coded many = code(input, c.options, threads);
      EXPECT_EQ(many.status, 0) << threads << " threads\n" << many.console;
      EXPECT_TRUE(many.movie == one.movie) << threads << " threads: the movie differs";
      EXPECT_TRUE(many.palette == one.palette) << threads << " threads: the palette differs";
      EXPECT_EQ(many.console, one.console) << threads << " threads";
    }
  }
}

// Frames smaller than one batch of blocks per thread: the workers that find
// nothing to do must not disturb the result; a frame of one batch is coded
// without workers, its frames still read and mapped ahead.
TEST(Threads, TinyFrameOnManyThreads) {
  struct Case {
    const char* size;
    std::vector<std::string> options;
  };
  const Case cases[] = {{"48x32", {"-rate", "2"}}, {"32x32", {"-rate", "2"}}, {"32x32", {"-hq", "-dither"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    test_support::TempDir dir;
    const std::string input = dir.file("in.avi");
    ASSERT_TRUE(test_support::make_movie(input, {"-f", "lavfi", "-i", std::string("testsrc2=size=") + c.size + ":rate=10:duration=0.5",
                                                 "-c:v", "rawvideo", "-pix_fmt", "bgr24"}));
    const Coded one = code(input, c.options, 1);
    ASSERT_EQ(one.status, 0) << one.console;
    EXPECT_EQ(one.frames, 5);
    for (const int threads : {2, 8}) {
      const Coded many = code(input, c.options, threads);
      EXPECT_TRUE(many.movie == one.movie) << threads << " threads: the movie differs";
      EXPECT_EQ(many.console, one.console) << threads << " threads";
    }
  }
}

TEST(Threads, ThreadCountOption) {
  struct Case {
    std::vector<std::string> args;
    bool accepted;
    int threads;
    const char* rejection;
  };
  const Case cases[] = {
      {{"in.avi"}, true, 0, ""},
      {{"in.avi", "-threads", "1"}, true, 1, ""},
      {{"in.avi", "-THREADS", "6"}, true, 6, ""},
      {{"in.avi", "-threads", "0"}, false, 0, "-threads: '0' is not a whole number of threads"},
      {{"in.avi", "-threads", "-2"}, false, 0, "-threads: '-2' is not a whole number of threads"},
      {{"in.avi", "-threads", "two"}, false, 0, "-threads: 'two' is not a whole number of threads"},
      {{"in.avi", "-threads"}, false, 0, "-threads: a value is missing"},
      // Past the most any picture can use, a thread count only costs memory.
      {{"in.avi", "-threads", "256"}, true, 256, ""},
      {{"in.avi", "-threads", "257"}, false, 0, "-threads: '257' is too many threads (at most 256)"},
      {{"in.avi", "-threads", "10000"}, false, 0, "-threads: '10000' is too many threads (at most 256)"},
  };
  for (const Case& c : cases) {
    TRunSettings settings;
    std::string rejection;
    EXPECT_EQ(parse_command_line(c.args, settings, rejection), c.accepted) << c.args.back();
    if (c.accepted) {
      EXPECT_EQ(settings.threads, c.threads) << c.args.back();
    }
    EXPECT_EQ(rejection, c.rejection);
  }
}

// Every worker runs each job once; a worker's exception reaches the caller
// after all have finished, and the pool serves the next job as before.
TEST(Threads, WorkerPoolRunsEveryWorkerOnce) {
  TWorkerPool pool(5);
  ASSERT_EQ(pool.workers(), 5);
  // Jobs straight after each other find the workers spinning; after a pause
  // longer than the spin they are asleep; a slow worker makes the caller
  // sleep until it is done.
  for (int job = 0; job < 60; ++job) {
    const bool pause_before = job >= 20 && job < 40;
    const bool slow_worker = job >= 40;
    if (pause_before) std::this_thread::sleep_for(std::chrono::milliseconds(4));
    std::vector<std::atomic<int>> calls(5);
    pool.run([&](std::int32_t worker) {
      if (slow_worker && worker == 2) std::this_thread::sleep_for(std::chrono::milliseconds(3));
      calls[static_cast<std::size_t>(worker)] += 1;
    });
    for (const auto& count : calls) ASSERT_EQ(count.load(), 1) << "job " << job;
  }
  std::atomic<int> finished{0};
  EXPECT_THROW(pool.run([&](std::int32_t worker) {
    if (worker == 3) throw std::runtime_error("worker 3");
    finished += 1;
  }),
               std::runtime_error);
  EXPECT_EQ(finished.load(), 4);
  std::atomic<int> after{0};
  pool.run([&](std::int32_t) { after += 1; });
  EXPECT_EQ(after.load(), 5);
}

// run_beside: the caller's own work runs while the workers take the job, and
// the caller then joins it; an exception of that work still waits for the
// workers, and the pool goes on serving.
TEST(Threads, WorkerPoolRunsTheCallersWorkBesideTheJob) {
  TWorkerPool pool(4);
  std::atomic<int> items{0};
  std::vector<int> takers(200, -1);
  std::atomic<int> next{0};
  pool.run_beside(
      [&](std::int32_t worker) {
        for (int i; (i = next.fetch_add(1)) < 200;) {
          takers[static_cast<std::size_t>(i)] = worker;
          items += 1;
        }
      },
      [&] {
        // Holds the caller until the workers have begun on their own.
        while (next.load() < 20) std::this_thread::yield();
      });
  EXPECT_EQ(items.load(), 200);
  EXPECT_TRUE(std::none_of(takers.begin(), takers.begin() + 20, [](int w) { return w == 0; }));
  std::atomic<int> finished{0};
  EXPECT_THROW(pool.run_beside([&](std::int32_t) { finished += 1; }, [] { throw std::runtime_error("serial"); }),
               std::runtime_error);
  EXPECT_EQ(finished.load(), 3);  // the caller's share of the job is not run
  std::atomic<int> after{0};
  pool.run([&](std::int32_t) { after += 1; });
  EXPECT_EQ(after.load(), 4);
}

// A task takes a thread of its own: the one beside the team first, then the
// team's, each lent until the task ends, and jobs meanwhile run on the team
// that is left; the thread comes back when the task ends, a task's exception
// reaches join(), and with no thread free a task is refused.
TEST(Threads, WorkerPoolLendsThreadsToTasks) {
  TWorkerPool pool(3);
  EXPECT_EQ(pool.free_threads(), 3);
  std::atomic<bool> release{false};
  std::atomic<int> running{0};
  const auto hold = [&] {
    running += 1;
    while (!release.load()) std::this_thread::yield();
  };
  TPoolTask beside = pool.start_task(hold);
  EXPECT_EQ(pool.workers(), 3);  // the thread beside the team: the team is whole
  TPoolTask lent = pool.start_task(hold);
  EXPECT_EQ(pool.workers(), 2);
  EXPECT_EQ(pool.free_threads(), 1);
  while (running.load() < 2) std::this_thread::yield();
  std::vector<std::atomic<int>> calls(3);
  pool.run([&](std::int32_t worker) { calls[static_cast<std::size_t>(worker)] += 1; });
  EXPECT_EQ(calls[0].load(), 1);
  EXPECT_EQ(calls[1].load(), 1);
  EXPECT_EQ(calls[2].load(), 0);
  TPoolTask last = pool.start_task(hold);
  EXPECT_EQ(pool.workers(), 1);
  EXPECT_THROW(pool.start_task(hold), std::logic_error);
  release = true;
  beside.join();
  lent.join();
  last.join();
  EXPECT_EQ(pool.workers(), 3);
  std::atomic<int> after{0};
  pool.run([&](std::int32_t) { after += 1; });
  EXPECT_EQ(after.load(), 3);
  TPoolTask failing = pool.start_task([] { throw std::runtime_error("task"); });
  EXPECT_THROW(failing.join(), std::runtime_error);
  EXPECT_EQ(pool.free_threads(), 3);
}

// for_each_batch: every batch once, on no more workers than asked for, however
// the batches divide among them; beside the caller's own work too.
TEST(Threads, WorkerPoolHandsOutEveryBatchOnce) {
  TWorkerPool pool(4);
  for (const auto& [batches, workers] : {std::pair{0, 4}, {1, 4}, {3, 4}, {37, 4}, {37, 2}, {200, 9}}) {
    std::vector<std::atomic<int>> taken(static_cast<std::size_t>(batches));
    std::atomic<int> widest{0};
    std::atomic<bool> serial_ran{false};
    pool.for_each_batch_beside(
        batches, workers,
        [&](std::int32_t worker, std::int32_t batch) {
          taken[static_cast<std::size_t>(batch)] += 1;
          for (int seen = widest.load(); worker > seen && !widest.compare_exchange_weak(seen, worker);) {
          }
        },
        [&] { serial_ran = true; });
    EXPECT_TRUE(serial_ran.load());
    for (const auto& count : taken) EXPECT_EQ(count.load(), 1) << batches << " batches";
    EXPECT_LT(widest.load(), std::min(workers, pool.workers())) << batches << " batches";
  }
}

// for_each_in_order: every task once, on no more workers than asked for, and
// each worker free takes the first task left: a long first task holds up no
// other (the rest are all done meanwhile), and every worker's tasks come in
// increasing order.
TEST(Threads, WorkerPoolHandsOutTasksInOrder) {
  TWorkerPool pool(4);
  for (const auto& shape : {std::pair{0, 4}, {1, 4}, {3, 4}, {37, 4}, {37, 2}, {200, 9}, {50, 1}}) {
    const int tasks = shape.first;  // plain names: Debian's Clang cannot capture structured bindings in a lambda
    const int workers = shape.second;
    std::vector<std::atomic<int>> taken(static_cast<std::size_t>(tasks));
    std::vector<std::vector<int>> by_worker(4);
    std::atomic<int> done{0};
    bool rest_done_meanwhile = true;
    const int active = std::min(workers, pool.workers());
    pool.for_each_in_order(tasks, workers, [&](std::int32_t worker, std::int32_t task) {
      if (task == 0 && active > 1) {
        // Bounded, so that a hand-out that left the rest to this worker fails
        // here instead of hanging.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (done.load() < tasks - 1 && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
        rest_done_meanwhile = done.load() == tasks - 1;
      }
      taken[static_cast<std::size_t>(task)] += 1;
      by_worker[static_cast<std::size_t>(worker)].push_back(task);
      done += 1;
    });
    for (const auto& count : taken) EXPECT_EQ(count.load(), 1) << tasks << " tasks";
    for (std::size_t w = 0; w < by_worker.size(); ++w) {
      EXPECT_TRUE(std::is_sorted(by_worker[w].begin(), by_worker[w].end())) << tasks << " tasks, worker " << w;
      if (static_cast<int>(w) >= active) {
        EXPECT_TRUE(by_worker[w].empty()) << tasks << " tasks, worker " << w;
      }
    }
    EXPECT_TRUE(rest_done_meanwhile) << tasks << " tasks";
  }
}

// Pass 1's workers count the same histogram as one thread, whichever worker
// takes which frame, and more frames than the buffers hold pass through.
TEST(Threads, Pass1HistogramsCountAsOneThread) {
  const std::int32_t width = 40;
  const std::int32_t height = 24;
  std::mt19937 random(7);
  std::vector<std::vector<std::uint8_t>> frames(25, std::vector<std::uint8_t>(width * height * 3));
  for (auto& frame : frames)
    for (auto& byte : frame) byte = static_cast<std::uint8_t>(random() % 64);  // dense cells: repeated counts
  std::vector<std::uint32_t> serial(histogram_cells, 0);
  for (const auto& frame : frames) histogram_add_bgr(serial.data(), frame.data(), width, height);
  for (const std::int32_t threads : {1, 2, 4, 8}) {
    const std::unique_ptr<TPalette> palette = palette_create(max_palette_colours);
    {
      TWorkerPool pool(threads);
      TPass1Histograms counting(*palette, pool, width, height);
      for (const auto& frame : frames) counting.add_bgr(frame.data());
      counting.finish();
    }
    const std::uint32_t* counted = palette_histogram(*palette);
    EXPECT_TRUE(std::equal(serial.begin(), serial.end(), counted)) << threads << " threads";
  }
}

TEST(Threads, HistogramSumKeepsFullCountersFull) {
  constexpr std::uint32_t full = std::numeric_limits<std::uint32_t>::max();
  struct Case {
    std::uint32_t into, from, sum;
  };
  const Case cases[] = {{0, 0, 0}, {1, 2, 3}, {full - 1, 1, full}, {full - 1, 2, full}, {full, full, full},
                        {0x80000000u, 0x80000000u, full}};
  std::vector<std::uint32_t> into(histogram_cells, 0);
  std::vector<std::uint32_t> from(histogram_cells, 0);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    into[i * 1000] = cases[i].into;
    from[i * 1000] = cases[i].from;
  }
  add_histogram(into.data(), from.data());
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(into[i * 1000], cases[i].sum) << i;
}

// A pass that ends early (an input error) stops the workers with frames still
// waiting: the destructor returns, and nothing of the frames handed over
// reaches the palette's histogram, which only finish() fills.
TEST(Threads, Pass1HistogramsStopWithFramesWaiting) {
  const std::int32_t width = 320;
  const std::int32_t height = 240;
  std::vector<std::uint8_t> frame(static_cast<std::size_t>(width) * height * 3);
  std::mt19937 random(3);
  for (auto& byte : frame) byte = static_cast<std::uint8_t>(random());
  for (const std::int32_t threads : {2, 3, 5}) {
    const std::unique_ptr<TPalette> palette = palette_create(max_palette_colours);
    {
      TWorkerPool pool(threads);
      TPass1Histograms counting(*palette, pool, width, height);
      // More frames than the workers' buffers: the last ones wait for a worker.
      for (int i = 0; i < 4 * threads; ++i) counting.add_bgr(frame.data());
    }
    const std::uint32_t* counted = palette_histogram(*palette);
    EXPECT_TRUE(std::all_of(counted, counted + histogram_cells, [](std::uint32_t n) { return n == 0; }))
        << threads << " threads";
  }
}

// A movie cut short: both passes end at the first frame that is gone, with
// the same line, and pass 2 has coded the same frames before it, whether the
// frames were read ahead on a thread of their own or not.
TEST(Threads, CutMovieEndsAtTheSameFrame) {
  test_support::TempDir dir;
  const std::string whole = dir.file("whole.avi");
  ASSERT_TRUE(test_support::make_movie(whole, {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=10:duration=3",
                                               "-c:v", "rawvideo", "-pix_fmt", "bgr24"}));
  test_support::Bytes bytes = test_support::read_file(whole);
  bytes.resize(bytes.size() / 2);
  const std::string cut = dir.file("cut.avi");
  test_support::write_file(cut, bytes);
  const Coded coded = code(whole, {}, 1);  // its palette for the pass-2 runs
  ASSERT_EQ(coded.status, 0) << coded.console;
  test_support::write_file(dir.file("whole.pal"), coded.palette);

  struct Ended {
    int status = -1;
    std::string console;
    std::vector<std::vector<std::uint8_t>> shown;  // pass 2's pictures, frame by frame
  };
  auto run = [&](std::vector<std::string> options, int threads) {
    const test_support::TempDir out;
    std::vector<std::string> args{cut, out.file("out.mve"), "-threads", std::to_string(threads)};
    args.insert(args.end(), options.begin(), options.end());
    TRunSettings settings;
    std::string rejection;
    EXPECT_TRUE(parse_command_line(args, settings, rejection)) << rejection;
    Ended ended;
    TFrameObserver observer;
    observer.after_frame = [&](const std::uint8_t* view, std::int32_t width, std::int32_t height, const std::uint8_t*) {
      ended.shown.emplace_back(view, view + static_cast<std::size_t>(width) * height);
    };
    std::ostringstream console;
    ended.status = convert_movie(settings, console, &observer);
    ended.console = comparable_console(console.str(), out.path());
    return ended;
  };
  const std::vector<std::string> cases[] = {{}, {"-p", dir.file("whole.pal")}, {"-old", "-p", dir.file("whole.pal")}};
  for (const auto& options : cases) {
    const Ended one = run(options, 1);
    EXPECT_EQ(one.status, 1);
    EXPECT_NE(one.console.find("Error: Cannot decompress data\n"), std::string::npos) << one.console;
    if (options.empty()) {
      EXPECT_TRUE(one.shown.empty());  // ended in pass 1
    } else {
      EXPECT_GT(one.shown.size(), 5u);
      EXPECT_LT(one.shown.size(), 30u);
    }
    for (const int threads : {2, 4}) {
      const Ended many = run(options, threads);
      EXPECT_EQ(many.status, one.status) << threads << " threads";
      EXPECT_EQ(many.console, one.console) << threads << " threads";
      EXPECT_EQ(many.shown.size(), one.shown.size()) << threads << " threads";
      EXPECT_TRUE(many.shown == one.shown) << threads << " threads: the pictures differ";
    }
  }
}

// Frames read ahead are the frames the source gives one at a time, in every
// form, their steps run on other threads included; a reader left before its
// last frame stops its threads.
TEST(Threads, FrameReaderGivesTheSourceFrames) {
  test_support::TempDir dir;
  const std::string movie = dir.file("m.avi");
  // An odd size: the work picture has a black border the reader must keep.
  // (Raw frames: FFmpeg's own decoding threads are beyond the race checker.)
  ASSERT_TRUE(test_support::make_movie(movie, {"-f", "lavfi", "-i", "testsrc2=size=50x30:rate=10:duration=2",
                                               "-c:v", "rawvideo", "-pix_fmt", "bgr24"}));
  TRunSettings settings;
  std::ostringstream console;
  TVideoSource plain(settings, console);
  plain.open_avi_input(movie, movie);
  TVideoSource ahead(settings, console);
  ahead.open_avi_input(movie, movie);
  const TMovieInfo& info = plain.info();
  ASSERT_EQ(info.frame_count, 20);
  const std::size_t bytes = static_cast<std::size_t>(plain.work_picture_size());
  const std::int32_t settings_cases[][2] = {{0, 0}, {1, 0}, {3, 0}, {1, 1}, {3, 2}};  // frames ahead, step threads
  for (const auto& [read_ahead, step_threads] : settings_cases) {
    for (const bool work_picture : {true, false}) {
      for (const std::int32_t first : {0, 7}) {
        TFramePreparation preparation;
        preparation.step_threads = step_threads;
        preparation.rgb = true;
        // Without the work picture the coders' picture is decoded straight.
        preparation.work_picture = work_picture;
        preparation.extra_bytes = 4;
        // The extra picture: the converted frame's first pixel and a mark.
        preparation.step = [](const std::uint8_t* rgb, std::uint8_t* extra) {
          std::copy(rgb, rgb + 3, extra);
          extra[3] = 0xA5;
        };
        TWorkerPool pool(1 + step_threads);  // the reading thread beside the team, the steps the team's
        TFrameReader reader(ahead, first, 19, preparation, read_ahead, pool);
        std::vector<std::uint8_t> rgb(bytes);
        // Stops before the last frame: the reader's destructor ends its thread.
        for (std::int32_t f = first; f < 15; ++f) {
          SCOPED_TRACE(testing::Message() << "ahead " << read_ahead << ", " << step_threads << " step threads, "
                                          << (work_picture ? "with" : "without") << " the work picture, frame " << f);
          const std::uint8_t* expected = plain.get_avi_frame(f);
          // A frame looked at before it is handed out is the frame next() gives.
          const std::optional<TReadFrame> coming = reader.peek();
          ASSERT_EQ(coming.has_value(), read_ahead > 0);
          const TReadFrame got = reader.next();
          if (coming) {
            EXPECT_EQ(coming->rgb, got.rgb);
            EXPECT_EQ(coming->extra, got.extra);
          }
          if (work_picture)
            ASSERT_TRUE(std::equal(expected, expected + bytes, got.picture));
          else
            ASSERT_EQ(got.picture, nullptr);
          frame_to_rgb_flipped(expected, rgb.data(), info.padded_width, info.padded_height);
          ASSERT_TRUE(std::equal(rgb.begin(), rgb.end(), got.rgb));
          EXPECT_TRUE(std::equal(rgb.begin(), rgb.begin() + 3, got.extra));
          EXPECT_EQ(got.extra[3], 0xA5);
        }
      }
    }
  }
  // Nothing to hand out: neither picture.
  {
    TWorkerPool pool(1);
    TFramePreparation neither;
    neither.work_picture = false;
    EXPECT_THROW(TFrameReader(ahead, 0, 19, neither, 2, pool), std::logic_error);
  }
  // Nothing past the last frame.
  TWorkerPool pool(1);
  TFrameReader reader(ahead, 18, 19, TFramePreparation{}, 2, pool);
  reader.next();
  reader.next();
  EXPECT_FALSE(reader.peek().has_value());
}

// One const palette mapper shared by several threads, each mapping the same
// picture plainly, at half resolution and dithered, gives every thread the
// indices of a mapping on one thread: the mapper is only read (under
// ThreadSanitizer a write to it would be a race).
TEST(Threads, SharedConstMapperMapsAsOnOneThread) {
  constexpr int width = 128, height = 64;
  std::mt19937 random(17);
  std::vector<std::uint8_t> picture(static_cast<std::size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = &picture[3 * (static_cast<std::size_t>(y) * width + x)];
      p[0] = static_cast<std::uint8_t>(x * 2 + random() % 5);
      p[1] = static_cast<std::uint8_t>(y * 4 + random() % 5);
      p[2] = static_cast<std::uint8_t>((x ^ y) + random() % 5);
    }
  std::array<std::uint8_t, 1024> entries{};
  for (auto& byte : entries) byte = static_cast<std::uint8_t>(random());
  for (const bool refined : {false, true}) {
    SCOPED_TRACE(refined ? "refined" : "plain");
    auto palette = palette_create(256);
    palette_set(*palette, entries.data(), 256);
    palette->refined = refined;
    const auto mapper = std::make_shared<const TPaletteMapper>(*palette);
    struct TMappings {
      std::vector<std::uint8_t> plain, half, dithered;
    };
    auto map_all = [&](TMappings& m) {
      const std::size_t pixels = static_cast<std::size_t>(width) * height;
      m.plain.assign(pixels, 0);
      m.half.assign(pixels, 0);
      m.dithered.assign(pixels, 0);
      palette_map(*mapper, picture.data(), m.plain.data(), width, height);
      palette_map_half(*mapper, picture.data(), m.half.data(), width, height);
      palette_map_dither(*mapper, picture.data(), m.dithered.data(), width, height);
    };
    TMappings alone;
    map_all(alone);
    std::vector<TMappings> shared(4);
    std::vector<std::thread> threads;
    for (auto& m : shared) threads.emplace_back([&map_all, &m] { map_all(m); });
    for (auto& t : threads) t.join();
    for (const TMappings& m : shared) {
      EXPECT_EQ(m.plain, alone.plain);
      EXPECT_EQ(m.half, alone.half);
      EXPECT_EQ(m.dithered, alone.dithered);
    }
  }
}

}  // namespace
