/*
 * Feeds argument lists to parse_command_line and checks the verdict, the settings it fills in, the
 * rejection text and the warnings, then checks the layout of usage_text. The first test runs a
 * shared table in which an accepted row carries the complete settings expected, built from the
 * defaults plus the fields that the arguments change. The later tests hold their own tables or
 * literal strings and pass the parser more output arguments, first for the rejection and then for
 * the warnings.
 */
#include "driver/command_line.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

struct ArgumentCase {
  std::vector<std::string> arguments;
  bool accepted;
  TRunSettings expected;  // compared field by field when accepted
};

// Starts from default settings, so a row states just what its arguments change and expect_same
// also catches an option that disturbs some other field. The parameter is a plain function
// pointer, so the lambdas passed here must not capture anything.
TRunSettings settings_with(void (*change)(TRunSettings&)) {
  TRunSettings s;
  change(s);
  return s;
}

// Uses EXPECT rather than ASSERT, so one run reports all the fields that differ. A field added to
// TRunSettings has to be added here too, or the table will not notice a wrong value in it.
void expect_same(const TRunSettings& got, const TRunSettings& want) {
  EXPECT_EQ(got.input_name, want.input_name);
  EXPECT_EQ(got.sound_name, want.sound_name);
  EXPECT_EQ(got.output_name, want.output_name);
  EXPECT_EQ(got.palette_name, want.palette_name);
  EXPECT_EQ(got.sound_named, want.sound_named);
  EXPECT_EQ(got.per_frame_palette, want.per_frame_palette);
  EXPECT_EQ(got.no_sound, want.no_sound);
  EXPECT_EQ(got.preview, want.preview);
  EXPECT_EQ(got.use_directshow, want.use_directshow);
  EXPECT_EQ(got.test_only, want.test_only);
  EXPECT_EQ(got.old_method, want.old_method);
  EXPECT_EQ(got.limit_kind, want.limit_kind);
  EXPECT_EQ(got.rate_limit, want.rate_limit);
  EXPECT_EQ(got.size_limit, want.size_limit);
  EXPECT_EQ(got.start_frame, want.start_frame);
  EXPECT_EQ(got.end_frame, want.end_frame);
  EXPECT_EQ(got.frame_count, want.frame_count);
  EXPECT_EQ(got.high_quality, want.high_quality);
  EXPECT_EQ(got.act_palettes, want.act_palettes);
  EXPECT_EQ(got.wait_at_end, want.wait_at_end);
  EXPECT_EQ(got.dither, want.dither);
  EXPECT_EQ(got.fit_picture, want.fit_picture);
  EXPECT_EQ(got.refine_palette, want.refine_palette);
  EXPECT_EQ(got.hicolor, want.hicolor);
  EXPECT_EQ(got.compat, want.compat);
  EXPECT_EQ(got.frame_rate, want.frame_rate);
  EXPECT_EQ(got.sound_rate, want.sound_rate);
  EXPECT_EQ(got.sound_channels, want.sound_channels);
}

