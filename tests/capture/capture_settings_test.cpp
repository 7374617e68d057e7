// Options from the host's command line, name derivation, the host cells, and
// whole logs of the start-up and report.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "capture_test_kit.h"
#include "host_process.h"
#include "start_up.h"

namespace {

using capture_test::Bytes;
using capture_test::read_text;
using namespace test_support;

// One row of the table below. Rows are filled by position, so the six flags must keep this order:
// a swapped pair would still compile and test the wrong setting.
struct TSettingsCase {
  std::vector<std::string> parameters;
  bool save_enabled, save_to_avi, subfolders, hex, log, forced;
  std::string movie, capture;
};

// Each row starts from fresh default settings. Options match in any letter case, a second -log
// switches the log off again, and unknown options are passed over. The first plain word is the
// movie and the last later one is the capture name, so "a.mve b.avi c.avi" captures to c.avi. With
// no plain word the movie is engage.mve.
TEST(CaptureSettings, ParametersSetTheSettingsInAnyLetterCase) {
  const std::vector<TSettingsCase> cases = {
      {{"a.mve"}, true, true, true, true, false, false, "a.mve", ""},
      {{"-LoG", "A.mve"}, true, true, true, true, true, false, "A.mve", ""},
      {{"-log", "-LOG", "a.mve"}, true, true, true, true, false, false, "a.mve", ""},
      {{"-NoSave", "-bmp", "-NODIRS", "-Dec", "-30", "a.mve"}, false, false, false, false, false, true, "a.mve", ""},
      {{"a.mve", "b.avi", "c.avi"}, true, true, true, true, false, false, "a.mve", "c.avi"},
      {{"-x", "a.mve", "--fast", "--dump=/tmp/x", "--present=lock", "out.avi"}, true, true, true, true, false, false,
       "a.mve", "out.avi"},
      {{"-nosave"}, false, true, true, true, false, false, "engage.mve", ""},
  };
  for (const TSettingsCase& c : cases) {
    morvix::TCaptureSettings s;
    ASSERT_TRUE(morvix::parse_host_parameters(c.parameters, s));
    // Failure messages show just the first parameter. front() needs a non-empty list, so the empty
    // list is checked apart, after the loop.
    SCOPED_TRACE(c.parameters.front());
    EXPECT_EQ(s.save_enabled, c.save_enabled);
    EXPECT_EQ(s.save_to_avi, c.save_to_avi);
    EXPECT_EQ(s.bitmap_subfolders, c.subfolders);
    EXPECT_EQ(s.hex_frame_numbers, c.hex);
    EXPECT_EQ(s.log_enabled, c.log);
    EXPECT_EQ(s.forced_30fps, c.forced);
    EXPECT_EQ(s.movie_name, c.movie);
    EXPECT_EQ(s.capture_name, c.capture);
  }
  // An empty list makes the parser return false; NoParametersOnlyNameTheDefaultMovie shows what
  // the start-up does then.
  morvix::TCaptureSettings none;
  EXPECT_FALSE(morvix::parse_host_parameters({}, none));
}

// Without an output name, the movie's name loses its folder and extension and gains ".avi". A
// given output name keeps its folder and gets no extension added. The sound goes into the capture
// file itself, or with -bmp into the base name plus ".wav". The dot in "dir.x/out" belongs to the
// folder, so it must not be taken for the start of an extension.
TEST(CaptureSettings, NamesAreDerivedFromTheMovieOrTheOutputName) {
  struct TNameCase {
    std::vector<std::string> parameters;
    std::string capture, base, sound;
  };
  const std::string long_name = std::string(300, 'n');
  const std::vector<TNameCase> cases = {
      {{"-bmp", "/movies/intro.mve"}, "intro.avi", "intro", "intro.wav"},
      {{"intro.mve", "out/clip.avi"}, "out/clip.avi", "out/clip", "out/clip.avi"},
      {{"intro"}, "intro.avi", "intro", "intro.avi"},
      {{"a.mve", "out"}, "out", "out", "out"},
      {{"-bmp", "a.mve", "dir.x/out"}, "dir.x/out", "dir.x/out", "dir.x/out.wav"},
      {{"/m.d/" + long_name + ".mve"}, long_name + ".avi", long_name, long_name + ".avi"},  // never cut
  };
  for (const TNameCase& c : cases) {
    morvix::TCaptureSettings s;
    ASSERT_TRUE(morvix::parse_host_parameters(c.parameters, s));
    morvix::derive_capture_names(s);
    EXPECT_EQ(s.capture_name, c.capture);
    EXPECT_EQ(s.capture_base, c.base);
    EXPECT_EQ(s.sound_capture_name, c.sound);
  }
}

// The start-up runs in a temporary current folder, where the log and the
// capture files appear.
class StartUp : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(getcwd(old_cwd_, sizeof old_cwd_), nullptr);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    // The cells are pointers into host_, so what the library writes can be read back from host_
    // directly. host_ is declared before library_ and therefore outlives it.
    library_.cells = host_.cells();
  }
  // Runs before the members are destroyed, so the process has left the temporary folder by the
  // time dir_ goes.
  void TearDown() override { ASSERT_EQ(chdir(old_cwd_), 0); }
  // Writes the report before reading the log, so the call has an effect: use it once, after the
  // last action whose log lines matter.
  std::string whole_log() {
    morvix::write_capture_report(library_);
    return read_text(dir_.file("vistrel.log"));
  }
  void movie(const std::string& name, const Bytes& bytes) { write_file(dir_.file(name), bytes); }

  TempDir dir_;
  capture_test::TFakeHost host_;
  morvix::TCaptureLibrary library_;
  char old_cwd_[4096];
};

