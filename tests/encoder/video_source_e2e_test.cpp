// The media input seen through quarvel itself: "-test" descriptions, errors
// and their exit status, "-w", "-da", "-ns", the "-play" preview in a terminal,
// and "-start" with sound converted and read back by FFmpeg.
#include <gtest/gtest.h>

#include "video_source_test_kit.h"
#include "test_support.h"

using test_support::TempDir;

namespace {

// Puts the path of the built program in front of the arguments and runs it with cwd as working
// directory. The tests pass bare file names such as "m.avi", so input and output both land in the
// test's temporary directory.
test_support::CommandResult quarvel(const std::vector<std::string>& args, const std::string& cwd) {
  std::vector<std::string> argv = {QUARVEL_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  return test_support::run(argv, cwd);
}

// Compared as exact text, sometimes as the start of the output and sometimes as part of the whole
// of it, so a changed version or date must be changed here too.
const std::string banner = "Quarvel beta (2004/09/19)\n";

// Compares the complete standard output, so the order of the blocks, the column spacing and the
// blank line before the closing sentence are all fixed by this test.
TEST(MediaEndToEnd, TestRunDescribesBothStreams) {
  TempDir dir;
  // One second at 15 fps gives the 15 frames and one second at 22050 Hz the 22050 samples expected
  // below. The sine source is mono; "-ac 2" is what makes the stereo in the format line.
  ASSERT_TRUE(test_support::make_movie(
      dir.file("m.avi"), {"-f", "lavfi", "-i", "testsrc=size=630x470:rate=15:duration=1", "-f", "lavfi", "-i",
                          "sine=sample_rate=22050:duration=1", "-c:v", "mjpeg", "-c:a", "pcm_s16le", "-ac", "2"}));
  const auto r = quarvel({"m.avi", "-test"}, dir.path());
  EXPECT_EQ(r.exit_status, 0) << r.err;
  // 16-bit PCM goes straight to MVE, so the decoding scheme has a single arrow. The mp3 in the
  // next test needs a PCM step in between and prints two.
  EXPECT_EQ(r.out, banner +
                       "Input video stream info:\n"
                       "    first frame: 0   15 frames  (1.00 seconds)\n"
                       "    width: 630   height: 470\n"
                       "    framerate: 15.00 fps    picture format: MJPG    bits per pixel: 24\n"
                       "Input audio stream info:\n"
                       "    first sample: 0   22050 samples  (1.00 seconds)\n"
                       "    sample rate: 22050.00    suggested buf size: 4096    skew: 0\n"
                       "    format details: PCM, 22050 Hz, 16-bit, stereo\n"
                       "Audio decoding scheme:\n"
                       "    PCM, 22050 Hz, 16-bit, stereo -> MVE\n"
                       "\n"
                       "Test run. Processing is skipped.\n");
}

// The movie itself has no sound, so whatever the runs print about a soundtrack comes from the
// options. Fragments that span several lines are searched, which fixes the order of neighbouring
// lines without repeating the whole output.
TEST(MediaEndToEnd, SoundOptionsPrintTheirLines) {
  TempDir dir;
  ASSERT_TRUE(test_support::make_movie(dir.file("m.avi"), {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1",
                                                           "-c:v", "rawvideo", "-pix_fmt", "bgr24"}));
  ASSERT_TRUE(test_support::make_movie(dir.file("s.mp3"), {"-f", "lavfi", "-i", "sine=sample_rate=22050:duration=1"}));
  const auto other = quarvel({"m.avi", "-w", "s.mp3", "-test"}, dir.path());
  EXPECT_EQ(other.exit_status, 0);
  EXPECT_NE(other.out.find("Soundtrack from `s.mp3'\nInput audio stream info:\n"), std::string::npos) << other.out;
  // The mp3 decoder is listed as 32-bit, and the scheme shows it brought to 16-bit PCM at the same
  // rate and channel count before MVE coding.
  EXPECT_NE(other.out.find("    mp3, 22050 Hz, 32-bit, mono -> PCM, 22050 Hz, 16-bit, mono -> MVE\n"), std::string::npos)
      << other.out;
  // With -da the sound description has another layout: it begins with a length, where the usual
  // one begins with "first sample". The search string reaches into that line to prove that the
  // other reader was used.
  const auto forced = quarvel({"m.avi", "-w", "s.mp3", "-da", "-test"}, dir.path());
  EXPECT_NE(forced.out.find("Soundtrack from `s.mp3'\nUsing DirectShow for audio input.\nInput audio stream info:\n"
                            "    length: "),
            std::string::npos)
      << forced.out;
  // Neither -w nor a sound stream in the movie: the program tries DirectShow by itself and then
  // reports that there is no soundtrack.
  const auto silent = quarvel({"m.avi", "-test"}, dir.path());
  EXPECT_NE(silent.out.find("Trying DirectShow for audio input.\nNo soundtrack.\n"), std::string::npos) << silent.out;
  // -ns wins over -w. The search string runs from the end of the video description to "Test run.",
  // so no line about s.mp3 can stand between them.
  const auto ignored = quarvel({"m.avi", "-w", "s.mp3", "-ns", "-test"}, dir.path());
  EXPECT_NE(ignored.out.find("bits per pixel: 24\nIgnoring soundtrack.\n\nTest run."), std::string::npos) << ignored.out;
}

// The errors are looked for in standard output, where the banner and descriptions go too, and each
// failing run must end with status 1.
TEST(MediaEndToEnd, BadInputEndsWithAnErrorLineAndStatusOne) {
  TempDir dir;
  // 4000 equal bytes carry no container signature, so the .avi extension alone must not be enough
  // to open the file.
  test_support::write_file(dir.file("noise.avi"), test_support::Bytes(4000, 0x5A));
  ASSERT_TRUE(test_support::make_movie(dir.file("sound.wav"), {"-f", "lavfi", "-i", "sine=duration=0.3"}));
  // 641 is one pixel over the width limit while 480 is exactly at the height limit, so this is the
  // smallest picture that is too wide.
  ASSERT_TRUE(test_support::make_movie(dir.file("wide.avi"), {"-f", "lavfi", "-i", "testsrc=size=641x480:rate=10:duration=0.2",
                                                              "-c:v", "mpeg4"}));
  const auto noise = quarvel({"noise.avi", "-test"}, dir.path());
  EXPECT_EQ(noise.exit_status, 1);
  // rfind with position 0 can match only at the start, so this asks whether the output begins with
  // the text. The error code after it is left open here.
  EXPECT_EQ(noise.out.rfind(banner + "Error: Error opening video stream: ", 0), 0u) << noise.out;
  const auto sound = quarvel({"sound.wav", "-test"}, dir.path());
  EXPECT_EQ(sound.exit_status, 1);
  // A sound file is readable media without a video stream. The whole output is compared, so no
  // part of a description may be printed before the error.
  EXPECT_EQ(sound.out, banner + "Error: Error opening video stream: ADABAC08 (Stream not found)\n");
  const auto wide = quarvel({"wide.avi", "-test"}, dir.path());
  EXPECT_EQ(wide.exit_status, 1);
  // The size is refused after the description has been printed, so the user still sees the width
  // and height that caused the refusal.
  EXPECT_NE(wide.out.find("    width: 641   height: 480\n"), std::string::npos);
  EXPECT_NE(wide.out.find("Your movie is too large. The limit is 640x480 pixels.\n"
                          "Give -fit to scale it down to that size, keeping its shape.\n"),
            std::string::npos)
      << wide.out;
  // The same file passes with -fit: 480 * 640 / 641 = 479.25, which rounds to 479 rows. The stored
  // size stays in the description and the scaled size follows on a line of its own.
  const auto fitted = quarvel({"wide.avi", "-test", "-fit"}, dir.path());
  EXPECT_EQ(fitted.exit_status, 0);
  EXPECT_NE(fitted.out.find("    width: 641   height: 480\n    scaled to: 640x479\n"), std::string::npos) << fitted.out;
  EXPECT_EQ(fitted.out.find("too large"), std::string::npos) << fitted.out;

  // Cut in the middle: the frames that are there are read, then the run ends.
  ASSERT_TRUE(test_support::make_movie(dir.file("whole.avi"), {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=2",
                                                               "-c:v", "rawvideo", "-pix_fmt", "bgr24"}));
  test_support::Bytes whole = test_support::read_file(dir.file("whole.avi"));
  // The movie has 20 uncompressed frames of 64 * 48 * 3 = 9216 bytes each. Half of the file keeps
  // the header, which still announces 20 frames, but the data of only about ten.
  whole.resize(whole.size() / 2);
  test_support::write_file(dir.file("cut.avi"), whole);
  // Run without -test, because the gap shows up only when the frames themselves are read.
  const auto cut = quarvel({"cut.avi", "-old"}, dir.path());
  EXPECT_EQ(cut.exit_status, 1);
  EXPECT_NE(cut.out.find("Error: Cannot decompress data\n"), std::string::npos) << cut.out;
}

// Runs the same conversion twice, once with its output captured and once inside a pseudo terminal.
// Colour sequences must appear in the second run alone, so that redirected output stays plain
// text.
TEST(MediaEndToEnd, PlayDrawsIntoATerminalOnly) {
  if (!test_support::file_exists("/usr/bin/script")) GTEST_SKIP() << "script(1) is needed for a terminal";
  TempDir dir;
  ASSERT_TRUE(test_support::make_movie(dir.file("m.avi"), {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=0.3",
                                                           "-c:v", "rawvideo", "-pix_fmt", "bgr24"}));
  // Start of the escape sequence that sets a 24-bit foreground colour. Finding it means that a
  // picture was drawn.
  const std::string colour = "\x1b[38;2;";
  const auto piped = quarvel({"m.avi", "-old", "-play", "a.mve"}, dir.path());
  EXPECT_EQ(piped.exit_status, 0);
  EXPECT_EQ(piped.out.find(colour), std::string::npos);
  // script(1) gives its child a terminal. -q drops its own messages, -e passes on the child's exit
  // status, without which the status check below would say nothing about the encoder, and
  // /dev/null takes the recording.
  const auto in_terminal = test_support::run(
      {"script", "-q", "-e", "-c", std::string(QUARVEL_BIN) + " m.avi -old -play b.mve", "/dev/null"}, dir.path());
  EXPECT_EQ(in_terminal.exit_status, 0) << in_terminal.err;
  EXPECT_NE(in_terminal.out.find(colour), std::string::npos);
  // The UTF-8 bytes of the upper half block, the character the preview draws its pixels with.
  EXPECT_NE(in_terminal.out.find("\xe2\x96\x80"), std::string::npos);
}

TEST(MediaEndToEnd, CompressedSoundAndStartFrameConvert) {
  TempDir dir;
  ASSERT_TRUE(test_support::make_movie(
      dir.file("m.mp4"), {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=15:duration=2", "-f", "lavfi", "-i",
                          "sine=sample_rate=22050:duration=2", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac"}));
  // Two seconds at 15 fps are frames 0 to 29, so starting at 10 leaves 29 - 10 + 1 = 20 frames.
  const auto r = quarvel({"m.mp4", "-start", "10", "out.mve"}, dir.path());
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Processing frames from 10 to 29\n"), std::string::npos) << r.out;
  EXPECT_EQ(test_support::decode_warnings(dir.file("out.mve")), "");
  EXPECT_EQ(test_support::decode_frames(dir.file("out.mve")).size(), 20u);
  // 20 frames of sound at 15 fps: 29400 samples, and FFmpeg hears all of them.
  const test_support::Bytes sound = test_support::decode_audio_s16(dir.file("out.mve"));
  // 20 / 15 s * 22050 Hz = 29400 mono samples of two bytes. This is a lower bound, because the
  // movie may hold more sound than its frames cover.
  EXPECT_GE(sound.size(), 29400u * 2);
}

// Colour bars made for BT.709, as the codec's header names it and, at full
// range, as only the container does: converted with that matrix and range,
// the movie keeps the bars' colours as well as bars made for BT.601 do (read
// with BT.601, red 197,37,38 comes out as 186,20,44, under 30 dB).
TEST(MediaEndToEnd, ColourMatrixAndRangeNamedByTheStreamAreFollowed) {
  TempDir dir;
  const std::vector<std::string> bars = {"-f", "lavfi", "-i", "smptebars=size=320x240:rate=10:duration=0.5"};
  // Puts the options behind the common input, so every file in this test is encoded from the same
  // generated bars.
  auto made = [&](const std::vector<std::string>& options) {
    std::vector<std::string> args = bars;
    args.insert(args.end(), options.begin(), options.end());
    return args;
  };
  // The reference is stored as blue-green-red, so reading it back depends on no colour matrix or
  // range.
  ASSERT_TRUE(test_support::make_movie(dir.file("source.avi"), made({"-c:v", "rawvideo", "-pix_fmt", "bgr24"})));
  const std::vector<test_support::Bytes> source = test_support::decode_frames(dir.file("source.avi"));
  ASSERT_EQ(source.size(), 5u);
  struct TCase {
    const char* file;
    std::vector<std::string> make;
  };
  // x264 at -qp 0 and ffv1 are both lossless. What is lost before the encoder is therefore the
  // colour conversion and the halved chroma resolution, which all three cases share. The first
  // case names no matrix and is the baseline.
  const TCase cases[] = {
      {"bt601.mp4", {"-vf", "format=yuv420p", "-c:v", "libx264", "-qp", "0", "-preset", "ultrafast"}},
      {"bt709.mp4",
       {"-vf", "scale=out_color_matrix=bt709,format=yuv420p", "-colorspace", "bt709", "-c:v", "libx264", "-qp", "0",
        "-preset", "ultrafast"}},
      {"bt709_full.mkv",
       {"-vf", "scale=out_color_matrix=bt709:out_range=pc,format=yuv420p", "-colorspace", "bt709", "-color_range",
        "pc", "-c:v", "ffv1"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_TRUE(test_support::make_movie(dir.file(c.file), made(c.make)));
    const auto r = quarvel({c.file, "out.mve"}, dir.path());
    // This must stop the test on failure: the cases share out.mve, and a failed run could leave
    // the previous case's movie to be measured in its place.
    ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
    const std::vector<test_support::Bytes> decoded = test_support::decode_frames(dir.file("out.mve"));
    ASSERT_EQ(decoded.size(), source.size());
    // 320x240 is already a multiple of 16 by 8, so no border enters the comparison. The bound of
    // 37 dB lies well above the 30 dB that a wrong matrix stays under.
    EXPECT_GE(test_support::centred_psnr(decoded, 320, 240, source, 320, 240), 37.0);
  }
}

// Pictures that name the matrix and range every picture was read with before
// (BT.601, limited) give the very movie and palette of the same pictures
// naming nothing.
TEST(MediaEndToEnd, NamingTheUsualColourMatrixChangesNothing) {
  TempDir dir;
  // ffv1 is lossless, so both files decode to the same stored values and differ just in what they
  // say about them.
  const std::vector<std::string> make = {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=10:duration=0.5",
                                         "-vf", "format=yuv420p", "-c:v", "ffv1"};
  ASSERT_TRUE(test_support::make_movie(dir.file("plain.mkv"), make));
  std::vector<std::string> named = make;
  named.insert(named.end(), {"-colorspace", "smpte170m", "-color_range", "tv"});
  ASSERT_TRUE(test_support::make_movie(dir.file("named.mkv"), named));
  // Makes sure that the two names really reached the file. Without them both inputs would be alike
  // and the comparison below would prove nothing.
  const auto probe = test_support::run({"ffprobe", "-v", "error", "-show_entries", "stream=color_space,color_range",
                                        "-of", "csv=p=0", dir.file("named.mkv")});
  ASSERT_EQ(probe.out, "tv,smpte170m\n") << probe.out;
  // No output name is given: the movie and the palette are then expected beside the input, under
  // its name with .mve and .pal.
  ASSERT_EQ(quarvel({"plain.mkv"}, dir.path()).exit_status, 0);
  ASSERT_EQ(quarvel({"named.mkv"}, dir.path()).exit_status, 0);
  EXPECT_EQ(test_support::read_file(dir.file("named.mve")), test_support::read_file(dir.file("plain.mve")));
  EXPECT_EQ(test_support::read_file(dir.file("named.pal")), test_support::read_file(dir.file("plain.pal")));
}

// A stream that gives no frame rate: after its description one warning, then
// the movie is coded at 25 frames per second, timer and sound alike.
TEST(MediaEndToEnd, MovieWithoutRateRunsAt25) {
  TempDir dir;
  ASSERT_TRUE(test_support::make_movie(
      dir.file("m.avi"), {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=15:duration=1", "-f", "lavfi", "-i",
                          "sine=sample_rate=22050:duration=1", "-c:v", "rawvideo", "-pix_fmt", "bgr24", "-c:a", "pcm_s16le"}));
  // A scale of 0 under a rate of 15 defines no frame rate, while the 15 frames and the sound stay
  // intact.
  video_source_kit::patch_avi_video_rate(dir.file("m.avi"), 0, 15);
  const auto r = quarvel({"m.avi", "out.mve"}, dir.path());
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  // The format line lacks its "framerate" part, and the warning stands between the video and the
  // sound description.
  EXPECT_NE(r.out.find("    picture format: raw     bits per pixel: 24\n"
                       "Warning: The video stream gives no frame rate; 25 frames per second are assumed.\n"
                       "Input audio stream info:\n"),
            std::string::npos)
      << r.out;
  const auto probe = test_support::run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                        "stream=r_frame_rate", "-of", "csv=p=0", dir.file("out.mve")});
  EXPECT_EQ(probe.out, "25/1\n");
  EXPECT_EQ(test_support::decode_warnings(dir.file("out.mve")), "");
  // 15 frames at 25 per second carry 0.6 s of the sound (plus the preload's second).
  const test_support::Bytes sound = test_support::decode_audio_s16(dir.file("out.mve"));
  // 15 / 25 s * 22050 Hz = 13230 mono samples of two bytes each.
  EXPECT_GE(sound.size(), 13230u * 2);
}

// -fit on the sizes movies have today, and on a PAL movie whose stored
// pixels are not square: FFmpeg decodes each result at the fitted size with
// no warning, all frames there; the options that pick frames and the sound
// work as without -fit.
TEST(MediaEndToEnd, FitConvertsLargerMoviesToTheFittedSize) {
  // width and height are the fitted size, not the stored one; frames is the count left after
  // options such as -start and -len.
  struct TCase {
    const char* file;
    std::vector<std::string> make;
    std::vector<std::string> options;
    int width, height, frames;
    bool sound;
  };
  const std::string tune = "sine=sample_rate=22050:duration=1";
  // 1280x720 is halved and 1920x1080 divided by three, so both come to 640x360. In the first case
  // -start 5 -len 10 picks 10 of 25 frames; the others have 0.4 s * 25 = 10 frames to begin with.
  const TCase cases[] = {
      {"hd.mp4",
       {"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25:duration=1", "-f", "lavfi", "-i", tune, "-c:v", "libx264",
        "-preset", "ultrafast", "-c:a", "aac"},
       {"-start", "5", "-len", "10"}, 640, 360, 10, true},
      {"full.avi",
       {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25:duration=0.4", "-f", "lavfi", "-i", tune, "-c:v",
        "mpeg4", "-q:v", "3", "-c:a", "pcm_s16le", "-shortest"},
       {"-old"}, 640, 360, 10, true},
      // 720 stored columns of 16:15 pixels show as 768: a 4:3 picture.
      {"pal.mkv",
       {"-f", "lavfi", "-i", "testsrc=size=720x576:rate=25:duration=0.4", "-vf", "setsar=16/15", "-c:v", "mpeg4",
        "-q:v", "3"},
       {"-hq"}, 640, 480, 10, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir dir;
    ASSERT_TRUE(test_support::make_movie(dir.file(c.file), c.make));
    std::vector<std::string> args = {c.file, "out.mve", "-fit"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto r = quarvel(args, dir.path());
    ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
    // The line must show the size that the finished movie is then measured to have.
    EXPECT_NE(r.out.find("    scaled to: " + std::to_string(c.width) + "x" + std::to_string(c.height) + "\n"),
              std::string::npos)
        << r.out;
    const test_support::VideoInfo v = test_support::probe_video(dir.file("out.mve"));
    EXPECT_EQ(v.width, c.width);
    EXPECT_EQ(v.height, c.height);
    EXPECT_EQ(v.frames, c.frames);
    EXPECT_EQ(test_support::decode_warnings(dir.file("out.mve")), "");
    if (c.sound) {
      // The frames' share of the sound at least (and the second sent ahead).
      EXPECT_GE(test_support::decode_audio_s16(dir.file("out.mve")).size(), 22050u * 2 * c.frames / 25);
    }
  }
}

// A movie inside the limit is not touched by -fit: the same console lines
// and byte for byte the same movie and palette.
TEST(MediaEndToEnd, FitLeavesASmallerMovieAsItIs) {
  TempDir dir;
  ASSERT_TRUE(test_support::make_movie(
      dir.file("m.mp4"), {"-f", "lavfi", "-i", "testsrc2=size=400x300:rate=15:duration=0.6", "-f", "lavfi", "-i",
                          "sine=sample_rate=22050:duration=0.6", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac"}));
  const auto plain = quarvel({"m.mp4", "plain.mve"}, dir.path());
  const auto fitted = quarvel({"m.mp4", "fitted.mve", "-fit"}, dir.path());
  ASSERT_EQ(plain.exit_status, 0) << plain.out;
  ASSERT_EQ(fitted.exit_status, 0) << fitted.out;
  // Removes what may differ between two equal runs: the time line, from its label up to the end of
  // the line, and every occurrence of the output's base name. What remains can be compared as
  // text.
  auto without_times = [](std::string text, const std::string& name) {
    const std::size_t at = text.find("Pass 2 time: ");
    if (at != std::string::npos) text.erase(at, text.find('\n', at) - at);
    for (std::size_t p; (p = text.find(name)) != std::string::npos;) text.erase(p, name.size());
    return text;
  };
  EXPECT_EQ(without_times(fitted.out, "fitted"), without_times(plain.out, "plain"));
  EXPECT_EQ(fitted.out.find("scaled to"), std::string::npos);
  // Byte equality is a stronger demand than equal pictures: even a scaling step that changed
  // nothing visible could alter the coded data.
  EXPECT_EQ(test_support::read_file(dir.file("fitted.mve")), test_support::read_file(dir.file("plain.mve")));
  EXPECT_EQ(test_support::read_file(dir.file("fitted.pal")), test_support::read_file(dir.file("plain.pal")));
}

}  // namespace