// Rejected rows leave expected as {}, which is never read. Among the rows, -rate and -lb multiply
// by 1024 (150 gives 153600), and of -end and -len the later one wins, putting the other back to
// its default.
const ArgumentCase cases[] = {
    {{}, false, {}},
    {{"movie.avi"}, true, settings_with([](TRunSettings& s) {
       // The movie also serves as the sound source, but sound_named keeps its default; the rows
       // with -w set it to true.
       s.input_name = s.sound_name = "movie.avi";
     })},
    {{"movie.avi", "out1.mve", "out2.mve"}, true, settings_with([](TRunSettings& s) {
       s.input_name = s.sound_name = "movie.avi";
       s.output_name = "out2.mve";
     })},
    {{"-RATE", "150"}, true, settings_with([](TRunSettings& s) { s.rate_limit = 153600; })},
    {{"-rate", "0.5"}, true, settings_with([](TRunSettings& s) { s.rate_limit = 512; })},
    {{"-lb", "2"}, true, settings_with([](TRunSettings& s) { s.rate_limit = 2048; })},
    {{"-size", "1.5"}, true, settings_with([](TRunSettings& s) {
       // 1.5 x 1048576 = 1572864 bytes.
       s.size_limit = 1572864;
       s.limit_kind = TLimitKind::size;
     })},
    {{"-size", "10", "-rate", "200"}, true, settings_with([](TRunSettings& s) {
       // Both numbers are kept, 10 x 1048576 and 200 x 1024, but limit_kind stays at its default
       // because -rate comes last. The next row swaps the order and gets TLimitKind::size.
       s.size_limit = 10485760;
       s.rate_limit = 204800;
     })},
    {{"-rate", "200", "-LF", "10"}, true, settings_with([](TRunSettings& s) {
       s.size_limit = 10485760;
       s.rate_limit = 204800;
       s.limit_kind = TLimitKind::size;
     })},
    // 0.0009765625 x 1024 = 1 exactly; 0.00048828125 x 1024 = 0.5 rounds to even 0,
    // and a limit of no bytes is refused.
    {{"-rate", "0.0009765625"}, true, settings_with([](TRunSettings& s) { s.rate_limit = 1; })},
    {{"-rate", "0.00048828125"}, false, {}},
    {{"-rate", "0.00146484375"}, true, settings_with([](TRunSettings& s) { s.rate_limit = 2; })},
    {{"-end", "100", "-len", "10"}, true, settings_with([](TRunSettings& s) { s.frame_count = 10; })},
    {{"-len", "10", "-end", "100"}, true, settings_with([](TRunSettings& s) { s.end_frame = 100; })},
    // Frames are numbered from 0; a negative count is taken and ignored by
    // the frame range, as before.
    {{"-start", "0", "-end", "0"}, true, settings_with([](TRunSettings& s) { s.start_frame = s.end_frame = 0; })},
    {{"-start", "-5"}, false, {}},
    {{"-start", "-1"}, false, {}},
    {{"-end", "-2"}, false, {}},
    {{"-end", "-1"}, false, {}},
    {{"-end", "100", "-len", "-5"}, true, settings_with([](TRunSettings& s) { s.frame_count = -5; })},
    {{"-w", "sound.wav", "movie.avi"}, true, settings_with([](TRunSettings& s) {
       // The movie name comes after -w here and must not overwrite the sound name already given.
       s.input_name = "movie.avi";
       s.sound_name = "sound.wav";
       s.sound_named = true;
     })},
    {{"movie.avi", "-w", "sound.wav"}, true, settings_with([](TRunSettings& s) {
       // The reverse order: -w has to replace the sound name that was copied from the movie name.
       s.input_name = "movie.avi";
       s.sound_name = "sound.wav";
       s.sound_named = true;
     })},
    // A value is taken whatever it looks like.
    {{"-w", "-old"}, true, settings_with([](TRunSettings& s) {
       // The word is used up as a file name, so old_method keeps its default. No movie is named,
       // yet the line is accepted, unlike an empty argument list.
       s.sound_name = "-old";
       s.sound_named = true;
     })},
    {{"Movie.AVI", "-p", "My.Pal", "-loc", "-ns", "-play", "-test", "-da", "-old", "-hq", "-act", "-wait",
      "-dither", "-FIT", "-Refine", "-Compat"},
     true, settings_with([](TRunSettings& s) {
       // Options match in either case, but file names keep the case they were typed in.
       s.input_name = s.sound_name = "Movie.AVI";
       s.palette_name = "My.Pal";
       s.per_frame_palette = s.no_sound = s.preview = s.test_only = s.use_directshow = true;
       s.old_method = s.high_quality = s.act_palettes = s.wait_at_end = s.dither = true;
       s.fit_picture = true;
       s.refine_palette = true;
       s.compat = true;
     })},
    {{"Movie.AVI", "-HiColor", "-hq", "-dither", "-old"},
     true, settings_with([](TRunSettings& s) {
       // This needs a row of its own because -hicolor is refused together with -p, -loc, -act and
       // -refine, which the row above uses.
       s.input_name = s.sound_name = "Movie.AVI";
       s.hicolor = s.high_quality = s.dither = s.old_method = true;
     })},
    {{"movie.avi", "-R", "22.5"}, true, settings_with([](TRunSettings& s) {
       s.input_name = s.sound_name = "movie.avi";
       // 22.5 has an exact binary form, so comparing with EXPECT_EQ is sound.
       s.frame_rate = 22.5;
     })},
    {{"movie.avi", "-r", "1.9"}, false, {}},
    {{"movie.avi", "-AR", "22050", "-ac", "1"}, true, settings_with([](TRunSettings& s) {
       s.input_name = s.sound_name = "movie.avi";
       s.sound_rate = 22050;
       s.sound_channels = 1;
     })},
    {{"movie.avi", "-ac", "3"}, false, {}},
    {{"movie.avi", "-ar", "70000"}, false, {}},
    {{"movie.avi", "-r"}, false, {}},
    {{"-w"}, false, {}},
    {{"-p"}, false, {}},
    {{"-p", ""}, false, {}},
    {{"movie.avi", "-start", "ten"}, false, {}},
    {{"movie.avi", "-start", "10x"}, false, {}},
    {{"movie.avi", "-end"}, false, {}},
    {{"movie.avi", "-len", "1.5"}, false, {}},
    {{"movie.avi", "-rate"}, false, {}},
    {{"movie.avi", "-rate", "fast"}, false, {}},
    {{"movie.avi", "-size", ""}, false, {}},
    {{"movie.avi", "-start", "99999999999"}, false, {}},
    // A limit that does not fit the 32-bit setting is refused, not wrapped.
    {{"movie.avi", "-size", "4096"}, false, {}},
    {{"movie.avi", "-foo"}, false, {}},
    {{"movie.avi", "-"}, false, {}},
    {{"movie.avi", "-rate", "0"}, false, {}},
    {{"movie.avi", "-rate", "-5"}, false, {}},
    {{"movie.avi", "-size", "0"}, false, {}},
    {{"movie.avi", "-size", "-3"}, false, {}},
};

}  // namespace

