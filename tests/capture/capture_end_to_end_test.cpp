// libmorvix inside tovel: recordings of MVE movies through both presentation
// paths, with sound, in AVI and bitmap mode. Every recording must open in
// FFmpeg and hold exactly the frames (as 5-5-5) and the sound that tovel
// decoded, which tovel writes to its dump folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "avi_output.h"
#include "capture_test_kit.h"
#include "player_test_util.h"

namespace {

using capture_test::Bytes;
using capture_test::read_text;
using namespace test_support;

// The preload list: a sanitized libmorvix needs the ASan runtime first, or the
// run aborts with "ASan runtime does not come first".
std::string preload_list() {
  const std::string runtime = ASAN_RUNTIME;
  return runtime.empty() ? std::string(MORVIX_LIB) : runtime + ":" + MORVIX_LIB;
}

struct TDump {
  std::map<std::string, long long> info;
  std::vector<Bytes> frames;  // 5-5-5, top row first, as tovel's screen converts them
  Bytes audio;
};

// tovel writes each decoded frame as palette indices and its 8-bit palette.
TDump read_dump(const std::string& dir) {
  TDump d;
  std::ifstream info(dir + "/info.txt");
  std::string key;
  long long value;
  while (info >> key >> value) d.info[key] = value;
  if (!d.info.count("width")) return d;
  const std::size_t picture = static_cast<std::size_t>(d.info["width"] * d.info["height"]);
  d.audio = read_file(dir + "/audio.pcm");
  if (d.info["true_colour"]) {
    // A 16-bit movie's frames are dumped as its 15-bit colours.
    const Bytes video = read_file(dir + "/video.rgb555");
    for (std::size_t pos = 0; pos + 2 * picture <= video.size(); pos += 2 * picture) {
      Bytes frame(video.begin() + static_cast<std::ptrdiff_t>(pos), video.begin() + static_cast<std::ptrdiff_t>(pos + 2 * picture));
      for (std::size_t i = 1; i < frame.size(); i += 2) frame[i] &= 0x7F;
      d.frames.push_back(std::move(frame));
    }
    return d;
  }
  const Bytes video = read_file(dir + "/video.pal8");
  for (std::size_t pos = 0; pos + picture + 768 <= video.size(); pos += picture + 768) {
    const std::uint8_t* palette = &video[pos + picture];
    Bytes frame(picture * 2);
    for (std::size_t i = 0; i < picture; ++i) {
      const std::uint8_t* rgb = palette + 3 * video[pos + i];
      const unsigned pixel = (rgb[0] >> 3) << 10 | (rgb[1] >> 3) << 5 | rgb[2] >> 3;
      frame[2 * i] = static_cast<std::uint8_t>(pixel);
      frame[2 * i + 1] = static_cast<std::uint8_t>(pixel >> 8);
    }
    d.frames.push_back(std::move(frame));
  }
  return d;
}

// Plays `movie` in `dir` with libmorvix preloaded (through env, so that only
// tovel gets it) and tovel's dump in dir/dump.
CommandResult record(const std::string& dir, const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {"env", "LD_PRELOAD=" + preload_list(), TOVEL_BIN, "--fast", "--headless",
                                   "--quiet", "--dump=" + dir + "/dump"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return run(argv, dir);
}

// ffprobe's view of one kind of stream ("v" or "a"): the streams are made in
// the order the host first presents a frame or plays sound.
std::string probe(const std::string& path, const std::string& kind, const std::string& entries) {
  return run({"ffprobe", "-v", "error", "-select_streams", kind, "-show_entries", entries, "-of", "default=nw=1", path})
      .out;
}

mvetest::TMovie movie_with_sound(int frames, int rows, playertest::TSound sound) {
  playertest::TMovieRecipe recipe;
  recipe.cols = 40;
  recipe.rows = rows;
  recipe.frames = frames;
  recipe.seed = 7;
  recipe.codes = {0x0, 0x1, 0x2, 0x3, 0x4, 0x5, 0x7, 0x8, 0x9, 0xA, 0xB, 0xC, 0xD, 0xE, 0xF};
  recipe.sound = sound;
  return playertest::random_movie(recipe);
}

class EndToEnd : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return dir_.file(name); }
  TempDir dir_;
};

// The buffer size tovel asks for, as the log gives it (the one number of a
// whole log that is the host's own choice).
std::string sound_buffer_bytes(const std::string& log, const std::string& sound_name) {
  const std::string request = sound_name + ".CreateSoundBuffer called. ";
  const std::size_t at = log.find(request);
  if (at == std::string::npos) return "?";
  const std::size_t start = at + request.size();
  return log.substr(start, log.find(' ', start) - start);
}

// The frame lines of a Blt recording, as the wrappers write them.
std::string blt_frames_log(int frames, int w, int h) {
  std::string log;
  for (int n = 1; n <= frames; ++n) {
    log += "MyIDirectDrawSurface(3).Lock Ok\nMyIDirectDrawSurface(3).Unlock ok\n";
    log += "MyIDirectDrawSurface(2).Blt Locked Pitch=" + std::to_string(w * 2) + " Width=" + std::to_string(w) +
           " Height=" + std::to_string(h) + (n == 1 ? "Frame 1: palette changed\n" : "") + "... Unlocked\n";
  }
  return log;
}

