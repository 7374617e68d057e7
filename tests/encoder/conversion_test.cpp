// quarvel as a user runs it: messages, exit statuses and the files it leaves.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include "test_support.h"

using namespace test_support;

namespace {

// Starts the converter as a separate process in a temporary folder and judges it from outside, by
// exit status, printed text and the files left behind. Relative names in the arguments resolve
// against that folder. Status 0 stands for a finished run or an answered question, 1 for a run
// that failed and 2 for rejected arguments. Runs within one test share the folder, so a later run
// can use, or overwrite, what an earlier one wrote, and the order of runs and checks matters.
CommandResult quarvel(const std::vector<std::string>& arguments, const std::string& cwd,
                      const std::string& input = "") {
  std::vector<std::string> argv = {QUARVEL_BIN};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return run(argv, cwd, input);
}

const char banner[] = "Quarvel beta (2004/09/19)\n";

// A short uncompressed movie with sound: 320 x 240 (pads to itself), 10 fps.
std::string small_movie(const TempDir& dir, const std::string& name = "clip.avi", const char* size = "320x240",
                        const char* duration = "1") {
  const std::string path = dir.file(name);
  // A failed EXPECT only records the failure and goes on; ASSERT cannot be used here because it
  // returns without a value, and this helper returns a string.
  EXPECT_TRUE(make_movie(path, {"-f", "lavfi", "-i",
                                std::string("testsrc=size=") + size + ":rate=10:duration=" + duration, "-f",
                                "lavfi", "-i", std::string("sine=frequency=440:sample_rate=22050:duration=") + duration,
                                "-c:v", "rawvideo", "-pix_fmt", "bgr24", "-c:a", "pcm_s16le"}));
  return path;
}

}  // namespace

TEST(Conversion, RejectedArgumentsShowTheUsageAndTouchNothing) {
  TempDir dir;
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{}, {"movie.avi", "-foo"}, {"movie.avi", "-w"}, {"-start", "x", "m.avi"}}) {
    const auto r = quarvel(arguments, dir.path());
    EXPECT_EQ(r.exit_status, 2);
    // Standard output gets the banner alone; the complaint and the usage, which repeats the banner
    // line as its heading, go to standard error.
    EXPECT_EQ(r.out, banner);
    // The argument at fault is named in one line before the usage.
    const std::size_t usage = r.err.find("Quarvel beta (2004/09/19)\nAVI to Interplay MVE converter, beta version\n");
    ASSERT_NE(usage, std::string::npos) << r.err;
    const std::string named = r.err.substr(0, usage);
    // Only the empty argument list has no argument to blame, so the text before the usage must be
    // empty in that case and in no other.
    EXPECT_EQ(named.empty(), arguments.empty()) << named;
    if (!named.empty()) {
      EXPECT_EQ(named.rfind("quarvel: ", 0), 0u) << named;
    }
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// A negative first or last frame names no frame: refused before the movie
// is opened (it used to end in a frame that cannot be decompressed).
TEST(Conversion, NegativeFrameNumbersAreRejectedArguments) {
  TempDir dir;
  small_movie(dir, "clip.avi", "64x48", "0.5");
  for (const char* option : {"-start", "-end"}) {
    const auto r = quarvel({"clip.avi", option, "-3"}, dir.path());
    EXPECT_EQ(r.exit_status, 2) << r.out;
    EXPECT_EQ(r.out, banner);
    EXPECT_EQ(r.err.rfind(std::string("quarvel: ") + option + ": '-3' must be 0 or more\n", 0), 0u) << r.err;
  }
  // A negative count is ignored, as it always was.
  const auto len = quarvel({"clip.avi", "-len", "-3", "-old"}, dir.path());
  EXPECT_EQ(len.exit_status, 0) << len.out;
  EXPECT_NE(len.out.find("Processing frames from 0 to 4\n"), std::string::npos) << len.out;
}

// A name after the output name replaces it, as always; the run says so, once
// for every name replaced, before anything else it does.
TEST(Conversion, ReplacedOutputNameIsNamed) {
  TempDir dir;
  small_movie(dir, "in.avi", "64x48", "0.5");
  const auto r = quarvel({"in.avi", "out.mve", "rate", "150", "-old"}, dir.path());
  EXPECT_EQ(r.exit_status, 0) << r.out;
  EXPECT_EQ(r.out.rfind(std::string(banner) +
                            "Warning: The output name `out.mve' is replaced by `rate', the later name.\n"
                            "Warning: The output name `rate' is replaced by `150', the later name.\n"
                            "Input video stream info:\n",
                        0),
            0u)
      << r.out;
  EXPECT_TRUE(file_exists(dir.file("150")));
  EXPECT_TRUE(file_exists(dir.file("150.pal")));
  EXPECT_FALSE(file_exists(dir.file("out.mve")));
  // One output name: no such line.
  EXPECT_EQ(quarvel({"in.avi", "out.mve", "-old"}, dir.path()).out.find("replaced"), std::string::npos);
}

TEST(Conversion, MissingInputsAreErrors) {
  TempDir dir;
  auto r = quarvel({"nothere.avi"}, dir.path());
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, std::string(banner) + "Error: Input movie doesn't exist: `nothere.avi'\n");
  // Options without a movie name pass the argument check, so this run fails at the search for its
  // input with status 1, not with the usage and status 2.
  r = quarvel({"-test"}, dir.path());
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, std::string(banner) + "Error: Input movie doesn't exist: `'\n");
  const std::string movie = small_movie(dir);
  // The movie exists this time, which leaves the palette as the one missing input. It must be
  // noticed before an output file is created.
  r = quarvel({movie, "-p", "none.pal"}, dir.path());
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, std::string(banner) + "Error: Input palette doesn't exist: `none.pal'\n");
  EXPECT_FALSE(file_exists(dir.file("clip.mve")));
}