TEST(CommandLine, TableOfArgumentCases) {
  for (const ArgumentCase& c : cases) {
    std::string joined;
    // The brackets show where arguments begin and end, even empty ones: {"-p", ""} becomes [-p][].
    for (const auto& a : c.arguments) joined += "[" + a + "]";
    SCOPED_TRACE(joined);
    // Fresh settings for each row, so nothing set by an earlier row can carry over.
    TRunSettings got;
    // A wrong verdict ends the whole test, leaving later rows unrun, since comparing fields after
    // it would mean little.
    ASSERT_EQ(parse_command_line(c.arguments, got), c.accepted);
    if (c.accepted) expect_same(got, c.expected);
  }
}

// A rejected argument is named, with what is wrong with it.
TEST(CommandLine, RejectionNamesTheArgument) {
  // Messages about a single option repeat it as typed (-RATE, -END), while the conflict messages
  // use lower case and put -hicolor first, whatever the order given: -ACT -hicolor still reads
  // "-hicolor and -act". For the size limit, 4096 x 1048576 is 2 to the power 32, one more than 32
  // bits can hold.
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"m.avi", "-rate", "abc"}, "-rate: 'abc' is not a number"},
      {{"m.avi", "-RATE", "0"}, "-RATE: '0' must be greater than 0"},
      {{"m.avi", "-size", "-3"}, "-size: '-3' must be greater than 0"},
      {{"m.avi", "-lf", "4096"}, "-lf: '4096' is too large"},
      {{"m.avi", "-start", "10.5"}, "-start: '10.5' is not a whole number of frames"},
      {{"m.avi", "-start", "-3"}, "-start: '-3' must be 0 or more"},
      {{"m.avi", "-END", "-1"}, "-END: '-1' must be 0 or more"},
      {{"m.avi", "-len"}, "-len: a value is missing"},
      {{"m.avi", "-rate"}, "-rate: a value is missing"},
      {{"m.avi", "-w"}, "-w: a file name is missing"},
      {{"m.avi", "-fast"}, "-fast: unknown option"},
      {{"m.avi", "-hicolor", "-p", "a.pal"}, "-hicolor and -p cannot be used together: a 16-bit movie has no palette"},
      {{"m.avi", "-ACT", "-hicolor"}, "-hicolor and -act cannot be used together: a 16-bit movie has no palette"},
      {{"m.avi", "-loc", "-hicolor", "-old"}, "-hicolor and -loc cannot be used together: a 16-bit movie has no palette"},
      {{"m.avi", "-hicolor", "-refine"}, "-hicolor and -refine cannot be used together: a 16-bit movie has no palette"},
      {{}, ""},
  };
  for (const auto& [arguments, expected] : cases) {
    TRunSettings settings;
    // Filled beforehand so that the last row, which expects an empty text, proves that the parser
    // clears the string even when it has nothing to say.
    std::string rejection = "stale";
    EXPECT_FALSE(parse_command_line(arguments, settings, rejection));
    EXPECT_EQ(rejection, expected);
  }
}