// Every log compared as a whole begins with these lines. The host cell messages come between the
// second and third, which is why one test cuts the banner at "Parsing".
const std::string kBanner = "Vistrel package, version 2.4 (13/04/2003), Hicolor revision\nLog started\nParsing parameters:\n";
// The report of a run with no frames, no sound and both host counters at zero or not found.
const std::string kEmptyReport =
    "Frame played: 0 frames dropped: 0\nDump Files or Frames created: 0\nSound length: 0 bytes\n"
    "0 objects were created\nLibrary Unloaded\n";

// The frame delay is tick times 8: 8333 * 8 = 66664 microseconds, and 1000000 / 66664 gives the
// logged 15.00. The capture file is left open on purpose, so the report has to close it and say
// so; other tests close it first and do not expect that line.
TEST_F(StartUp, QuarvelMovieAt15FramesPerSecond) {
  movie("a.mve", capture_test::mve_head(8333, true));
  morvix::library_start_up(library_, {"-log", "a.mve"});
  EXPECT_STREQ(host_.movie_name, "a.mve");
  EXPECT_EQ(library_.avi.frame_delay(), 66664u);
  EXPECT_TRUE(library_.avi.file_open());
  host_.frames_played = 12;
  host_.frames_dropped = 3;
  EXPECT_EQ(whole_log(), kBanner +
                             "\tinput file: a.mve\n"
                             "\tcolor autodetection: 8bit (nonstandard encoding)\n"
                             "\tsaving to AVI file a\n"
                             "\tFPS autodetection: 15.00 frames per second (nonstandard framerate)\n"
                             "Library is ready\n"
                             "Nothing recorded: a.avi is not written\n"
                             "\toutput file was still open at unload, closed\n"
                             "Frame played: 12 frames dropped: 3\nDump Files or Frames created: 0\n"
                             "Sound length: 0 bytes\n0 objects were created\nLibrary Unloaded\n");
  // Not a frame nor any sound was recorded: nothing takes the name.
  EXPECT_FALSE(file_exists(dir_.file("a.avi")));
}

// The movie's 8341 * 8 = 66728 microseconds is logged as 14.99, but -30 makes the delay in use
// 33360. The head has no palette, hence the failed colour detection although the file loads.
TEST_F(StartUp, ForcedThirtyFramesStillLogsTheMoviesRate) {
  movie("b.mve", capture_test::mve_head(8341, false));
  morvix::library_start_up(library_, {"-LOG", "-30", "b.mve", "rec.avi"});
  EXPECT_EQ(library_.avi.frame_delay(), 33360u);
  library_.avi.close_capture_file();
  EXPECT_EQ(whole_log(), kBanner +
                             "\tinput file: b.mve\n"
                             "\tcolor autodetection: failed (cannot locate/recognize 'surface_alloc' chunk)\n"
                             "\tsaving to AVI file rec\n"
                             "\tFPS autodetection: 14.99 frames per second\n"
                             "Using forced value of 30,00 fps\n"
                             "Library is ready\n"
                             "Nothing recorded: rec.avi is not written\n" +
                             kEmptyReport);
}

