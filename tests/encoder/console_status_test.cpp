// The terminal console on a terminal of the test's own: the status line's
// text, its erasing before every console line (unfinished and wrapping lines
// included), its rate, the picture's rows on the alternate screen with the
// text written again on the normal screen, and breaks that write past it.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>

#include "console/console_status.h"
#include "console_terminal_screen.h"
#include "console_test_port.h"

namespace {

using console_kit::TFakePort;
using console_kit::TFakeState;
using console_kit::through_tty;

std::string read_as_terminal(const std::string& written, TTerminalSize size) {
  return console_kit::read_as_terminal(written, size.columns, size.rows);
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A console on a string, as std::cout's would be on standard output; raw
// takes what bypasses the console (the picture, a break's message).
struct TRig {
  TFakeState state;
  std::stringbuf raw;
  std::ostream out{&raw};
  std::unique_ptr<TTerminalConsole> console;
  std::string plain;  // the console lines alone

  explicit TRig(TTerminalSize size) {
    state.size = size;
    console = std::make_unique<TTerminalConsole>(out, std::make_unique<TFakePort>(state));
  }
  void print(const std::string& text) {
    out << text << std::flush;
    plain += text;
  }
  std::string finish() {
    console.reset();
    return raw.str();
  }
};

TEST(ConsoleStatus, TextShowsPercentRateAndTimeLeft) {
  struct TCase {
    int pass;
    std::int32_t done, total;
    double seconds;
    std::int32_t columns;
    const char* expected;
  };
  const TCase cases[] = {
      {1, 0, 300, 0.0, 80, "Pass 1: 0/300 frames  0%"},
      {2, 150, 300, 5.0, 80, "Pass 2: 150/300 frames  50%  30.0 fps  0:05 left"},
      {1, 1, 3, 0.4, 80, "Pass 1: 1/3 frames  33%  2.5 fps  0:01 left"},  // 0.8 s left shows as a second
      {2, 100, 100000, 10.0, 80, "Pass 2: 100/100000 frames  0%  10.0 fps  2:46:30 left"},
      {2, 300, 300, 3.0, 80, "Pass 2: 300/300 frames  100%  100.0 fps  0:00 left"},
      {1, 150, 300, 5.0, 20, "Pass 1: 150/300 fra"},  // one cell short of the width
      {1, 5, 10, 1.0, 1, ""},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(status_text(c.pass, c.done, c.total, c.seconds, c.columns), c.expected)
        << c.done << "/" << c.total << " at " << c.columns;
}

// Whatever the unfinished line the status line stands below (none, short,
// one cell short of the width, exactly the width, wrapped over rows), erasing
// it leaves the terminal as the console lines alone would have.
TEST(ConsoleStatus, ErasedBeforeEveryConsoleLineWhateverTheUnfinishedLine) {
  for (std::size_t length : {0u, 5u, 79u, 80u, 81u, 160u, 203u}) {
    TRig rig({80, 24});
    rig.print("Pass 2. Making MVE.\n");
    rig.print(std::string(length, 'x'));
    rig.console->start_pass(2, 10);
    rig.state.now = 1.0;
    rig.console->pass_progress(4);
    rig.print("y");
    rig.state.now = 2.0;
    rig.console->pass_progress(8);
    rig.print("z\nWarning: one whole line.\n");
    rig.state.now = 3.0;
    rig.console->pass_progress(10);
    rig.console->end_pass();
    rig.print("\nDone.\n\n");
    const std::string written = rig.finish();
    EXPECT_NE(written.find("Pass 2: 8/10 frames  80%  4.0 fps  0:01 left"), std::string::npos) << length;
    EXPECT_EQ(read_as_terminal(written, rig.state.size), read_as_terminal(rig.plain, rig.state.size)) << length;
  }
}

// A long pass 1 as the program prints it: a number every 50 frames on one
// line that wraps many times, a line in the middle, the closing line; at 300
// frames a second for 1500 frames the status line is drawn about ten times a
// second, not once a frame.
TEST(ConsoleStatus, LongProgressLineReadsAsWithoutTheStatusAndDrawsTenTimesASecond) {
  TRig rig({70, 20});
  rig.print("Pass 1. Color reduction.\n");
  rig.console->start_pass(1, 1500);
  for (int f = 0; f < 1500; ++f) {
    if ((f + 1) % 50 == 0) rig.print(std::to_string(f + 1) + " ");
    if (f == 700) rig.print("Warning: something to say mid-line.\n");
    rig.state.now += 1.0 / 300;
    rig.console->pass_progress(f + 1);
  }
  rig.console->end_pass();
  rig.print("\nDone. Palette saved to `m.pal'\n");
  const std::string written = rig.finish();
  EXPECT_EQ(read_as_terminal(written, rig.state.size), read_as_terminal(rig.plain, rig.state.size));
  const std::size_t draws = count_of(written, "Pass 1: ");
  EXPECT_GE(draws, 45u);
  EXPECT_LE(draws, 52u);  // 5 seconds
  EXPECT_TRUE(std::regex_search(written, std::regex("Pass 1: 7[5-6][0-9]/1500 frames  50%  (299.9|300.0|300.1) fps  0:03 left")));
  // Nothing is left for a break to erase once the pass is over.
  EXPECT_EQ(rig.state.break_erase, "");
}

// The picture's rows on the alternate screen: the text scrolls below them
// and never into them; at the end the normal screen holds every console line,
// those written while the picture was shown following the ones before.
TEST(ConsoleStatus, PictureRowsKeepTheTextBelowAndTheNormalScreenGetsItAll) {
  TRig rig({40, 12});
  rig.print("Banner\nInput video stream info:\n\nPass 1. Color reduction.\n");
  rig.console->start_pass(1, 30);
  const std::size_t before_picture = rig.plain.size();
  const std::string picture = "\x1b" "7\x1b[1;1H\xe2\x96\x80\xe2\x96\x80\x1b[2;1H\xe2\x96\x80\xe2\x96\x80\x1b[3;1H"
                              "\xe2\x96\x80\xe2\x96\x80\x1b[4;1H\xe2\x96\x80\xe2\x96\x80\x1b" "8";
  for (int f = 0; f < 30; ++f) {
    rig.console->keep_top_rows(4, 40, 12);
    EXPECT_TRUE(rig.state.alternate);
    rig.raw.sputn(picture.data(), static_cast<std::streamsize>(picture.size()));
    if ((f + 1) % 5 == 0) rig.print(std::to_string(f + 1) + " ");
    rig.state.now += 0.06;
    rig.console->pass_progress(f + 1);
    if (f == 10) rig.print("\nA line in the middle\n");
  }
  rig.console->end_pass();
  rig.print("\nDone. Palette saved to `m.pal'\n\n");
  for (int i = 0; i < 12; ++i) rig.print("Statistics line " + std::to_string(i) + "\n");
  // What a break that ends the program at once would write on the normal screen.
  EXPECT_EQ(rig.state.alternate_text, rig.plain.substr(before_picture));
  const std::string written = rig.finish();
  EXPECT_FALSE(rig.state.alternate);

  console_kit::TScreen screen(40, 12);
  screen.feed(through_tty(written));
  EXPECT_FALSE(screen.on_alternate_screen());
  EXPECT_TRUE(screen.whole_screen_scrolls());
  EXPECT_EQ(screen.text(), read_as_terminal(rig.plain, {40, 12}));
  // The alternate screen as it was left: the picture on top, untouched, the
  // last lines below it.
  const std::vector<std::string>& rows = screen.alternate_rows_at_leave();
  ASSERT_EQ(rows.size(), 12u);
  for (int r = 0; r < 4; ++r)
    EXPECT_EQ(rows[static_cast<std::size_t>(r)].substr(0, 6), "\xe2\x96\x80\xe2\x96\x80") << r;
  for (int r = 0; r < 4; ++r)
    EXPECT_EQ(rows[static_cast<std::size_t>(r)].find_first_of("abcdefghijklmnopqrstuvwxyz0123456789"), std::string::npos)
        << rows[static_cast<std::size_t>(r)];
  EXPECT_EQ(rows[10].substr(0, 18), "Statistics line 11");
}

// A break writes its message straight onto the terminal, after the erase
// text the console prepared for it; the console carries on below the message
// and, back on the normal screen, writes the message where it stood.
TEST(ConsoleStatus, BreakMessageWrittenPastTheConsoleKeepsItsPlace) {
  for (bool with_picture : {false, true}) {
    TRig rig({60, 16});
    rig.print("Pass 2. Making MVE.\n");
    rig.console->start_pass(2, 100);
    if (with_picture) rig.console->keep_top_rows(3, 60, 16);
    for (int f = 0; f < 60; ++f) {
      if ((f + 1) % 25 == 0) rig.print(std::to_string(f + 1) + " ");
      rig.state.now += 0.02;
      rig.console->pass_progress(f + 1);
    }
    ASSERT_NE(rig.state.break_erase, "");
    EXPECT_EQ(rig.state.held, 0);
    // The break handler, inside its signal.
    const std::string handler_text = rig.state.break_erase + "\nBreak signalled. Terminating.";
    rig.raw.sputn(handler_text.data(), static_cast<std::streamsize>(handler_text.size()));
    rig.state.breaks = 1;
    rig.plain += "\nBreak signalled. Terminating.";
    rig.console->pass_progress(61);
    rig.console->end_pass();
    rig.print("\nDone.\n\nMVE file size: 1234 bytes.\n");
    const std::string written = rig.finish();
    EXPECT_EQ(read_as_terminal(written, rig.state.size), read_as_terminal(rig.plain, rig.state.size)) << with_picture;
  }
}

}  // namespace