TEST(Conversion, NotAMovieIsAnError) {
  TempDir dir;
  // The file exists, so the check for a missing input passes and the failure has to come from
  // reading it as a movie. The wording is left open below; only an error on a line of its own is
  // required.
  write_file(dir.file("junk.avi"), Bytes(5000, 0x5A));
  const auto r = quarvel({"junk.avi"}, dir.path());
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.out.find("\nError: "), std::string::npos) << r.out;
  EXPECT_FALSE(file_exists(dir.file("junk.mve")));
}

TEST(Conversion, TestRunWritesNothingAndStillWaits) {
  TempDir dir;
  small_movie(dir);
  // The newline on standard input answers the prompt of -wait.
  const auto r = quarvel({"clip.avi", "-test", "-wait"}, dir.path(), "\n");
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  const std::string tail = "\nTest run. Processing is skipped.\nPress Enter to close the window... ";
  // Without this guard a shorter output would make the unsigned subtraction below wrap around, and
  // substr would throw instead of reporting a failed check.
  ASSERT_GE(r.out.size(), tail.size());
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
  EXPECT_FALSE(file_exists(dir.file("clip.mve")));
  EXPECT_FALSE(file_exists(dir.file("clip.pal")));
}

TEST(Conversion, PictureSizeLimit) {
  TempDir dir;
  // Neither 630 nor 470 is a multiple of 8, so this size is just inside the limit without filling
  // whole blocks. The other clip is one pixel too wide but far below the height limit, so its
  // width alone must reject it.
  small_movie(dir, "fits.avi", "630x470", "0.2");
  small_movie(dir, "wide.avi", "641x200", "0.2");
  auto r = quarvel({"fits.avi", "-test"}, dir.path());
  EXPECT_EQ(r.exit_status, 0) << r.out;
  r = quarvel({"wide.avi", "-test"}, dir.path());
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.out.find("\nYour movie is too large. The limit is 640x480 pixels.\n"), std::string::npos) << r.out;
}