// No movie file exists, so the delay stays at its default of 66728. Bitmap mode has no frame rate
// detection lines in its log.
TEST_F(StartUp, MissingMovieInBitmapModeKeepsTheDefaults) {
  morvix::library_start_up(library_, {"-log", "-bmp", "-dec", "-nodirs", "gone.mve"});
  EXPECT_EQ(library_.avi.frame_delay(), 66728u);
  // The start-up turns the derived base name "gone" into a folder with a trailing slash, and
  // creates that folder even with -nodirs.
  EXPECT_EQ(library_.settings.capture_base, "gone.bmps/");
  EXPECT_TRUE(std::filesystem::is_directory(dir_.file("gone.bmps")));
  library_.avi.close_capture_file();
  // Nothing gave a sound format: no sound file is left.
  EXPECT_FALSE(file_exists(dir_.file("gone.wav")));
  EXPECT_EQ(whole_log(), kBanner +
                             "\tinput file: gone.mve\n"
                             "\tcolor autodetection: failed (file does not exist)\n"
                             "failed (cannot locate/recognize 'surface_alloc' chunk)\n"
                             "\tsaving to BitMaPs, frame numeration: decimal, subdirs are not created\n"
                             "Library is ready\n"
                             "No sound recorded: gone.wav removed\n" +
                             kEmptyReport);
}

// The missing file is reported twice, once for the colour mode and once for the frame rate,
// because a failed load is tried again at the second step.
TEST_F(StartUp, AviModeRetriesTheLoadForTheFrameRate) {
  morvix::library_start_up(library_, {"-log", "gone.mve"});
  library_.avi.close_capture_file();
  EXPECT_EQ(whole_log(), kBanner +
                             "\tinput file: gone.mve\n"
                             "\tcolor autodetection: failed (file does not exist)\n"
                             "failed (cannot locate/recognize 'surface_alloc' chunk)\n"
                             "\tsaving to AVI file gone\n"
                             "\tFPS autodetection: failed (file does not exist)\n"
                             "failed (cannot locate/recognize 'set_delay' chunk)\n"
                             "Library is ready\n"
                             "Nothing recorded: gone.avi is not written\n" +
                             kEmptyReport);
}

// A tick of 0 would give a delay of 0 and no usable rate, so it counts as no set_delay chunk at
// all and the default delay stays.
TEST_F(StartUp, ZeroTickLengthIsLoggedAsNotFound) {
  movie("z.mve", capture_test::mve_head(0, true));
  morvix::library_start_up(library_, {"-log", "z.mve"});
  EXPECT_EQ(library_.avi.frame_delay(), 66728u);
  library_.avi.close_capture_file();
  const std::string log = whole_log();
  EXPECT_NE(log.find("\tFPS autodetection: failed (cannot locate/recognize 'set_delay' chunk)\n"), std::string::npos)
      << log;
}

// With -nosave the movie is not probed: a.mve does not exist here, yet the log holds no detection
// failure.
TEST_F(StartUp, NoSaveWritesNothingButTheLog) {
  morvix::library_start_up(library_, {"-nosave", "-log", "a.mve"});
  EXPECT_FALSE(library_.avi.file_open());
  EXPECT_EQ(whole_log(), kBanner + "\tinput file: a.mve\n\tjust show, do not save\nLibrary is ready\n" + kEmptyReport);
  EXPECT_FALSE(file_exists(dir_.file("a.avi")));
}

// The movie name still reaches the host when the log is off, and the report must not create the
// log file either.
TEST_F(StartUp, LogGivenTwiceIsOff) {
  morvix::library_start_up(library_, {"-log", "-Log", "-nosave"});
  EXPECT_STREQ(host_.movie_name, "engage.mve");
  morvix::write_capture_report(library_);
  EXPECT_FALSE(file_exists(dir_.file("vistrel.log")));
}

TEST_F(StartUp, NoParametersOnlyNameTheDefaultMovie) {
  morvix::library_start_up(library_, {});
  EXPECT_STREQ(host_.movie_name, "engage.mve");
  EXPECT_FALSE(library_.counters.report_enabled);
  EXPECT_FALSE(library_.avi.file_open());
  EXPECT_FALSE(library_.log.is_open());
}

