// quarvel on a terminal, its output read back by the tests' own terminal:
// the status line of both passes (on a terminal whose clock the test moves,
// and on a pseudo-terminal), erased so that the text the user reads at the
// end is exactly the console lines of a run into a pipe; with
// "-play" the picture in rows of its own that nothing overwrites and that end
// with the run, the console lines all on the normal screen; breaks, one and
// two, with the picture on.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "driver/command_line.h"
#include "console/console_status.h"
#include "console_terminal_screen.h"
#include "console_test_port.h"
#include "driver/conversion.h"
#include "driver/run_report.h"
#include "test_support.h"

using test_support::TempDir;

namespace {

constexpr int columns = 80;
constexpr int rows = 24;
const std::string half_block = "\xe2\x96\x80";

// The text a terminal shows for what a run wrote into a pipe, with the pass
// time, which differs between two runs, left out.
std::string as_read(std::string text, bool written_to_pipe) {
  if (written_to_pipe) text = console_kit::read_as_terminal(text, columns, rows);
  return std::regex_replace(text, std::regex("Pass 2 time: [0-9]+ seconds"), "Pass 2 time: N seconds");
}

std::vector<std::string> quarvel_args(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {QUARVEL_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// Where each part stands in text, searched in order; npos once one is missing.
std::vector<std::size_t> positions_in_order(const std::string& text, const std::vector<std::string>& parts) {
  std::vector<std::size_t> at;
  std::size_t from = 0;
  for (const std::string& part : parts) {
    const std::size_t found = from == std::string::npos ? std::string::npos : text.find(part, from);
    at.push_back(found);
    from = found == std::string::npos ? found : found + part.size();
  }
  return at;
}

bool make_short_movie(const TempDir& dir) {
  return test_support::make_movie(dir.file("m.avi"), {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=12",
                                                      "-f", "lavfi", "-i", "sine=sample_rate=22050:duration=12",
                                                      "-c:v", "rawvideo", "-pix_fmt", "bgr24", "-c:a", "pcm_s16le"});
}

// A conversion as quarvel runs it, its console on a terminal whose clock
// moves a twentieth of a second at every reading: however fast the machine,
// both passes draw the status line with the rate and the time left, and the
// terminal reads in the end as the console lines of a run into a pipe; the
// movie is the same.
TEST(ConsoleTerminal, StatusLineOnBothPassesThenTheLinesAlone) {
  TempDir dir;
  ASSERT_TRUE(make_short_movie(dir));
  TRunSettings settings;
  ASSERT_TRUE(parse_command_line({dir.file("m.avi"), "-old", dir.file("out.mve")}, settings));
  std::ostringstream piped;
  ASSERT_EQ(convert_movie(settings, piped), exit_success) << piped.str();
  std::filesystem::rename(dir.file("out.mve"), dir.file("piped.mve"));

  console_kit::TFakeState terminal;
  terminal.size = {columns, rows};
  terminal.step = 0.05;
  std::stringbuf shown;
  std::ostream console(&shown);
  {
    const TTerminalConsole status(console, std::make_unique<console_kit::TFakePort>(terminal));
    ASSERT_EQ(convert_movie(settings, console), exit_success) << shown.str();
  }
  const std::string written = shown.str();
  for (const char* pass : {"1", "2"}) {
    const std::regex status(std::string("Pass ") + pass +
                            ": [0-9]+/300 frames  [0-9]+%  [0-9]+\\.[0-9] fps  [0-9]+:[0-9][0-9] left");
    EXPECT_TRUE(std::regex_search(written, status)) << "pass " << pass << ":\n" << written;
  }
  EXPECT_EQ(as_read(written, true), as_read(piped.str(), true));
  EXPECT_EQ(test_support::read_file(dir.file("piped.mve")), test_support::read_file(dir.file("out.mve")));
}

// quarvel itself on a pseudo-terminal: each pass draws its status line when
// it begins (how often it is drawn again depends on the machine's speed, and
// is the test above's), and the terminal reads in the end as the console
// lines of a run into a pipe; a terminal that moves no cursor gets the
// console lines alone.
TEST(ConsoleTerminal, QuarvelOnATerminalLeavesTheLinesAlone) {
  TempDir dir;
  ASSERT_TRUE(make_short_movie(dir));
  const auto piped = test_support::run(quarvel_args({"m.avi", "-old", "out.mve"}), dir.path());
  ASSERT_EQ(piped.exit_status, 0) << piped.out << piped.err;
  EXPECT_EQ(piped.out.find('\x1b'), std::string::npos);
  std::filesystem::rename(dir.file("out.mve"), dir.file("piped.mve"));

  const auto run = console_kit::run_in_terminal(quarvel_args({"m.avi", "-old", "out.mve"}), dir.path(), columns, rows);
  ASSERT_EQ(run.exit_status, 0) << run.output;
  for (const char* pass : {"1", "2"}) {
    const std::regex status(std::string("Pass ") + pass + ": [0-9]+/300 frames  [0-9]+%");
    EXPECT_TRUE(std::regex_search(run.output, status)) << "pass " << pass << ":\n" << run.output;
  }
  console_kit::TScreen screen(columns, rows);
  screen.feed(run.output);
  EXPECT_EQ(as_read(screen.text(), false), as_read(piped.out, true));
  EXPECT_EQ(test_support::read_file(dir.file("piped.mve")), test_support::read_file(dir.file("out.mve")));

  const auto dumb = console_kit::run_in_terminal(quarvel_args({"m.avi", "-old", "out.mve"}), dir.path(), columns,
                                                 rows, {}, "dumb");
  ASSERT_EQ(dumb.exit_status, 0) << dumb.output;
  EXPECT_EQ(dumb.output.find('\x1b'), std::string::npos);
  std::string lines = dumb.output;
  std::erase(lines, '\r');  // the terminal's own line ends
  EXPECT_EQ(as_read(lines, false), as_read(piped.out, false));
}

// "-play -wait": the picture on the alternate screen above the text, the
// question answered there, and every console line on the normal screen at the
// end, the answer's line end included.
TEST(ConsoleTerminal, PlayKeepsTheConsoleLinesReadable) {
  TempDir dir;
  ASSERT_TRUE(make_short_movie(dir));
  const auto piped = test_support::run(quarvel_args({"m.avi", "-play", "-wait", "out.mve"}), dir.path(), "\n");
  ASSERT_EQ(piped.exit_status, 0) << piped.out << piped.err;
  EXPECT_EQ(piped.out.find('\x1b'), std::string::npos);
  std::filesystem::rename(dir.file("out.mve"), dir.file("piped.mve"));

  bool answered = false;
  const auto run = console_kit::run_in_terminal(
      quarvel_args({"m.avi", "-play", "-wait", "out.mve"}), dir.path(), columns, rows,
      [&](const std::string& output, pid_t, int input) {
        if (answered || output.find("Press Enter to close the window... ") == std::string::npos) return;
        answered = write(input, "\n", 1) == 1;
      });
  ASSERT_EQ(run.exit_status, 0) << run.output;
  EXPECT_TRUE(answered);
  EXPECT_NE(run.output.find(half_block), std::string::npos);

  console_kit::TScreen screen(columns, rows);
  screen.feed(run.output);
  EXPECT_FALSE(screen.on_alternate_screen());
  EXPECT_TRUE(screen.whole_screen_scrolls());
  EXPECT_EQ(as_read(screen.text(), false), as_read(piped.out, true));
  EXPECT_EQ(screen.text().find(half_block), std::string::npos);

  // The alternate screen as the run left it: picture rows on top, made of
  // half blocks only; the last console lines below them.
  const std::vector<std::string>& left = screen.alternate_rows_at_leave();
  ASSERT_EQ(left.size(), static_cast<std::size_t>(rows));
  std::size_t picture_rows = 0;
  while (picture_rows < left.size() && left[picture_rows].rfind(half_block, 0) == 0) ++picture_rows;
  EXPECT_GE(picture_rows, 8u);
  EXPECT_LE(picture_rows, static_cast<std::size_t>(rows - 6));
  for (std::size_t r = 0; r < picture_rows; ++r)
    EXPECT_EQ(left[r].find_first_not_of(half_block + " "), std::string::npos) << "row " << r << ": " << left[r];
  std::string below;
  for (std::size_t r = picture_rows; r < left.size(); ++r) below += left[r] + "\n";
  EXPECT_EQ(below.find(half_block), std::string::npos);
  EXPECT_NE(below.find("Relative error: "), std::string::npos) << below;
  EXPECT_NE(below.find("Press Enter to close the window... "), std::string::npos) << below;
}

// Breaks while the picture is shown. One: the run goes on as always and the
// normal screen gets the break's message in its place among the lines. Two:
// the program ends at once, and the shell gets back its normal screen with
// no scroll region and the lines that were written below the picture.
TEST(ConsoleTerminal, BreaksWithThePictureShown) {
  TempDir dir;
  ASSERT_TRUE(test_support::make_movie(dir.file("m.avi"), {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=12",
                                                           "-c:v", "mpeg4", "-q:v", "5"}));
  for (int breaks : {1, 2}) {
    // Appended piece by piece: GCC 12 sees an overlapping copy in "b" + to_string at -O3.
    std::string name = "b";
    name += std::to_string(breaks);
    int sent = 0;
    console_kit::TScreen watched(columns, rows);
    std::size_t fed = 0;
    const auto run = console_kit::run_in_terminal(
        quarvel_args({"m.avi", "-play", name + ".mve"}), dir.path(), columns, rows,
        [&](const std::string& output, pid_t process, int) {
          watched.feed(output.substr(fed));
          fed = output.size();
          // The first break once pass 1 has printed a number below the picture.
          const bool numbers_below_picture =
              watched.on_alternate_screen() && watched.shown_text().find("Pass 1. Color reduction.\n50 ") != std::string::npos;
          if (sent == 0 && numbers_below_picture) {
            kill(process, SIGINT);
            sent = 1;
          } else if (sent == 1 && breaks == 2 && output.find("Break signalled. Terminating.") != std::string::npos) {
            kill(process, SIGINT);
            sent = 2;
          }
        });
    EXPECT_EQ(sent, breaks);
    EXPECT_EQ(run.exit_status, 130) << run.output;
    console_kit::TScreen screen(columns, rows);
    screen.feed(run.output);
    EXPECT_FALSE(screen.on_alternate_screen()) << breaks;
    EXPECT_TRUE(screen.whole_screen_scrolls()) << breaks;
    const std::string text = screen.text();
    EXPECT_EQ(text.find(half_block), std::string::npos);
    EXPECT_FALSE(std::regex_search(text, std::regex("Pass [12]: [0-9]+/"))) << text;  // no status line left standing
    if (breaks == 1) {
      const std::vector<std::size_t> at = positions_in_order(
          text, {"Pass 1. Color reduction.\n", "Break signalled. Terminating.", "Done. Palette saved to `" + name + ".pal'\n",
                 "Pass 2. Making MVE.\n", "Done.\n", "MVE file size: "});
      EXPECT_NE(at.back(), std::string::npos) << text;
    } else {
      // What was written below the picture is on the normal screen too.
      EXPECT_NE(text.find("Pass 1. Color reduction.\n50 "), std::string::npos) << text;
      EXPECT_NE(text.find("Break signalled. Terminating."), std::string::npos) << text;
      EXPECT_FALSE(test_support::file_exists(dir.file(name + ".mve")));
    }
  }
}

}  // namespace