TEST(Conversion, DefaultRunMakesACleanMovieAndReports) {
  TempDir dir;
  small_movie(dir);
  // The clip has ten frames; -len 5 keeps the first five, and since the report names the last
  // frame inclusively it says 0 to 4.
  const auto r = quarvel({"clip.avi", "-len", "5"}, dir.path());
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  // No -rate is given, so this pins the default limit: 300 x 1024 = 307200 bytes per second.
  EXPECT_NE(r.out.find("\nProcessing frames from 0 to 4\nPass 1. Color reduction.\n\nDone. Palette saved to `clip.pal'\n"
                       "\nPass 2. Making MVE.\n  bitrate limit: 307200 bytes per second\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\nDone.\n\nMVE file size: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nRelative error: "), std::string::npos) << r.out;
  const VideoInfo info = probe_video(dir.file("clip.mve"));
  EXPECT_EQ(info.width, 320);
  EXPECT_EQ(info.height, 240);
  EXPECT_EQ(info.frames, 5);
  EXPECT_EQ(decode_warnings(dir.file("clip.mve")), "");
  // The size in the report has to match the finished file on disk to the byte.
  const auto size = read_file(dir.file("clip.mve")).size();
  EXPECT_NE(r.out.find("MVE file size: " + std::to_string(size) + " bytes.\n"), std::string::npos);
}

TEST(Conversion, OutputThatCannotBeCreatedIsAnError) {
  TempDir dir;
  small_movie(dir);
  // Found out before pass 1 spends its time.
  auto r = quarvel({"clip.avi", "missing/folder/out.mve", "-len", "2", "-old"}, dir.path());
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.out.find("Processing frames from 0 to 1\nError: Cannot write `missing/folder/out.mve': "
                       "No such file or directory\n"),
            std::string::npos)
      << r.out;
  // The missing heading of pass 1 is the proof that the output was tried before any colour
  // reduction.
  EXPECT_EQ(r.out.find("Pass 1"), std::string::npos) << r.out;
  // A folder of that name is no file to write either.
  std::filesystem::create_directory(dir.file("taken"));
  r = quarvel({"clip.avi", "taken", "-len", "2", "-old"}, dir.path());
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.out.find("\nError: Cannot write `taken': Is a directory\n"), std::string::npos) << r.out;
}

TEST(Conversion, FullDiskIsAnError) {
  TempDir dir;
  small_movie(dir);
  // A first run leaves clip.pal, so the second needs to write nothing but the movie.
  ASSERT_EQ(quarvel({"clip.avi", "-len", "1", "-old"}, dir.path()).exit_status, 0);
  // /dev/full can be opened but fails each write for lack of space. With the palette loaded from a
  // file, the movie is the only output left that can fail.
  const auto full = quarvel({"clip.avi", "/dev/full", "-old", "-p", "clip.pal"}, dir.path());
  EXPECT_EQ(full.exit_status, 1) << full.out;
  EXPECT_NE(full.out.find("Error: Cannot write `/dev/full': No space left on device\n"), std::string::npos)
      << full.out;
  // Without a palette file: known before pass 1, and no palette lands in /dev.
  const auto early = quarvel({"clip.avi", "/dev/full", "-old"}, dir.path());
  EXPECT_EQ(early.exit_status, 1);
  EXPECT_NE(early.out.find("Processing frames from 0 to 9\nError: Cannot write `/dev/full': No space left on device\n"),
            std::string::npos)
      << early.out;
  EXPECT_FALSE(std::filesystem::exists("/dev/full.pal"));
  // A device that takes everything: the movie goes there, a palette nowhere.
  const auto null = quarvel({"clip.avi", "/dev/null", "-old", "-len", "2"}, dir.path());
  EXPECT_EQ(null.exit_status, 0) << null.out;
  EXPECT_NE(null.out.find("\nDone. Palette not saved: `/dev/null' is not a regular file.\n"), std::string::npos)
      << null.out;
  EXPECT_FALSE(std::filesystem::exists("/dev/null.pal"));
}