TEST_F(EndToEnd, BltPathWithSoundEqualsWhatTovelDecoded) {
  movie_with_sound(8, 24, playertest::TSound::s16_stereo_dpcm).save(path("intro.mve"));
  const CommandResult r = record(dir_.path(), {"-log", "intro.mve"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const TDump dump = read_dump(path("dump"));
  ASSERT_EQ(dump.frames.size(), 8u);
  const std::string avi = path("intro.avi");

  EXPECT_EQ(probe(avi, "v", "stream=codec_name,pix_fmt,width,height,r_frame_rate,nb_frames"),
            "codec_name=rawvideo\nwidth=320\nheight=192\npix_fmt=rgb555le\nr_frame_rate=125000/8333\nnb_frames=8\n");
  EXPECT_EQ(probe(avi, "a", "stream=codec_name,sample_rate,channels,bits_per_sample,nb_frames"),
            "codec_name=pcm_s16le\nsample_rate=22050\nchannels=2\nbits_per_sample=16\nnb_frames=" +
                std::to_string(dump.audio.size() / 4) + "\n");
  EXPECT_EQ(capture_test::decode_faults(avi), "");
  const auto frames = decode_frames(avi, "rgb555le");
  ASSERT_EQ(frames.size(), dump.frames.size());
  for (std::size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i], dump.frames[i]) << "frame " << i + 1;
  ASSERT_FALSE(dump.audio.empty());
  EXPECT_EQ(decode_audio_s16(avi), dump.audio);

  // The whole log of the recording; only the sound buffer size is tovel's own choice.
  const std::string log = read_text(path("vistrel.log"));
  const std::string request = "MyIDirectSound(4).CreateSoundBuffer called. ";
  const std::string buffer_bytes = sound_buffer_bytes(log, "MyIDirectSound(4)");
  EXPECT_EQ(log,
            "Vistrel package, version 2.4 (13/04/2003), Hicolor revision\n"
            "Log started\n"
            "Parsing parameters:\n"
            "\tinput file: intro.mve\n"
            "\tcolor autodetection: 8bit (nonstandard encoding)\n"
            "\tsaving to AVI file intro\n"
            "\tFPS autodetection: 15.00 frames per second (nonstandard framerate)\n"
            "Library is ready\n"
            "User has requested the DirectDraw object\n"
            " result=0: No error\n"
            "MyIDirectDraw(1): Stub object created\n"
            "MyIDirectDrawSurface(2): Stub object created (primary surface)\n"
            "MyIDirectDrawSurface(2): PixelFormat requested\n"
            "\tDirectX said: 16 bits, mask: F800-07E0-001F \n"
            "\tWe substitute: 5-5-5\n"
            "MyIDirectDrawSurface(3): Stub object created \n"
            "User has requested the DirectSound object\n"
            " result=0: No error\n"
            "MyIDirectSound(4): Stub object created\n" +
                request + buffer_bytes + " bytes requested\n" +
                "MyIDirectSoundBuffer(5): Stub object created (secondary buffer)\n" + blt_frames_log(8, 320, 192) +
                "MyIDirectSoundBuffer(5): Stub destroyed\n"
                "MyIDirectSound(4): Stub destroyed\n"
                "MyIDirectDrawSurface(3): Stub Destroyed\n"
                "MyIDirectDrawSurface(2): Stub Destroyed\n"
                "MyIDirectDraw(1): Stub Destroyed\n"
                "Frame played: 8 frames dropped: 0\n"
                "Dump Files or Frames created: 8\n"
                "Sound length: " +
                std::to_string(dump.audio.size()) +
                " bytes\n"
                "5 objects were created\n"
                "Library Unloaded\n");
}

TEST_F(EndToEnd, LockPathRecordsTheWholeScreenWithThePictureCentred) {
  movie_with_sound(4, 16, playertest::TSound::u8_mono).save(path("lock.mve"));
  const CommandResult r = record(dir_.path(), {"--present=lock", "-LOG", "lock.mve", "screen.avi"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const TDump dump = read_dump(path("dump"));
  ASSERT_EQ(dump.frames.size(), 4u);
  const std::string avi = path("screen.avi");
  // No off-screen surface sets the geometry: the frames are the 640 x 480 screen.
  EXPECT_EQ(probe(avi, "v", "stream=codec_name,width,height,pix_fmt,r_frame_rate,nb_frames"),
            "codec_name=rawvideo\nwidth=640\nheight=480\npix_fmt=rgb555le\nr_frame_rate=125000/8333\nnb_frames=4\n");
  EXPECT_EQ(probe(avi, "a", "stream=codec_name,sample_rate,channels,nb_frames"),
            "codec_name=pcm_u8\nsample_rate=22050\nchannels=1\nnb_frames=" + std::to_string(dump.audio.size()) + "\n");
  EXPECT_EQ(capture_test::decode_faults(avi), "");
  const auto frames = decode_frames(avi, "rgb555le");
  ASSERT_EQ(frames.size(), 4u);
  const int x0 = (640 - 320) / 2, y0 = 240 - 128 / 2;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    Bytes centre, border_bytes;
    for (int y = 0; y < 480; ++y) {
      const auto row = frames[i].begin() + y * 1280;
      if (y >= y0 && y < y0 + 128) {
        centre.insert(centre.end(), row + x0 * 2, row + (x0 + 320) * 2);
        border_bytes.insert(border_bytes.end(), row, row + x0 * 2);
      } else {
        border_bytes.insert(border_bytes.end(), row, row + 1280);
      }
    }
    EXPECT_EQ(centre, dump.frames[i]) << "frame " << i + 1;
    EXPECT_EQ(std::count(border_bytes.begin(), border_bytes.end(), 0), static_cast<long>(border_bytes.size()));
  }
  // 8-bit sound widened by FFmpeg to 16 bits: the high byte is the sample - 128.
  const Bytes sound = decode_audio_s16(avi);
  ASSERT_EQ(sound.size(), 2 * dump.audio.size());
  for (std::size_t i = 0; i < dump.audio.size(); ++i)
    ASSERT_EQ(sound[2 * i + 1], static_cast<std::uint8_t>(dump.audio[i] - 128)) << i;

  std::string frame_lines;
  for (int n = 1; n <= 4; ++n)
    frame_lines += "MyIDirectDrawSurface(2).Lock surfdesc stored: (640,480), Pitch=1280 Ok\n"
                   "MyIDirectDrawSurface(2).Unlock " +
                   std::string(n == 1 ? "Frame 1: palette changed\n" : "") + "ok\n";
  const std::string log = read_text(path("vistrel.log"));
  EXPECT_EQ(log, "Vistrel package, version 2.4 (13/04/2003), Hicolor revision\n"
                 "Log started\n"
                 "Parsing parameters:\n"
                 "\tinput file: lock.mve\n"
                 "\tcolor autodetection: 8bit (nonstandard encoding)\n"
                 "\tsaving to AVI file screen\n"
                 "\tFPS autodetection: 15.00 frames per second (nonstandard framerate)\n"
                 "Library is ready\n"
                 "User has requested the DirectDraw object\n"
                 " result=0: No error\n"
                 "MyIDirectDraw(1): Stub object created\n"
                 "MyIDirectDrawSurface(2): Stub object created (primary surface)\n"
                 "MyIDirectDrawSurface(2): PixelFormat requested\n"
                 "\tDirectX said: 16 bits, mask: F800-07E0-001F \n"
                 "\tWe substitute: 5-5-5\n"
                 "User has requested the DirectSound object\n"
                 " result=0: No error\n"
                 "MyIDirectSound(3): Stub object created\n"
                 "MyIDirectSound(3).CreateSoundBuffer called. " +
                     sound_buffer_bytes(log, "MyIDirectSound(3)") + " bytes requested\n" +
                     "MyIDirectSoundBuffer(4): Stub object created (secondary buffer)\n" + frame_lines +
                     "MyIDirectSoundBuffer(4): Stub destroyed\n"
                     "MyIDirectSound(3): Stub destroyed\n"
                     "MyIDirectDrawSurface(2): Stub Destroyed\n"
                     "MyIDirectDraw(1): Stub Destroyed\n"
                     "Frame played: 4 frames dropped: 0\n"
                     "Dump Files or Frames created: 4\n"
                     "Sound length: " +
                     std::to_string(dump.audio.size()) +
                     " bytes\n"
                     "4 objects were created\n"
                     "Library Unloaded\n");
}

TEST_F(EndToEnd, BitmapModeWritesBitmapsAndAWaveFile) {
  movie_with_sound(3, 8, playertest::TSound::s16_stereo_dpcm).save(path("bits.mve"));
  const CommandResult r = record(dir_.path(), {"-bmp", "bits.mve"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const TDump dump = read_dump(path("dump"));
  ASSERT_EQ(dump.frames.size(), 3u);
  for (int n = 1; n <= 3; ++n) {
    const std::string bmp = path("bits.bmps/00/000" + std::to_string(n) + ".bmp");
    const auto decoded = decode_frames(bmp, "rgb555le");
    ASSERT_EQ(decoded.size(), 1u) << bmp;
    EXPECT_EQ(decoded[0], dump.frames[n - 1]) << bmp;
  }
  EXPECT_FALSE(file_exists(path("bits.avi")));
  const std::string wav = path("bits.wav");
  EXPECT_EQ(probe(wav, "a", "stream=codec_name,sample_rate,channels"), "codec_name=pcm_s16le\nsample_rate=22050\nchannels=2\n");
  EXPECT_EQ(capture_test::decode_faults(wav), "");
  EXPECT_EQ(decode_audio_s16(wav), dump.audio);
  EXPECT_FALSE(file_exists(path("vistrel.log")));
}

// A movie without sound: every file the recording leaves opens in FFmpeg, and
// no sound file or audio stream stands empty beside the pictures.
TEST_F(EndToEnd, SilentMovieLeavesOnlyFilesThatOpen) {
  struct TCase {
    std::vector<std::string> options;
    std::vector<std::string> files;  // what the recording leaves, beside the movie, dump and log
  };
  const std::vector<TCase> cases = {
      {{}, {"quiet.avi"}},
      {{"-bmp"}, {"quiet.bmps/00/0001.bmp", "quiet.bmps/00/0002.bmp"}},
      {{"-bmp", "-nodirs", "-dec"}, {"quiet.bmps/000001.bmp", "quiet.bmps/000002.bmp"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.options.empty() ? "AVI" : c.options.size() == 1 ? "-bmp" : "-bmp -nodirs -dec");
    TempDir dir;
    movie_with_sound(2, 8, playertest::TSound::none).save(dir.file("quiet.mve"));
    std::vector<std::string> arguments = c.options;
    arguments.insert(arguments.end(), {"-log", "quiet.mve"});
    const CommandResult r = record(dir.path(), arguments);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
      const std::string name = std::filesystem::relative(entry.path(), dir.path()).generic_string();
      if (entry.is_regular_file() && name != "quiet.mve" && name != "vistrel.log" && name.rfind("dump/", 0) != 0)
        left.push_back(name);
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, c.files);
    for (const std::string& name : left) {
      EXPECT_EQ(run({"ffprobe", "-v", "error", dir.file(name)}).exit_status, 0) << name;
      EXPECT_EQ(capture_test::decode_faults(dir.file(name)), "") << name;
      EXPECT_EQ(probe(dir.file(name), "a", "stream=codec_name"), "") << name;
    }
    const std::string log = read_text(dir.file("vistrel.log"));
    const std::string said = c.options.empty() ? "No sound recorded: quiet.avi has no audio stream\n"
                                               : "No sound recorded: quiet.wav removed\n";
    EXPECT_NE(log.find(said), std::string::npos) << log;
  }
}

// An earlier recording of the name stays until the new one holds a frame or
// sound: a run that records nothing (no movie, a rejected option, the usage)
// leaves it as it was and no temporary file beside it.
TEST_F(EndToEnd, AnEarlierRecordingStaysUntilTheNewOneHoldsSomething) {
  struct TCase {
    std::string name;
    std::vector<std::string> arguments;
    std::string file;  // the recording's name
    int status;        // tovel's exit status
    bool replaced;     // a movie was played: the new recording took the name
  };
  const std::vector<TCase> cases = {
      {"missing movie", {"gone.mve", "intro.avi"}, "intro.avi", 1, false},
      {"not a movie", {"text.mve", "intro.avi"}, "intro.avi", 1, false},
      {"--fsat", {"--fsat", "intro.mve"}, "intro.avi", 2, false},
      {"--help", {"--help", "intro.mve"}, "intro.avi", 0, false},
      {"--present=xyz", {"--present=xyz", "intro.mve"}, "intro.avi", 2, false},
      {"-bmp, missing movie", {"-bmp", "gone.mve", "intro.avi"}, "intro.wav", 1, false},
      {"a movie", {"intro.mve"}, "intro.avi", 0, true},
      {"-bmp, a movie", {"-bmp", "intro.mve"}, "intro.wav", 0, true},
  };
  movie_with_sound(2, 8, playertest::TSound::s16_stereo_dpcm).save(path("intro.mve"));
  std::ofstream(path("text.mve")) << "not a movie at all\n";
  const std::string earlier = "an earlier recording";
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(path(c.file)) << earlier;
    std::vector<std::string> arguments = {"-log"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const CommandResult r = record(dir_.path(), arguments);
    EXPECT_EQ(r.exit_status, c.status) << r.err;
    EXPECT_EQ(capture_test::recordings_in_progress(path(c.file)).size(), 0u);
    if (!c.replaced) {
      EXPECT_EQ(read_text(path(c.file)), earlier);
      const std::string log = read_text(path("vistrel.log"));
      const std::string said = c.file == "intro.avi" ? "Nothing recorded: intro.avi is not written\n"
                                                     : "No sound recorded: intro.wav removed\n";
      EXPECT_NE(log.find(said), std::string::npos) << log;
    } else {
      EXPECT_EQ(capture_test::decode_faults(path(c.file)), "");
      EXPECT_EQ(decode_audio_s16(path(c.file)), read_dump(path("dump")).audio);
    }
  }
}

// A movie whose picture size changes mid-way (a second surface_alloc): 320 x 64,
// then 160 x 32, then 480 x 96. Every frame has the recording's size.
struct TSizedPart {
  int cols, rows, frames;
};
mvetest::TMovie size_changing_movie(const std::vector<TSizedPart>& parts) {
  mvetest::TMovie movie;
  int frame = 0;
  for (const TSizedPart& part : parts) {
    std::vector<mvetest::TOp> setup = {mvetest::op_video_mode(), mvetest::op_surface_alloc(part.cols, part.rows)};
    if (frame == 0) setup.push_back(mvetest::op_set_palette(0, 256, playertest::palette6(3)));
    movie.chunk(2, setup);
    mvetest::TBlockMaker maker(part.cols, part.rows, 5 + frame);
    for (int f = 0; f < part.frames; ++f, ++frame) {
      mvetest::TFrameBlocks blocks;
      for (int by = 0; by < part.rows; ++by)
        for (int bx = 0; bx < part.cols; ++bx) {
          Bytes payload;
          maker.payload(0xE, bx, by, payload);
          blocks.add(0xE, payload);
        }
      std::vector<mvetest::TOp> ops;
      if (frame == 0) ops.push_back(mvetest::op_set_delay(125000 / 15, 8));
      ops.push_back(mvetest::op_decoding_map(blocks.map()));
      ops.push_back(mvetest::op_video_data(f + 1, part.cols, part.rows, 1, blocks.data));
      ops.push_back(mvetest::op_show_frame(frame == 0 ? 256 : 0));
      movie.chunk(3, ops);
    }
  }
  movie.closing();
  return movie;
}

TEST_F(EndToEnd, APictureSizeChangeKeepsEveryFrameAtTheRecordingsSize) {
  const std::vector<TSizedPart> parts = {{40, 8, 2}, {20, 4, 2}, {60, 12, 2}};
  size_changing_movie(parts).save(path("sizes.mve"));
  const CommandResult r = record(dir_.path(), {"-log", "sizes.mve"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const std::string avi = path("sizes.avi");
  EXPECT_EQ(probe(avi, "v", "stream=width,height,nb_frames"), "width=320\nheight=64\nnb_frames=6\n");
  EXPECT_EQ(capture_test::decode_faults(avi), "");
  std::string error;
  const auto frames = decode_frames(avi, "rgb555le", &error);
  ASSERT_EQ(frames.size(), 6u) << error;

  // The pictures tovel decoded, of their own sizes, as 5-5-5.
  const Bytes video = read_file(path("dump/video.pal8"));
  std::size_t at = 0;
  int n = 0;
  for (const TSizedPart& part : parts)
    for (int f = 0; f < part.frames; ++f, ++n) {
      SCOPED_TRACE("frame " + std::to_string(n + 1));
      const int w = part.cols * 8, h = part.rows * 8;
      ASSERT_LE(at + w * h + 768, video.size());
      const std::uint8_t* palette = &video[at + w * h];
      // The recording shows the screen's part of the first picture (320 x 64 at 160, 208).
      Bytes expected(320 * 64 * 2, 0);
      for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 320; ++x) {
          const int px = x + 160 - (640 - w) / 2, py = y + 208 - (240 - h / 2);
          if (px < 0 || py < 0 || px >= w || py >= h) continue;
          const std::uint8_t* rgb = palette + 3 * video[at + py * w + px];
          const unsigned pixel = (rgb[0] >> 3) << 10 | (rgb[1] >> 3) << 5 | rgb[2] >> 3;
          expected[(y * 320 + x) * 2] = static_cast<std::uint8_t>(pixel);
          expected[(y * 320 + x) * 2 + 1] = static_cast<std::uint8_t>(pixel >> 8);
        }
      EXPECT_EQ(frames[n], expected);
      at += w * h + 768;
    }
  const std::string log = read_text(path("vistrel.log"));
  const std::string said = "Frame 3: picture of 160x32 placed into the recording's frames of 320x64\n";
  EXPECT_NE(log.find(said), std::string::npos) << log;
  EXPECT_EQ(log.find("placed into", log.find(said) + said.size()), std::string::npos) << log;
}

// The log's fixed name leads to the movie (the same name, a symbolic or a
// hard link), to the recording, or through a symbolic link to any file: the
// log is not opened, nothing it leads to changes, standard error says why,
// and the movie is played and recorded all the same.
TEST_F(EndToEnd, TheLogIsNeverOpenedOverTheMovieOrTheRecordingNorThroughALink) {
  const mvetest::TMovie movie = movie_with_sound(2, 8, playertest::TSound::s16_stereo_dpcm);
  struct TCase {
    std::string name;
    std::function<void(const TempDir&)> prepare;
    std::vector<std::string> arguments;
    std::string recording, untouched, why;
  };
  const std::vector<TCase> cases = {
      {"movie named vistrel.log", [&](const TempDir& d) { movie.save(d.file("vistrel.log")); },
       {"vistrel.log", "rec.avi"}, "rec.avi", "vistrel.log", "is the movie being played"},
      {"symbolic link to the movie",
       [&](const TempDir& d) {
         movie.save(d.file("m.mve"));
         std::filesystem::create_symlink("m.mve", d.file("vistrel.log"));
       },
       {"m.mve"}, "m.avi", "m.mve", "is the movie being played"},
      {"hard link to the movie",
       [&](const TempDir& d) {
         movie.save(d.file("m.mve"));
         std::filesystem::create_hard_link(d.file("m.mve"), d.file("vistrel.log"));
       },
       {"m.mve"}, "m.avi", "m.mve", "is the movie being played"},
      {"symbolic link to another file",
       [&](const TempDir& d) {
         movie.save(d.file("m.mve"));
         std::ofstream(d.file("notes.txt")) << "my notes\n";
         std::filesystem::create_symlink("notes.txt", d.file("vistrel.log"));
       },
       {"m.mve"}, "m.avi", "notes.txt", "is a symbolic link"},
      {"recording named vistrel.log", [&](const TempDir& d) { movie.save(d.file("m.mve")); },
       {"m.mve", "vistrel.log"}, "vistrel.log", "m.mve", "is the recording"},
      {"recording named ./vistrel.log", [&](const TempDir& d) { movie.save(d.file("m.mve")); },
       {"m.mve", "./vistrel.log"}, "vistrel.log", "m.mve", "is the recording"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.prepare(dir);
    const Bytes before = read_file(dir.file(c.untouched));
    std::vector<std::string> arguments = {"-log"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const CommandResult r = record(dir.path(), arguments);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(read_file(dir.file(c.untouched)), before);
    EXPECT_NE(r.err.find("morvix: vistrel.log " + c.why + ": nothing is logged\n"), std::string::npos) << r.err;
    const TDump dump = read_dump(dir.file("dump"));
    ASSERT_EQ(dump.frames.size(), 2u);
    const std::string avi = dir.file(c.recording);
    EXPECT_EQ(capture_test::decode_faults(avi), "");
    EXPECT_EQ(decode_frames(avi, "rgb555le"), dump.frames);
    EXPECT_EQ(decode_audio_s16(avi), dump.audio);
  }
}

TEST_F(EndToEnd, NoSaveOnlyPlays) {
  movie_with_sound(2, 8, playertest::TSound::none).save(path("show.mve"));
  const CommandResult r = record(dir_.path(), {"-nosave", "-log", "show.mve"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_FALSE(file_exists(path("show.avi")));
  const std::string log = read_text(path("vistrel.log"));
  EXPECT_NE(log.find("\tjust show, do not save\nLibrary is ready\n"), std::string::npos) << log;
  EXPECT_NE(log.find("\tPassing through\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Dump Files or Frames created: 2\n"), std::string::npos) << log;
}

TEST_F(EndToEnd, ForcedThirtyFramesPerSecond) {
  movie_with_sound(2, 8, playertest::TSound::none).save(path("fast.mve"));
  ASSERT_EQ(record(dir_.path(), {"-30", "fast.mve"}).exit_status, 0);
  EXPECT_EQ(probe(path("fast.avi"), "v", "stream=r_frame_rate,nb_frames"), "r_frame_rate=12500/417\nnb_frames=2\n");
}

TEST_F(EndToEnd, UncreatableOutputIsShownAndTheMovieStillPlays) {
  movie_with_sound(2, 8, playertest::TSound::none).save(path("play.mve"));
  const CommandResult r = record(dir_.path(), {"-log", "play.mve", "no/such/dir/rec.avi"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_NE(r.err.find("Error\nCannot create output file:\nno/such/dir/rec.avi\n"), std::string::npos) << r.err;
  EXPECT_EQ(read_dump(path("dump")).frames.size(), 2u);
  const std::string log = read_text(path("vistrel.log"));
  EXPECT_EQ(log.find("Frame played"), std::string::npos) << log;  // no report
}

// A movie made by quarvel from an ffmpeg test clip, with sound: 8-bit, and
// 16-bit (-hicolor), whose 15-bit colours the recording keeps exactly.
class QuarvelRecording : public EndToEnd, public ::testing::WithParamInterface<bool> {};

TEST_P(QuarvelRecording, QuarvelMovieRecordedThroughBothPaths) {
  ASSERT_TRUE(make_movie(path("clip.avi"), {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=15:duration=1", "-f",
                                            "lavfi", "-i", "sine=frequency=440:sample_rate=22050:duration=1", "-ac",
                                            "2", "-c:v", "rawvideo", "-pix_fmt", "bgr24", "-c:a", "pcm_s16le"}));
  std::vector<std::string> convert = {QUARVEL_BIN, "clip.avi", "clip.mve"};
  if (GetParam()) convert.push_back("-hicolor");
  const CommandResult q = run(convert, dir_.path());
  ASSERT_EQ(q.exit_status, 0) << q.out << q.err;
  for (const std::string present : {"--present=blt", "--present=lock"}) {
    SCOPED_TRACE(present);
    std::filesystem::remove_all(path("dump"));
    const CommandResult r = record(dir_.path(), {present, "clip.mve", "rec.avi"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const TDump dump = read_dump(path("dump"));
    ASSERT_EQ(dump.frames.size(), 15u);
    EXPECT_EQ(dump.info.at("true_colour"), GetParam() ? 1 : 0);
    const std::string avi = path("rec.avi");
    EXPECT_EQ(probe(avi, "v", "stream=r_frame_rate,nb_frames"), "r_frame_rate=125000/8333\nnb_frames=15\n");
    EXPECT_EQ(probe(avi, "a", "stream=nb_frames"), "nb_frames=" + std::to_string(dump.audio.size() / 4) + "\n");
    const auto frames = decode_frames(avi, "rgb555le");
    ASSERT_EQ(frames.size(), 15u);
    const bool lock = present == "--present=lock";
    for (std::size_t i = 0; i < 15; ++i) {
      Bytes picture = frames[i];
      if (lock) {  // the centred 320 x 240 picture of the 640 x 480 screen
        picture.clear();
        for (int y = 120; y < 360; ++y)
          picture.insert(picture.end(), frames[i].begin() + y * 1280 + 320, frames[i].begin() + y * 1280 + 960);
      }
      EXPECT_EQ(picture, dump.frames[i]) << "frame " << i + 1;
    }
    EXPECT_EQ(decode_audio_s16(avi), dump.audio);
  }
}

INSTANTIATE_TEST_SUITE_P(Depths, QuarvelRecording, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "hicolor" : "palette"; });

// Past 1 GiB for real: about 1.1 GiB of 640 x 480 frames through the capture
// file, read back by FFmpeg to the last frame.
TEST(CaptureOpenDml, RecordingPastOneGibibyteStaysReadable) {
  TempDir dir;
  if (std::filesystem::space(dir.path()).available < (std::uint64_t{3} << 30))
    GTEST_SKIP() << "less than 3 GiB free in " << dir.path() << " for a 1.1 GiB recording";
  morvix::TCaptureLog log;
  morvix::TCaptureCounters counters;
  morvix::TAviOutput avi(log, counters);
  const std::string file = dir.file("long.avi");
  ASSERT_EQ(avi.open_capture_file(file), 0);
  morvix::TFrameHeader header;  // 640 x 480
  ASSERT_EQ(avi.write_video_frame(header, nullptr, header.image_size, false), 0);
  const int frames = 1850;  // 1850 x 614400 bytes = 1.06 GiB
  Bytes frame(static_cast<std::size_t>(header.image_size));
  for (int n = 1; n <= frames; ++n) {
    counters.frame_counter = n;
    if (n == 1) avi.write_video_frame(header, nullptr, header.image_size, true);
    for (int k = 0; k < 64; ++k) frame[static_cast<std::size_t>(k) * 9600] = static_cast<std::uint8_t>(n + k);
    ASSERT_EQ(avi.write_video_frame(header, frame.data(), header.image_size, false), 0);
  }
  avi.close_capture_file();
  EXPECT_GT(std::filesystem::file_size(file), std::uint64_t{1} << 30);
  EXPECT_EQ(probe(file, "v", "stream=nb_frames"), "nb_frames=1850\n");
  const CommandResult count = run({"ffprobe", "-v", "error", "-count_packets", "-show_entries",
                                   "stream=nb_read_packets", "-of", "default=nw=1", file});
  EXPECT_EQ(count.out, "nb_read_packets=1850\n") << count.err;
  // The last frame, found through the OpenDML index.
  const CommandResult last = run({"ffmpeg", "-v", "error", "-ss", "123.35",  // between frames 1849 and 1850 (0.066728 s each)
                                  "-i", file, "-frames:v", "1", "-f",
                                  "rawvideo", "-pix_fmt", "rgb555le", "-"});
  ASSERT_EQ(last.out.size(), frame.size()) << last.err;
  EXPECT_EQ(static_cast<std::uint8_t>(last.out[479 * 1280]), frame[0]);  // rows are stored bottom-up
}

// ---------------------------------------------------------------------------
// Recordings cut short, and output names that lead to the movie.
// ---------------------------------------------------------------------------

// A movie that plays for 8 seconds on the real clock: 40 frames at 5 frames a
// second, so that there is time to stop it mid-way and a frame is 200 ms,
// far from being dropped.
mvetest::TMovie slow_movie() {
  playertest::TMovieRecipe recipe;
  recipe.cols = 40;
  recipe.rows = 24;
  recipe.frames = 40;
  recipe.fps = 5;
  recipe.seed = 11;
  recipe.codes = {0x0, 0x1, 0x2, 0x3, 0x4, 0x5, 0x7, 0x8, 0x9, 0xA, 0xB, 0xC, 0xD, 0xE, 0xF};
  recipe.sound = playertest::TSound::s16_stereo_dpcm;
  return playertest::random_movie(recipe);
}

// Where tovel's standard output and error go: its standard error into
// dir/tovel.err, or both into a pipe whose reader has gone (a console closed,
// "tovel ... | head" after head ended); tovel then also writes its summary
// line and, without --headless, says that it has no display.
enum class TConsole { file, closed };

// tovel on the real clock with libmorvix preloaded, running in the background.
class TBackgroundTovel {
 public:
  TBackgroundTovel(const std::string& dir, const std::vector<std::string>& arguments,
                   TConsole console = TConsole::file) {
    std::vector<std::string> argv = {"env", "LD_PRELOAD=" + preload_list(), TOVEL_BIN, "--headless", "--quiet"};
    if (console == TConsole::closed) argv = {"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY",
                                             "LD_PRELOAD=" + preload_list(), TOVEL_BIN};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const std::string err = dir + "/tovel.err";
    pid_ = fork();
    if (pid_ == 0) {
      if (console == TConsole::closed) {
        int ends[2];
        if (pipe(ends) != 0) _exit(126);
        ::close(ends[0]);
        dup2(ends[1], 1);
        dup2(ends[1], 2);
        // As a shell starts it.
        ::signal(SIGPIPE, SIG_DFL);
      } else {
        const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 2);
      }
      if (chdir(dir.c_str()) != 0) _exit(126);
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
  }
  ~TBackgroundTovel() {
    if (pid_ > 0 && status_ < 0) {
      ::kill(pid_, SIGKILL);
      wait();
    }
  }
  void signal(int number) { ::kill(pid_, number); }
  // The exit status as run() gives it: 128 + the signal for a killed process.
  int wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

// Frames the AVI header on disk counts (avih's total frames): what the last
// refresh made safe. 0 while there is no header yet.
int header_frames(const std::string& avi) {
  std::ifstream in(avi, std::ios::binary);
  std::uint8_t head[52] = {};
  if (!in.read(reinterpret_cast<char*>(head), sizeof head)) return 0;
  if (std::memcmp(head + 24, "avih", 4) != 0) return 0;
  return static_cast<int>(le32(head + 48));
}

// Waits until the recording under way for `avi` (its temporary file) counts
// `frames` frames in its header; gives the temporary file's name, or "".
std::string wait_for_header_frames(const std::string& avi, int frames) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string in_progress = capture_test::recording_in_progress(avi);
    if (!in_progress.empty() && header_frames(in_progress) >= frames) return in_progress;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return "";
}

std::string log_value(const std::string& log, const std::string& key) {
  const std::size_t at = log.find(key);
  if (at == std::string::npos) return "?";
  const std::size_t start = at + key.size();
  return log.substr(start, log.find_first_of(" \n", start) - start);
}

bool starts_with(const Bytes& whole, const Bytes& part) {
  return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

class StopSignal : public ::testing::TestWithParam<int> {};

// tovel stopped by a signal ends as at the movie's end: the dump is completed,
// the primary surface released and the recording closed with its headers and
// index, holding exactly the frames tovel showed.
TEST_P(StopSignal, EndsPlayingAsAtTheMoviesEndAndTheRecordingIsComplete) {
  const int signal_number = GetParam();
  TempDir dir;
  slow_movie().save(dir.file("slow.mve"));
  TBackgroundTovel tovel(dir.path(), {"--dump=" + dir.file("dump"), "-log", "slow.mve", "rec.avi"});
  const std::string in_progress = wait_for_header_frames(dir.file("rec.avi"), 5);
  ASSERT_NE(in_progress, "");
  tovel.signal(signal_number);
  EXPECT_EQ(tovel.wait(), 128 + signal_number);
  EXPECT_NE(read_text(dir.file("tovel.err")).find("slow.mve: stopped by signal " + std::to_string(signal_number)),
            std::string::npos)
      << read_text(dir.file("tovel.err"));

  const TDump dump = read_dump(dir.file("dump"));
  ASSERT_GE(dump.frames.size(), 5u);
  ASSERT_LT(dump.frames.size(), 40u);
  const std::string log = read_text(dir.file("vistrel.log"));
  EXPECT_EQ(log_value(log, "frames dropped: "), "0") << log;
  EXPECT_EQ(log_value(log, "Dump Files or Frames created: "), std::to_string(dump.frames.size()));
  EXPECT_NE(log.find("MyIDirectDrawSurface(2): Stub Destroyed\n"), std::string::npos) << log;
  EXPECT_EQ(log.substr(log.size() - 17), "Library Unloaded\n");

  const std::string avi = dir.file("rec.avi");
  // Completed, the recording took its own name.
  EXPECT_FALSE(file_exists(in_progress));
  EXPECT_EQ(probe(avi, "v", "stream=nb_frames"), "nb_frames=" + std::to_string(dump.frames.size()) + "\n");
  EXPECT_EQ(capture_test::decode_faults(avi), "");
  const auto frames = decode_frames(avi, "rgb555le");
  ASSERT_EQ(frames.size(), dump.frames.size());
  for (std::size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i], dump.frames[i]) << "frame " << i + 1;
  // The sound that reached the buffer before the stop: the start of the movie's sound.
  const Bytes sound = decode_audio_s16(avi);
  EXPECT_FALSE(sound.empty());
  EXPECT_TRUE(starts_with(dump.audio, sound));
  EXPECT_EQ(log_value(log, "Sound length: "), std::to_string(sound.size()));
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignal, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// A console whose reader went away: tovel's lines are lost, but the movie plays
// on and is recorded whole (played to its end, or stopped by Ctrl+C as a stop
// ends it), and the exit status tells which.
TEST(ClosedConsole, ThePlaybackAndTheRecordingGoOn) {
  for (const bool interrupted : {false, true}) {
    SCOPED_TRACE(interrupted ? "Ctrl+C" : "to the end");
    TempDir dir;
    if (interrupted)
      slow_movie().save(dir.file("m.mve"));
    else
      movie_with_sound(6, 24, playertest::TSound::s16_stereo_dpcm).save(dir.file("m.mve"));
    TBackgroundTovel tovel(dir.path(), {"--dump=" + dir.file("dump"), "-log", "m.mve", "rec.avi"}, TConsole::closed);
    if (interrupted) {
      ASSERT_NE(wait_for_header_frames(dir.file("rec.avi"), 5), "");
      tovel.signal(SIGINT);
    }
    EXPECT_EQ(tovel.wait(), interrupted ? 128 + SIGINT : 0);
    const TDump dump = read_dump(dir.file("dump"));
    ASSERT_GE(dump.frames.size(), interrupted ? 5u : 6u);
    const std::string log = read_text(dir.file("vistrel.log"));
    EXPECT_EQ(log.substr(log.size() - 17), "Library Unloaded\n") << log;
    EXPECT_EQ(log_value(log, "Dump Files or Frames created: "), std::to_string(dump.frames.size()));
    const std::string avi = dir.file("rec.avi");
    EXPECT_EQ(capture_test::decode_faults(avi), "");
    EXPECT_EQ(decode_frames(avi, "rgb555le"), dump.frames);
    EXPECT_TRUE(starts_with(dump.audio, decode_audio_s16(avi)));
  }
}

// A kill cannot be caught: what the last refresh of the headers and index made
// safe (about a second of video ago) is still read, frame for frame.
TEST(KilledRecording, TovelKilledWhileRecordingLeavesAFileThatPlaysToTheLastRefresh) {
  TempDir dir;
  slow_movie().save(dir.file("slow.mve"));
  // The frames tovel shows, from a whole run on the fast clock.
  ASSERT_EQ(record(dir.path(), {"-nosave", "slow.mve"}).exit_status, 0);
  const TDump dump = read_dump(dir.file("dump"));
  ASSERT_EQ(dump.frames.size(), 40u);

  // An earlier recording of the name stays as it was.
  const std::string earlier = "an earlier recording";
  std::ofstream(dir.file("rec.avi")) << earlier;
  TBackgroundTovel tovel(dir.path(), {"-log", "slow.mve", "rec.avi"});
  const std::string avi = wait_for_header_frames(dir.file("rec.avi"), 10);
  ASSERT_NE(avi, "");
  tovel.signal(SIGKILL);
  EXPECT_EQ(tovel.wait(), 128 + SIGKILL);
  EXPECT_EQ(read_text(dir.file("rec.avi")), earlier);
  // The killed recording lies beside it as ".rec.avi.XXXXXX".
  EXPECT_EQ(avi.substr(0, dir.file(".rec.avi.").size()), dir.file(".rec.avi."));

  EXPECT_EQ(probe(avi, "v", "stream=codec_name,width,height"), "codec_name=rawvideo\nwidth=320\nheight=192\n");
  EXPECT_EQ(probe(avi, "a", "stream=codec_name,channels"), "codec_name=pcm_s16le\nchannels=2\n");
  const int refreshed = header_frames(avi);
  EXPECT_GE(refreshed, 10);
  EXPECT_EQ(probe(avi, "v", "stream=nb_frames"), "nb_frames=" + std::to_string(refreshed) + "\n");
  std::string error;
  const auto frames = decode_frames(avi, "rgb555le", &error);
  ASSERT_GE(static_cast<int>(frames.size()), refreshed) << error;
  ASSERT_LE(frames.size(), dump.frames.size());
  for (std::size_t i = 0; i < frames.size(); ++i) ASSERT_EQ(frames[i], dump.frames[i]) << "frame " << i + 1;
  const Bytes sound = decode_audio_s16(avi);
  EXPECT_FALSE(sound.empty());
  EXPECT_TRUE(starts_with(dump.audio, sound));
}

// The recording reaches the file size limit (EFBIG; a full disk fails the same
// writes): the failure is logged, the file is completed with the frames and
// sound that reached it, the movie plays on, and the report gives what the
// file holds.
TEST_F(EndToEnd, WriteFailureStopsTheRecordingWithAValidFileAndATrueReport) {
  movie_with_sound(24, 24, playertest::TSound::s16_stereo_dpcm).save(path("full.mve"));
  // Room for about 13 frames of 122880 bytes and their sound, so that the
  // failure comes in the middle of the movie; tovel's dump (62208 bytes a
  // frame) stays below the limit.
  const std::string limit = "--fsize=1800000";
  std::vector<std::string> argv = {"prlimit", limit, "--", "env", "LD_PRELOAD=" + preload_list(), TOVEL_BIN,
                                   "--fast", "--headless", "--quiet", "--dump=" + path("dump"), "-log",
                                   "full.mve", "rec.avi"};
  const CommandResult r = run(argv, dir_.path());
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const TDump dump = read_dump(path("dump"));
  ASSERT_EQ(dump.frames.size(), 24u);  // the movie played to its end

  const std::string avi = path("rec.avi");
  EXPECT_LE(std::filesystem::file_size(avi), 1800000u);
  EXPECT_EQ(capture_test::decode_faults(avi), "");
  const auto frames = decode_frames(avi, "rgb555le");
  ASSERT_GE(frames.size(), 10u);
  ASSERT_LT(frames.size(), 15u);
  for (std::size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i], dump.frames[i]) << "frame " << i + 1;
  const Bytes sound = decode_audio_s16(avi);
  EXPECT_TRUE(starts_with(dump.audio, sound));

  const std::string log = read_text(path("vistrel.log"));
  EXPECT_NE(log.find(": Cannot write "), std::string::npos) << log;
  EXPECT_NE(log.find("Recording stopped, the output cannot be written (File too large): rec.avi keeps " +
                     std::to_string(frames.size()) + " frames and " + std::to_string(sound.size()) +
                     " sound bytes\n"),
            std::string::npos)
      << log;
  // The failing write's own line comes while the movie still plays.
  EXPECT_LT(log.find(": Cannot write "), log.find("MyIDirectSoundBuffer(5): Stub destroyed")) << log;
  EXPECT_NE(log.find("Frame played: 24 frames dropped: 0\nDump Files or Frames created: " +
                     std::to_string(frames.size()) + "\nSound length: " + std::to_string(sound.size()) + " bytes\n"),
            std::string::npos)
      << log;
}

// Bitmap mode at a file size limit below one bitmap: no broken bitmap is
// left, the sound file is completed, and the report claims only what was written.
TEST_F(EndToEnd, WriteFailureInBitmapModeLeavesNoBrokenBitmap) {
  movie_with_sound(3, 8, playertest::TSound::s16_stereo_dpcm).save(path("bits.mve"));
  // A bitmap of 320 x 64 takes 41014 bytes.
  const CommandResult r = run({"prlimit", "--fsize=30000", "--", "env", "LD_PRELOAD=" + preload_list(), TOVEL_BIN,
                               "--fast", "--headless", "--quiet", "-bmp", "-log", "bits.mve"},
                              dir_.path());
  ASSERT_EQ(r.exit_status, 0) << r.err;
  std::size_t bitmaps = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path("bits.bmps")))
    bitmaps += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(bitmaps, 0u);
  const std::string wav = path("bits.wav");
  EXPECT_EQ(capture_test::decode_faults(wav), "");
  const Bytes sound = decode_audio_s16(wav);
  const std::string log = read_text(path("vistrel.log"));
  EXPECT_NE(log.find("Recording stopped, the output cannot be written (File too large): 0 bitmaps and bits.wav keep " +
                     std::to_string(sound.size()) + " sound bytes\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Frame played: 3 frames dropped: 0\nDump Files or Frames created: 0\nSound length: " +
                     std::to_string(sound.size()) + " bytes\n"),
            std::string::npos)
      << log;
}

// Output names that lead to the movie: the movie stays byte for byte, nothing
// is recorded, the refusal is logged, and the movie plays to its end.
TEST_F(EndToEnd, TheMovieIsNeverRecordedOver) {
  const mvetest::TMovie movie = movie_with_sound(3, 8, playertest::TSound::s16_stereo_dpcm);
  movie.save(path("m.mve"));
  const Bytes original = read_file(path("m.mve"));
  std::filesystem::create_symlink("m.mve", path("link.avi"));
  std::filesystem::create_hard_link(path("m.mve"), path("hard.avi"));
  // In bitmap mode the sound file takes the movie's name with ".wav".
  movie.save(path("m.wav"));
  struct TCase {
    std::vector<std::string> arguments;
    std::string movie, output;
  };
  const std::vector<TCase> cases = {{{"m.mve", "m.mve"}, "m.mve", "m.mve"},
                                    {{"m.mve", "link.avi"}, "m.mve", "link.avi"},
                                    {{"m.mve", "hard.avi"}, "m.mve", "hard.avi"},
                                    {{"-bmp", "m.wav"}, "m.wav", "m.wav"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.output);
    std::filesystem::remove_all(path("dump"));
    const Bytes before = read_file(path(c.movie));
    std::vector<std::string> arguments = {"-log"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const CommandResult r = record(dir_.path(), arguments);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(read_file(path(c.movie)), before);
    EXPECT_EQ(read_dump(path("dump")).frames.size(), 3u);
    EXPECT_NE(r.err.find("Cannot create output file:\n" + c.output + "\n"), std::string::npos) << r.err;
    const std::string log = read_text(path("vistrel.log"));
    EXPECT_NE(log.find("Library is ready\nOutput file " + c.output +
                       " is the movie being played: it is not recorded over\n"),
              std::string::npos)
        << log;
  }
  EXPECT_EQ(read_file(path("m.mve")), original);
}

}  // namespace