// When the output cannot be created, the reason is kept in error_message() and the report is
// switched off, so write_capture_report adds nothing after "Library is ready".
TEST_F(StartUp, UncreatableOutputLeavesTheReportOut) {
  morvix::library_start_up(library_, {"-log", "a.mve", "no/such/dir/out.avi"});
  EXPECT_FALSE(library_.counters.report_enabled);
  EXPECT_EQ(library_.avi.error_message(), "Cannot create output file:\nno/such/dir/out.avi");
  morvix::write_capture_report(library_);
  const std::string log = read_text(dir_.file("vistrel.log"));
  // If the log were shorter than this line, the subtraction would wrap and substr would throw,
  // which also fails the test.
  EXPECT_EQ(log.substr(log.size() - std::string("Library is ready\n").size()), "Library is ready\n") << log;
}

TEST_F(StartUp, LongNamesReachTheHostWholeOrNotAtAll) {
  const std::string long_movie = std::string(300, 'm') + ".mve";
  morvix::library_start_up(library_, {"-nosave", "-log", long_movie});
  EXPECT_EQ(std::string(host_.movie_name), long_movie);  // the cell holds 4096 bytes

  capture_test::TFakeHost small_host;
  morvix::TCaptureLibrary small;
  small.cells = small_host.cells();
  // The real buffer still has 4096 bytes; just the stated capacity shrinks. The name has 304
  // characters, so the library must go by the capacity to refuse it.
  small.cells.movie_name_capacity = 255;
  // A cell that was not found is both listed by name, for the log line, and null. The report must
  // then print 0 for it instead of reading through the pointer.
  small.cells.missing = {"host_frames_dropped"};
  small.cells.frames_dropped = nullptr;
  // Both libraries log to vistrel.log in the same folder. The first lets go of the file here, and
  // the exact comparison below expects the second one's lines alone.
  library_.log.close();
  morvix::library_start_up(small, {"-nosave", "-log", long_movie});
  EXPECT_STREQ(small_host.movie_name, "");  // never a cut name: the host would play another file
  morvix::write_capture_report(small);
  const std::string log = read_text(dir_.file("vistrel.log"));
  EXPECT_EQ(log, kBanner.substr(0, kBanner.find("Parsing")) +
                     "\thost cell host_frames_dropped not found, skipped\n"
                     "\tmovie name does not fit into host cell host_movie_name, skipped\n"
                     "Parsing parameters:\n\tinput file: " +
                     long_movie + "\n\tjust show, do not save\nLibrary is ready\n" + kEmptyReport);
}

// Missing cells need harmless answers: writing the name reports false, setting the flag does
// nothing, the sound gate counts as open and the frame count is 0.
TEST(CaptureHostCells, CellsAreFoundBySymbolOrSkipped) {
  // The test program exports none of the cells: every one is skipped, nothing is written.
  morvix::THostCells cells = morvix::find_host_cells({});
  EXPECT_EQ(cells.missing.size(), 5u);
  EXPECT_FALSE(cells.write_movie_name("a.mve"));
  cells.set_frame_flag();
  EXPECT_TRUE(cells.sound_gate_open());
  EXPECT_EQ(cells.frames_played_value(), 0);
}

}  // namespace

namespace {

// The Windows host's command line, split as the library reads it there.
TEST(CaptureSettings, WindowsCommandLinesSplitAtBlanksOutsideQuotes) {
  struct Case {
    const char* line;
    std::vector<std::string> parameters;
  };
  // Quotes are removed and may start in mid-word, so a"b c"d becomes the single parameter ab cd.
  // An empty pair still yields an empty parameter, and an unclosed quote runs to the end of the
  // line. The program name stays as the first element.
  const Case cases[] = {
      {"tovel.exe intro.mve", {"tovel.exe", "intro.mve"}},
      {"  tovel.exe \t-log\r\nintro.mve  ", {"tovel.exe", "-log", "intro.mve"}},
      {"\"C:\\Program Files\\tovel.exe\" \"my movie.mve\" out.avi",
       {"C:\\Program Files\\tovel.exe", "my movie.mve", "out.avi"}},
      {"tovel.exe a\"b c\"d", {"tovel.exe", "ab cd"}},
      {"tovel.exe \"\" x", {"tovel.exe", "", "x"}},
      {"tovel.exe \"unterminated name", {"tovel.exe", "unterminated name"}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(morvix::split_command_line(c.line), c.parameters) << c.line;
}

}  // namespace