TEST(Conversion, Pass1ProgressAndPaletteFiles) {
  TempDir dir;
  // Progress is expected every 50 frames, so 121 frames print 50 and 100 and stop short of 150.
  // The tiny picture keeps the run quick.
  ASSERT_TRUE(make_movie(dir.file("long.avi"), {"-f", "lavfi", "-i", "testsrc=size=32x16:rate=121:duration=1", "-c:v",
                                                 "rawvideo", "-pix_fmt", "bgr24"}));
  auto r = quarvel({"long.avi", "-old", "-act"}, dir.path());
  ASSERT_EQ(r.exit_status, 0) << r.out;
  EXPECT_NE(r.out.find("\nProcessing frames from 0 to 120\nPass 1. Color reduction.\n50 100 \n"
                       "Done. Palette saved to `long.act'\n\nPass 2. Making MVE.\n"),
            std::string::npos)
      << r.out;
  // 256 colours of three bytes each make 768.
  EXPECT_EQ(read_file(dir.file("long.act")).size(), 768u);
  // The saved palette serves a second run; the movie is the same.
  const Bytes first = read_file(dir.file("long.mve"));
  r = quarvel({"long.avi", "again.mve", "-old", "-act", "-p", "long.act"}, dir.path());
  ASSERT_EQ(r.exit_status, 0) << r.out;
  EXPECT_NE(r.out.find("\nPass 1 skipped. Palette loaded from `long.act'\n\nPass 2. Making MVE.\n"), std::string::npos)
      << r.out;
  // Equal bytes show two things at once: the palette survives saving and loading without loss, and
  // coding the same input twice gives the same movie.
  EXPECT_EQ(read_file(dir.file("again.mve")), first);
}

TEST(Conversion, MovieWithoutFramesStopsBeforeAnyPalette) {
  TempDir dir;
  ASSERT_TRUE(make_movie(dir.file("empty.avi"), {"-f", "lavfi", "-i", "testsrc=size=32x16:rate=10", "-frames:v", "0",
                                                  "-c:v", "rawvideo", "-pix_fmt", "bgr24"}));
  const auto r = quarvel({"empty.avi"}, dir.path());
  EXPECT_EQ(r.exit_status, 1);
  // The last frame is start plus count minus one, so an empty movie gives 0 + 0 - 1 = -1.
  EXPECT_NE(r.out.find("\nProcessing frames from 0 to -1\nError: The movie has no frames to process.\n"),
            std::string::npos)
      << r.out;
  EXPECT_FALSE(file_exists(dir.file("empty.pal")));
  EXPECT_FALSE(file_exists(dir.file("empty.mve")));
}

// A limit below what the frames carry besides their blocks (decoding map,
// chunk headers) cannot hold; that is said once, with what the movie needs.
TEST(Conversion, LimitBelowTheFixedCostOfEveryFrameIsSaidOnce) {
  TempDir dir;
  ASSERT_TRUE(make_movie(dir.file("clip.avi"), {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=30:duration=0.2",
                                                "-c:v", "rawvideo", "-pix_fmt", "bgr24"}));
  // A 320x240 picture has 40 x 30 = 1200 blocks, and the decoding map packs two block codes into a
  // byte: 600 of the 644 bytes. This clip has no sound, so headers make up the rest.
  const std::string said =
      "Warning: The limit is too low from frame 0 on: the decoding map, chunk headers and sound of a frame take 644 "
      "bytes, more than its share of ";
  // At 30 frames per second, 15 x 1024 / 30 gives each frame 512 bytes. Holding 644 bytes takes
  // 644 x 30 / 1024 = 18.9, rounded up to the 19 in the message.
  const auto rate = quarvel({"clip.avi", "-rate", "15"}, dir.path());
  EXPECT_EQ(rate.exit_status, 0);
  const std::size_t at = rate.out.find(said + "512 bytes. The movie will need at least -rate 19.\n");
  EXPECT_NE(at, std::string::npos) << rate.out;
  // Searching from one past the first hit finds a repeat of the warning, if there is one.
  EXPECT_EQ(rate.out.find("Warning: The limit is too low", at + 1), std::string::npos) << rate.out;

  // The limit here covers the whole file: 0.001 x 1048576 is about 1049 bytes, while six frames at
  // 644 bytes already need 3864.
  const auto size = quarvel({"clip.avi", "-size", "0.001"}, dir.path());
  EXPECT_EQ(size.exit_status, 0);
  const std::size_t size_at = size.out.find(said);
  ASSERT_NE(size_at, std::string::npos) << size.out;
  const std::size_t need_at = size.out.find("The movie will need at least -size ", size_at);
  ASSERT_NE(need_at, std::string::npos) << size.out;
  // 35 is the length of the phrase searched for above, so the two must change together. stod reads
  // the number and stops at the text after it.
  const double needed = std::stod(size.out.substr(need_at + 35));
  // The -rate run wrote to the same name, so this reads the file of the -size run; it has to
  // happen before the next conversion overwrites it.
  const double written = static_cast<double>(read_file(dir.file("clip.mve")).size()) / 1048576.0;
  // The 0.005 allows for a printed figure rounded to hundredths.
  EXPECT_GE(needed + 0.005, written);  // what it says is at least what it wrote
  EXPECT_EQ(size.out.find("Warning: The limit is too low", size_at + 1), std::string::npos) << size.out;
  // A limit the movie can keep says nothing of the kind.
  EXPECT_EQ(quarvel({"clip.avi", "-rate", "40"}, dir.path()).out.find("too low"), std::string::npos);
}

