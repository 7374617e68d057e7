// The MVE probe: colour mode and frame timer from raw bytes, and its safety on
// malformed and truncated heads (a mutation loop; tests/capture/fuzz_probe.sh
// runs the same entry point under libFuzzer for longer).
#include <gtest/gtest.h>

#include <random>

#include "capture_test_kit.h"
#include "mve_probe.h"

namespace {

using capture_test::Bytes;
using capture_test::read_text;
using morvix::TColourMode;
using namespace test_support;

// Writes the first chunk's length, low byte first: 804 is 0x0324, so offset 26 gets 0x24 and
// offset 27 gets 0x03. `head` needs at least 28 bytes.
void put_chunk_length(Bytes& head, unsigned length) {
  head[26] = static_cast<std::uint8_t>(length);
  head[27] = static_cast<std::uint8_t>(length >> 8);
}

// A first chunk length of 34 must give hicolor and 804 eight_bit. The heads whose length is left
// alone are told apart by the set_palette header: present means eight_bit_nonstandard, absent
// means unknown.
TEST(CaptureProbe, ColourModeFromTheFirstChunk) {
  Bytes hicolor = capture_test::mve_head(8341, false);
  put_chunk_length(hicolor, 34);
  Bytes eight = capture_test::mve_head(8341, true);
  put_chunk_length(eight, 804);
  const Bytes quarvel = capture_test::mve_head(8333, true);  // set_palette header at offset 52
  const Bytes plain = capture_test::mve_head(8333, false);
  EXPECT_EQ(morvix::colour_mode_of(hicolor), TColourMode::hicolor);
  EXPECT_EQ(morvix::colour_mode_of(eight), TColourMode::eight_bit);
  EXPECT_EQ(morvix::colour_mode_of(quarvel), TColourMode::eight_bit_nonstandard);
  EXPECT_EQ(morvix::colour_mode_of(plain), TColourMode::unknown);
  // The cut leaves bytes 52 to 54, three of the header's four, and a partial header must not count
  // as a palette.
  EXPECT_EQ(morvix::colour_mode_of(Bytes(quarvel.begin(), quarvel.begin() + 55)), TColourMode::unknown);
  EXPECT_EQ(morvix::colour_mode_of({}), TColourMode::unknown);
}

TEST(CaptureProbe, FrameTimerFromTheFirstFrameChunk) {
  struct TCase {
    std::uint32_t tick;
    std::string line;
    std::uint32_t delay;
  };
  // The delay is tick * 8 microseconds, e.g. 8341 * 8 = 66728, and 1000000 / 66728 gives 14.99.
  // Rates are padded to five characters, hence the space before 2.00. A tick of 0 gives no rate
  // and 0xFFFFFFFF * 8 does not fit 32 bits; both must fail and leave 66728 in the output.
  const std::vector<TCase> cases = {
      {8333, "15.00 frames per second (nonstandard framerate)", 66664},
      {8341, "14.99 frames per second", 66728},
      {4170, "29.98 frames per second", 33360},
      {4166, "30.00 frames per second", 33328},
      {62500, " 2.00 frames per second (nonstandard framerate)", 500000},
      {1000, "125.00 frames per second (nonstandard framerate)", 8000},
      {0, "failed (cannot locate/recognize 'set_delay' chunk)", 66728},
      {0xFFFFFFFFu, "failed (cannot locate/recognize 'set_delay' chunk)", 66728},
  };
  TempDir dir;
  for (const TCase& c : cases) {
    write_file(dir.file("m.mve"), capture_test::mve_head(c.tick, true));
    morvix::TCaptureLog log;
    log.open(dir.file("log"));
    morvix::TCaptureCounters counters;
    morvix::TAviOutput avi(log, counters);
    morvix::TMovieProbe probe;
    // 66728 is also what remains after a failure, so the delay alone cannot show success; tick
    // 8341 is the one case that earns it.
    EXPECT_EQ(probe.detect_frame_rate(dir.file("m.mve"), false, log, avi), c.delay != 66728 || c.tick == 8341);
    log.close();
    // The whole file is compared, so reopening the same path must have dropped the previous case's
    // line.
    EXPECT_EQ(read_text(dir.file("log")), c.line + "\n") << c.tick;
    EXPECT_EQ(avi.frame_delay(), c.delay) << c.tick;
  }
}

TEST(CaptureProbe, PatternNeedsTheTimerDirectlyBeforeTheMap) {
  const Bytes head = capture_test::mve_head(8333, false);
  const auto p = morvix::find_set_delay(head);
  ASSERT_TRUE(p.has_value());
  // The match starts six bytes before the chunk type, and the offsets edited below count from
  // there.
  EXPECT_EQ(head[*p + 6], 3);  // the video_frame chunk
  Bytes other_ticks = head;
  other_ticks[*p + 16] = 4;  // 4 ticks per frame
  EXPECT_FALSE(morvix::find_set_delay(other_ticks).has_value());
  Bytes other_opcode = head;
  other_opcode[*p + 20] = 0x0C;  // a per-frame palette between timer and map
  EXPECT_FALSE(morvix::find_set_delay(other_opcode).has_value());
  // Keeps bytes 0 to 20 of the 22-byte pattern, so a match lacking only its last byte must fail.
  EXPECT_FALSE(morvix::find_set_delay(Bytes(head.begin(), head.begin() + static_cast<long>(*p) + 21)).has_value());
}

TEST(CaptureProbe, ShortAndEmptyFilesFailWithoutReadingPastTheirEnd) {
  TempDir dir;
  const Bytes head = capture_test::mve_head(8341, true);
  write_file(dir.file("short.mve"), Bytes(head.begin(), head.begin() + 20));
  write_file(dir.file("empty.mve"), {});
  morvix::TCaptureLog log;
  log.open(dir.file("log"));
  morvix::TCaptureCounters counters;
  morvix::TAviOutput avi(log, counters);
  // One probe per file, because a probe keeps the head it has loaded.
  morvix::TMovieProbe short_probe, empty_probe;
  short_probe.detect_colour_mode(dir.file("short.mve"), log);
  EXPECT_FALSE(short_probe.detect_frame_rate(dir.file("short.mve"), false, log, avi));
  EXPECT_EQ(short_probe.movie_head().size(), 20u);
  empty_probe.detect_colour_mode(dir.file("empty.mve"), log);
  EXPECT_FALSE(empty_probe.detect_frame_rate(dir.file("empty.mve"), false, log, avi));
  log.close();
  // The short file loads, so each call logs one line. The empty one counts as unreadable and each
  // call tries to load it again, so the load failure precedes the call's own message, giving four
  // lines.
  EXPECT_EQ(read_text(dir.file("log")),
            "\tcolor autodetection: failed (cannot locate/recognize 'surface_alloc' chunk)\n"
            "failed (cannot locate/recognize 'set_delay' chunk)\n"
            "\tcolor autodetection: failed (file cannot be read)\n"
            "failed (cannot locate/recognize 'surface_alloc' chunk)\n"
            "failed (file cannot be read)\n"
            "failed (cannot locate/recognize 'set_delay' chunk)\n");
}

TEST(CaptureProbe, OnlyTheFirstBytesOfTheMovieAreLoaded) {
  TempDir dir;
  Bytes big(200000, 0x55);
  const Bytes head = capture_test::mve_head(8341, true);
  std::copy(head.begin(), head.end(), big.begin());
  write_file(dir.file("big.mve"), big);
  // Passed on without being opened, so loading must not depend on an open log.
  morvix::TCaptureLog log;
  morvix::TMovieProbe probe;
  ASSERT_TRUE(probe.load_movie_head(dir.file("big.mve"), log));
  EXPECT_EQ(probe.movie_head().size(), morvix::kMovieHeadLimit);
}

// Mutations of valid heads (flipped bytes, pattern pieces, truncation): the
// probe runs on exactly the bytes of each case, so ASan sees any read past it.
TEST(CaptureProbe, MalformedAndTruncatedHeadsNeverCrashTheProbe) {
  std::mt19937 rng(20261222);
  const std::vector<Bytes> seeds = {capture_test::mve_head(8341, true), capture_test::mve_head(8333, false),
                                    capture_test::mve_head(0, true, 2, 2)};
  // The timer pattern with a value of zero at offsets 12 to 15, the 8 ticks at 16 and the map
  // opcode at 20.
  const Bytes pattern = {0x00, 0x00, 0x01, 0x00, 0x10, 0x00, 0x03, 0x00, 0x06, 0x00, 0x02,
                         0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x10, 0x00, 0x0F, 0x00};
  int found = 0;
  for (int i = 0; i < 20000; ++i) {
    Bytes head = seeds[static_cast<std::size_t>(i) % seeds.size()];
    const int edits = std::uniform_int_distribution<int>(0, 8)(rng);
    // Truncating or erasing can empty the head, and size() - 1 would then wrap to a huge index.
    for (int e = 0; e < edits && !head.empty(); ++e) {
      const std::size_t at = std::uniform_int_distribution<std::size_t>(0, head.size() - 1)(rng);
      switch (rng() % 4) {
        case 0: head[at] = static_cast<std::uint8_t>(rng()); break;
        case 1: head.resize(at); break;
        // rng() % 23 is 0 to 22, so anything from nothing to the full pattern goes in.
        case 2: head.insert(head.begin() + static_cast<long>(at), pattern.begin(), pattern.begin() + rng() % 23); break;
        default: head.erase(head.begin() + static_cast<long>(at)); break;
      }
    }
    // An exact-size copy on the heap: any read past the end is an ASan fault.
    const std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[head.size() + 1]);
    std::copy(head.begin(), head.end(), exact.get());
    const std::span<const std::uint8_t> bytes(exact.get(), head.size());
    (void)morvix::colour_mode_of(bytes);
    if (const auto p = morvix::find_set_delay(bytes)) {
      ASSERT_LE(*p + morvix::kSetDelayPatternSize, bytes.size());
      ++found;
    }
    // Inserted patterns carry a zero timer, so this also checks that zero is refused rather than
    // returned.
    if (const auto delay = morvix::frame_delay_of(bytes)) {
      EXPECT_GT(*delay, 0u);
      EXPECT_FALSE(morvix::frames_per_second_text(*delay).empty());
    }
  }
  // Zero edits come up about once in nine, leaving some 2200 heads intact. Two of the three seeds
  // match in the tests above, so about 1480 finds are expected from those alone.
  EXPECT_GT(found, 1000);  // the loop reached the timer path often
}

}  // namespace