TEST(CommandLine, UsageTextKeepsItsLayout) {
  const std::string text = usage_text();
  // rfind with position 0 can match only at the very start, so this is a prefix test.
  EXPECT_EQ(text.rfind("AVI to Interplay MVE converter, beta version\n\nUsage:\tquarvel.exe movie.avi", 0), 0u);
  // The line breaks at both ends pin a whole line, tabs included.
  EXPECT_NE(text.find("\n   -end frame or -len count\tset last frame, or count of frames\n"), std::string::npos);
  EXPECT_NE(text.find("\n   -play\t\tdump video frames to console\n"), std::string::npos);
  const std::string tail = "   console applications please read your Windows manual.\n";
  // Compares the end of the text, so nothing may follow this line, not even another line break.
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  EXPECT_NE(text.find("\n   -fit\t\tscale a larger movie down to fit 640x480, keeping its shape\n"), std::string::npos);
  // Adding or removing a usage line changes this count, so the two must be updated together.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 39);  // with the -threads, -fit, -refine, -compat, -r, -ar, -ac and -hicolor lines
  EXPECT_NE(text.find("\n   -hicolor\t\tmake a 16-bit movie (15-bit colours, no palette)\n"), std::string::npos);
  EXPECT_NE(text.find("\n   -ar rate\tconvert the sound to this sample rate (Hz), e.g. 22050\n"), std::string::npos);
  EXPECT_NE(text.find("\n   -ac 1|2\tconvert the sound to mono (1) or stereo (2)\n"), std::string::npos);
  EXPECT_NE(text.find("\n   -r fps\t\tgive the movie this frame rate (frames dropped or repeated)\n"), std::string::npos);
  EXPECT_NE(text.find("\n   -compat\t\tmake a movie that every game player shows (254 colours)\n"), std::string::npos);
  EXPECT_NE(text.find("\n   -refine\t\trefine palette and block colours, map exactly, search near motion\n"), std::string::npos);
  // Hidden aliases stay out of the usage text.
  for (const char* hidden : {"-lb", "-lf", "-loc", "-wait"}) EXPECT_EQ(text.find(hidden), std::string::npos);
}

// Every name after the first is the output name, the last one winning; each
// one it replaces is named, since it was most likely meant otherwise.
TEST(CommandLine, ReplacedOutputNamesAreNamed) {
  struct TCase {
    std::vector<std::string> arguments;
    const char* output;
    std::vector<std::string> warnings;
  };
  // In the third row rate lacks its hyphen, so it and 150 are both taken as names: three names
  // give two warnings. In the first row 150 is the value of -rate and replaces nothing. The last
  // row shows that an option between two names makes no difference.
  const TCase cases[] = {
      {{"in.mp4", "out.mve", "-rate", "150"}, "out.mve", {}},
      {{"in.mp4", "-hq"}, "", {}},
      {{"in.mp4", "out.mve", "rate", "150"},
       "150",
       {"Warning: The output name `out.mve' is replaced by `rate', the later name.",
        "Warning: The output name `rate' is replaced by `150', the later name."}},
      {{"in.mp4", "a.mve", "-old", "b.mve"}, "b.mve", {"Warning: The output name `a.mve' is replaced by `b.mve', the later name."}},
  };
  for (const TCase& c : cases) {
    TRunSettings settings;
    std::string rejection;
    // New for each row, because the comparison below covers the full list.
    std::vector<std::string> warnings;
    // Streams the rejection so that a failure says why the line was refused.
    ASSERT_TRUE(parse_command_line(c.arguments, settings, rejection, &warnings)) << rejection;
    EXPECT_EQ(settings.output_name, c.output);
    // Checks number, order and wording at once; an empty expected list means that no warning may
    // appear.
    EXPECT_EQ(warnings, c.warnings) << c.output;
  }
}