// A movie that ends larger than its limit says so after the statistics, with
// what it took and the option value that holds it; the frames' share of a
// size limit that the set-up chunks alone exceed is nothing, not less.
TEST(Conversion, MovieLargerThanItsLimitSaysSo) {
  TempDir dir;
  small_movie(dir, "clip.avi", "320x240", "0.5");
  struct TCase {
    std::vector<std::string> limit;
    const char* warning;  // up to the size or rate taken
    const char* needed;   // the option that holds the movie
  };
  const TCase cases[] = {
      {{"-size", "0.016"}, "Warning: The movie takes ", " bytes, more than the MVE size limit of 16777 bytes: it needed -size "},
      {{"-size", "0.0005"}, "Warning: The movie takes ", " bytes, more than the MVE size limit of 524 bytes: it needed -size "},
      {{"-rate", "15"}, "Warning: The movie takes ",
       " bytes per second of 10 frames, more than the bitrate limit of 15360 bytes per second: it needed -rate "},
  };
  // Both depths: the 16-bit coder keeps its limit under the same rate control.
  for (const bool hicolor : {false, true})
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.limit[1] + (hicolor ? " -hicolor" : ""));
    std::vector<std::string> args = {"clip.avi", "out.mve"};
    args.insert(args.end(), c.limit.begin(), c.limit.end());
    if (hicolor) args.push_back("-hicolor");
    const auto r = quarvel(args, dir.path());
    ASSERT_EQ(r.exit_status, 0) << r.out;
    const std::size_t relative = r.out.find("Relative error: ");
    ASSERT_NE(relative, std::string::npos) << r.out;
    const std::size_t at = r.out.find('\n', relative) + 1;
    ASSERT_EQ(r.out.compare(at, std::string(c.warning).size(), c.warning), 0) << r.out;
    const std::size_t taken_at = at + std::string(c.warning).size();
    const std::size_t needed_at = r.out.find(c.needed, taken_at);
    ASSERT_NE(needed_at, std::string::npos) << r.out;
    const double taken = std::stod(r.out.substr(taken_at, needed_at - taken_at));
    const double needed = std::stod(r.out.substr(needed_at + std::string(c.needed).size()));
    const double size = static_cast<double>(read_file(dir.file("out.mve")).size());
    if (c.limit[0] == "-size") {
      EXPECT_EQ(taken, size);
      EXPECT_GE(needed * 1048576, size);
      EXPECT_LT((needed - 0.01) * 1048576, size);
    } else {
      // 10 frames a second: a second of the movie's own.
      const std::size_t stat = r.out.find(" bytes/sec.\n");
      ASSERT_NE(stat, std::string::npos);
      EXPECT_EQ(taken, std::stod(r.out.substr(r.out.rfind('\n', stat) + 1)));
      EXPECT_GE(needed * 1024, taken);
      EXPECT_LT((needed - 1) * 1024, taken);
    }
    EXPECT_EQ(r.out.find("more than its share of -"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(r.out.find('\n', at) + 1), "") << r.out;  // the last line
  }
  // Nothing of it where the set-up chunks take all: its share is 0 bytes.
  const auto tiny = quarvel({"clip.avi", "out.mve", "-size", "0.0005"}, dir.path());
  EXPECT_NE(tiny.out.find(" bytes, more than its share of 0 bytes. The movie will need at least -size "), std::string::npos)
      << tiny.out;
  // A movie within its limit says nothing of the kind, nor one of the old
  // method, which keeps no limit.
  for (const std::vector<std::string>& kept :
       {std::vector<std::string>{"-rate", "300"}, {"-size", "1"}, {"-size", "0.01", "-old"}}) {
    std::vector<std::string> args = {"clip.avi", "out.mve"};
    args.insert(args.end(), kept.begin(), kept.end());
    const auto r = quarvel(args, dir.path());
    EXPECT_EQ(r.exit_status, 0) << r.out;
    EXPECT_EQ(r.out.find("Warning: The movie takes"), std::string::npos) << r.out;
  }
}

TEST(Conversion, HelpAndVersionAreAnswersNotErrors) {
  TempDir dir;
  for (const char* ask : {"-h", "--help"}) {
    const auto help = quarvel({ask}, dir.path());
    EXPECT_EQ(help.exit_status, 0);
    // rfind with position 0 can match only at the start, so this tests a prefix.
    EXPECT_EQ(help.out.rfind(std::string(banner) + "AVI to Interplay MVE converter, beta version\n", 0), 0u);
    EXPECT_NE(help.out.find("\n   -rate kBps\tmovie bitrate in kilobytes per second"), std::string::npos);
    // Help that was asked for belongs on standard output; only rejected arguments send the usage
    // to standard error.
    EXPECT_EQ(help.err, "");
  }
  const auto version = quarvel({"--version"}, dir.path());
  EXPECT_EQ(version.exit_status, 0);
  EXPECT_EQ(version.out, "quarvel 1.0\n");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  // Where both streams show on one terminal or file, the banner shows once.
  const auto both = run({"sh", "-c", std::string(QUARVEL_BIN) + " m.avi -rate abc 2>&1"}, dir.path());
  EXPECT_EQ(both.exit_status, 2);
  // The subtitle follows the complaint directly here, whereas on separate streams the usage starts
  // with its own banner line.
  EXPECT_EQ(both.out.rfind(std::string(banner) + "quarvel: -rate: 'abc' is not a number\nAVI to Interplay", 0), 0u)
      << both.out;
}

// A palette file that cannot be written after pass 1, or read instead of it,
// ends the run on a line of its own with status 1, and no movie is left.
TEST(Conversion, PaletteFileFailuresAreErrors) {
  TempDir dir;
  small_movie(dir, "clip.avi", "64x48", "0.3");
  // A folder that takes the palette's name makes the write fail whatever rights the user running
  // the tests has.
  std::filesystem::create_directory(dir.file("out.pal"));
  auto r = quarvel({"clip.avi", "out.mve", "-old", "-len", "2"}, dir.path());
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.out.find("Pass 1. Color reduction.\n\nError: Could not write palette file `out.pal'\n"),
            std::string::npos)
      << r.out;
  EXPECT_FALSE(std::filesystem::exists(dir.file("out.mve")));
  // The file can be opened and read, so the refusal must come from its content: the first line
  // lacks the PAL the message asks for.
  write_file(dir.file("bad.pal"), Bytes{'J', 'A', 'S', 'C', '\r', '\n'});
  r = quarvel({"clip.avi", "other.mve", "-old", "-p", "bad.pal"}, dir.path());
  EXPECT_EQ(r.exit_status, 1);
  const std::string line = "Error: Not a PAL palette file (its first line is not PAL): `bad.pal'\n";
  ASSERT_GE(r.out.size(), line.size()) << r.out;
  // Comparing the end of the output also shows that nothing is printed after the error.
  EXPECT_EQ(r.out.substr(r.out.size() - line.size()), line) << r.out;
  EXPECT_FALSE(std::filesystem::exists(dir.file("other.mve")));
}
