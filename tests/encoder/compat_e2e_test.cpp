// -compat movies through the whole converter, each on a movie made to need
// one of its rules, read by FFmpeg's decoder and by tovel: the plain movie
// shows the fault the rule avoids, the -compat movie reads the same in both.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "movie_chunks_test_kit.h"
#include "sound_chunks_test_kit.h"
#include "test_support.h"

namespace {

using movie_chunks_kit::Bytes;
using movie_chunks_kit::Chunk;
using sound_chunks_kit::Samples;

constexpr std::uint16_t kind_audio_setup = 0;
constexpr std::uint16_t kind_audio_preload = 1;
constexpr std::uint16_t kind_video_setup = 2;
constexpr std::uint16_t kind_video_frame = 3;
constexpr std::uint8_t op_audio_alloc = 0x03;
constexpr std::uint8_t op_show_frame = 0x07;
constexpr std::uint8_t op_end_of_chunk = 0x01;
constexpr std::uint8_t op_set_palette = 0x0C;

std::string tovel_bin() { return std::string(TEST_BIN_DIR) + "/player/tovel"; }

// Runs quarvel on input with the arguments; the movie's path.
std::string convert(const test_support::TempDir& dir, const std::string& input, const std::string& name,
                    std::vector<std::string> arguments) {
  const std::string out = dir.file(name + ".mve");
  std::vector<std::string> argv = {QUARVEL_BIN, input, out, "-threads", "3"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const auto r = test_support::run(argv);
  EXPECT_EQ(r.exit_status, 0) << name << ": " << r.out << r.err;
  return out;
}

std::vector<Chunk> chunks_of(const std::string& path) {
  std::vector<Chunk> chunks;
  std::string error;
  EXPECT_TRUE(movie_chunks_kit::parse_mve(test_support::read_file(path), chunks, error)) << path << ": " << error;
  return chunks;
}

struct Readers {
  std::vector<Bytes> ffmpeg;  // index pictures
  std::vector<Bytes> tovel;
  int width = 0;
  int height = 0;
};

// Both readers' index pictures of a movie; FFmpeg must read it without a word.
Readers read_both(const std::string& path) {
  Readers r;
  EXPECT_EQ(test_support::decode_warnings(path), "") << path;
  const auto info = test_support::probe_video(path);
  r.width = info.width;
  r.height = info.height;
  std::string error;
  for (const Bytes& f : test_support::decode_frames(path, "pal8", &error))
    r.ffmpeg.push_back(movie_chunks_kit::pal8_indices(f, r.width, r.height));
  EXPECT_EQ(error, "") << path;
  EXPECT_TRUE(movie_chunks_kit::tovel_frames(tovel_bin(), path, r.tovel, error)) << path << ": " << error;
  return r;
}

std::size_t differing_pixels(const std::vector<Bytes>& a, const std::vector<Bytes>& b) {
  std::size_t n = 0;
  for (std::size_t f = 0; f < std::min(a.size(), b.size()); ++f)
    for (std::size_t i = 0; i < std::min(a[f].size(), b[f].size()); ++i) n += a[f][i] != b[f][i];
  return n;
}

std::size_t pixels_of_index(const std::vector<Bytes>& frames, std::uint8_t index) {
  std::size_t n = 0;
  for (const Bytes& f : frames)
    for (std::uint8_t v : f) n += v == index;
  return n;
}

std::size_t count_differences(const Samples& a, const Samples& b) {
  std::size_t n = a.size() == b.size() ? 0 : std::max(a.size(), b.size()) - std::min(a.size(), b.size());
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) n += a[i] != b[i];
  return n;
}

double source_psnr(const std::string& source, const std::string& movie, int width, int height) {
  const auto decoded = test_support::decode_frames(movie);
  const auto original = test_support::decode_frames(source);
  return test_support::centred_psnr(decoded, width, height, original, width, height);
}

// A palette that wants entries 0 and 255: a picture of far more than 256
// colours, black and white included. With -compat every palette write and
// every show_frame stays within entries 1..254, no pixel uses 0 or 255,
// FFmpeg and tovel show the same indices, and the colours are as good as a
// plain run's (one colour of 255 fewer). Every method.
TEST(CompatMovies, PaletteWithinEntries1To254EveryMethod) {
  test_support::TempDir dir;
  const std::string source = dir.file("colours.avi");
  ASSERT_TRUE(test_support::make_movie(
      source, {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=15:duration=1", "-c:v", "rawvideo", "-pix_fmt", "bgr24"}));
  const std::string plain = convert(dir, source, "plain", {});
  const Readers plain_read = read_both(plain);
  EXPECT_GT(pixels_of_index(plain_read.ffmpeg, 255) + pixels_of_index(plain_read.ffmpeg, 0), 0u)
      << "the plain movie should use entry 0 or 255";
  const double plain_psnr = source_psnr(source, plain, 320, 240);

  const std::vector<std::vector<std::string>> methods = {
      {}, {"-hq"}, {"-dither"}, {"-refine"}, {"-old"}, {"-old", "-loc"}, {"-hq", "-refine", "-dither"}};
  for (const auto& method : methods) {
    std::string name = "compat";
    for (const auto& m : method) name += m;
    SCOPED_TRACE(name);
    std::vector<std::string> arguments = method;
    arguments.push_back("-compat");
    const std::string movie = convert(dir, source, name, arguments);
    const std::vector<Chunk> chunks = chunks_of(movie);
    int palettes = 0;
    int shows_with_palette = 0;
    for (const Chunk& c : chunks)
      for (const auto& op : c.opcodes) {
        if (op.type == op_set_palette) {
          ASSERT_GE(op.payload.size(), 4u);
          const int first = test_support::le16(op.payload.data());
          const int count = test_support::le16(op.payload.data() + 2);
          EXPECT_GE(first, 1);
          EXPECT_LE(first + count, 255);
          ++palettes;
        }
        if (op.type == op_show_frame && op.payload.size() >= 4 && test_support::le16(op.payload.data() + 2) != 0) {
          const int first = test_support::le16(op.payload.data());
          const int count = test_support::le16(op.payload.data() + 2);
          EXPECT_EQ(first, 1);
          EXPECT_EQ(count, 254);
          ++shows_with_palette;
        }
      }
    EXPECT_GE(palettes, 1);
    EXPECT_GE(shows_with_palette, 1);
    const Readers r = read_both(movie);
    ASSERT_EQ(r.ffmpeg.size(), 15u);
    ASSERT_EQ(r.tovel.size(), 15u);
    EXPECT_EQ(differing_pixels(r.ffmpeg, r.tovel), 0u);
    EXPECT_EQ(pixels_of_index(r.ffmpeg, 0), 0u);
    EXPECT_EQ(pixels_of_index(r.ffmpeg, 255), 0u);
    EXPECT_EQ(pixels_of_index(r.tovel, 0), 0u);
    EXPECT_EQ(pixels_of_index(r.tovel, 255), 0u);
    const double psnr = source_psnr(source, movie, 320, 240);
    std::printf("%s: PSNR %.2f dB (plain default %.2f dB)\n", name.c_str(), psnr, plain_psnr);
    EXPECT_GT(psnr, plain_psnr - 3.0);
  }
}

// A palette file of 256 colours (a plain run's, or any ACT file) keeps 254
// of them with -compat: the movie stays within entries 1..254 and reads the
// same in FFmpeg and tovel. A -compat run's own PAL palette gives that run's
// movie again; its ACT palette (254 colours and two entries of black padding)
// is taken too.
TEST(CompatMovies, PaletteFileOfMoreColoursKeeps254) {
  test_support::TempDir dir;
  const std::string source = dir.file("colours.avi");
  ASSERT_TRUE(test_support::make_movie(
      source, {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=15:duration=0.4", "-c:v", "rawvideo", "-pix_fmt", "bgr24"}));
  convert(dir, source, "plain", {});
  const auto r = test_support::run({QUARVEL_BIN, source, dir.file("given.mve"), "-p", dir.file("plain.pal"), "-compat"});
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("\n  -compat keeps 254 of its 256 colours\n"), std::string::npos) << r.out;
  const Readers given = read_both(dir.file("given.mve"));
  ASSERT_EQ(given.ffmpeg.size(), 6u);
  EXPECT_EQ(differing_pixels(given.ffmpeg, given.tovel), 0u);
  EXPECT_EQ(pixels_of_index(given.ffmpeg, 0) + pixels_of_index(given.ffmpeg, 255), 0u);

  const std::string first = convert(dir, source, "compat", {"-compat"});
  const auto again = test_support::run({QUARVEL_BIN, source, dir.file("again.mve"), "-p", dir.file("compat.pal"), "-compat"});
  ASSERT_EQ(again.exit_status, 0) << again.out << again.err;
  EXPECT_EQ(again.out.find("-compat keeps"), std::string::npos) << again.out;
  EXPECT_EQ(test_support::read_file(first), test_support::read_file(dir.file("again.mve")));
  convert(dir, source, "act", {"-act", "-compat"});
  const auto act = test_support::run({QUARVEL_BIN, source, dir.file("act_again.mve"), "-p", dir.file("act.act"), "-act", "-compat"});
  ASSERT_EQ(act.exit_status, 0) << act.out << act.err;
  EXPECT_NE(act.out.find("\n  -compat keeps 254 of its 256 colours\n"), std::string::npos) << act.out;
  const Readers act_read = read_both(dir.file("act_again.mve"));
  EXPECT_EQ(differing_pixels(act_read.ffmpeg, act_read.tovel), 0u);
  EXPECT_EQ(pixels_of_index(act_read.ffmpeg, 0) + pixels_of_index(act_read.ffmpeg, 255), 0u);
}

// A picture laid out as one run of bytes that moves by 3 pixels a frame: each
// block is best copied from 3 pixels to its right, and at the right edge that
// copy reads the start of the next row, which only a player that reads the
// previous picture as one run shows as meant. At a width that is not a
// multiple of 64 FFmpeg bounds such a copy, so the plain -hq movie reads
// differently in FFmpeg and tovel; the -compat one never copies across an
// edge and reads the same in both.
TEST(CompatMovies, NoMotionCopyAcrossThePictureEdge) {
  test_support::TempDir dir;
  const int width = 176, height = 64, frames = 12;
  Bytes raw;
  auto colour_at = [](std::uint32_t n) {
    std::uint32_t h = (n / 2) * 2654435761u;
    const std::uint32_t k = (h >> 24) % 64;
    return std::array<std::uint8_t, 3>{static_cast<std::uint8_t>((k % 4) * 80), static_cast<std::uint8_t>((k / 4 % 4) * 80),
                                       static_cast<std::uint8_t>((k / 16) * 80)};
  };
  for (int t = 0; t < frames; ++t)
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        for (std::uint8_t c : colour_at(static_cast<std::uint32_t>(y * width + x + 3 * t))) raw.push_back(c);
  test_support::write_file(dir.file("scroll.rgb"), raw);
  const std::string source = dir.file("scroll.avi");
  ASSERT_TRUE(test_support::make_movie(source, {"-f", "rawvideo", "-pix_fmt", "rgb24", "-s", "176x64", "-r", "15", "-i",
                                                dir.file("scroll.rgb"), "-c:v", "rawvideo", "-pix_fmt", "bgr24"}));
  for (const std::vector<std::string>& method : {std::vector<std::string>{"-hq"}, {"-refine"}}) {
    SCOPED_TRACE(method[0]);
    const Readers plain = read_both(convert(dir, source, "plain", method));
    ASSERT_EQ(plain.ffmpeg.size(), static_cast<std::size_t>(frames));
    const std::size_t plain_differing = differing_pixels(plain.ffmpeg, plain.tovel);
    std::vector<std::string> arguments = method;
    arguments.push_back("-compat");
    const Readers compat = read_both(convert(dir, source, "compat", arguments));
    ASSERT_EQ(compat.ffmpeg.size(), static_cast<std::size_t>(frames));
    ASSERT_EQ(compat.tovel.size(), static_cast<std::size_t>(frames));
    std::printf("%s: pixels FFmpeg and tovel show differently: plain %zu, -compat %zu\n", method[0].c_str(),
                plain_differing, differing_pixels(compat.ffmpeg, compat.tovel));
    if (method[0] == "-hq") {
      EXPECT_GT(plain_differing, 0u) << "the plain movie should copy across the edge";
    }
    EXPECT_EQ(differing_pixels(compat.ffmpeg, compat.tovel), 0u);
  }
}

// Full-scale square waves drive the DPCM coder to steps that need the 16-bit
// wrap: FFmpeg (which saturates) hears the plain movie differently from the
// coder's predictor; the -compat movie's sound is the same in FFmpeg, in a
// wrapping decoder and in tovel, and still follows the square wave.
TEST(CompatMovies, SquareWaveSoundWithoutTheWrap) {
  test_support::TempDir dir;
  const std::int32_t rate = 22050;
  Samples square;
  for (int i = 0; i < rate; ++i) square.push_back(((i / 9) % 2) ? 32767 : -32768);
  sound_chunks_kit::write_wav(dir.file("square.wav"), square, rate, 1, 2);
  const std::string video = dir.file("picture.avi");
  ASSERT_TRUE(test_support::make_movie(
      video, {"-f", "lavfi", "-i", "testsrc=size=128x64:rate=15:duration=1.4", "-c:v", "rawvideo", "-pix_fmt", "bgr24"}));
  for (bool compat : {false, true}) {
    SCOPED_TRACE(compat ? "-compat" : "plain");
    std::vector<std::string> arguments = {"-w", dir.file("square.wav")};
    if (compat) arguments.push_back("-compat");
    const std::string movie = convert(dir, video, compat ? "compat" : "plain", arguments);
    EXPECT_EQ(test_support::decode_warnings(movie), "");
    const auto ours = sound_chunks_kit::read_mve_sound(test_support::read_file(movie));
    ASSERT_EQ(ours.error, "");
    ASSERT_GE(ours.wrapped.size(), square.size());
    const Samples decoded = sound_chunks_kit::samples_of(test_support::decode_audio_s16(movie));
    const std::size_t differing = count_differences(decoded, ours.wrapped);
    std::printf("%s: %zu samples FFmpeg decodes differently from a wrapping player\n", compat ? "-compat" : "plain",
                differing);
    if (!compat) {
      EXPECT_GT(differing, 0u) << "the plain movie should need the wrap";
      continue;
    }
    EXPECT_EQ(differing, 0u);
    EXPECT_EQ(count_differences(ours.clipped, ours.wrapped), 0u);
    const std::string dump = dir.file("dump");
    const auto r = test_support::run({tovel_bin(), "--fast", "--headless", "--quiet", "--dump=" + dump, movie});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const Samples played = sound_chunks_kit::samples_of(test_support::read_file(dump + "/audio.pcm"));
    ASSERT_GE(played.size(), decoded.size());
    EXPECT_EQ(count_differences(Samples(played.begin(), played.begin() + static_cast<std::ptrdiff_t>(decoded.size())),
                                decoded),
              0u);
    // Each edge of the square takes at most two samples: the wave's level is
    // met within 2 samples of every change and held to the next.
    std::size_t off_level = 0;
    for (std::size_t i = 0; i < square.size(); ++i) {
      if (i % 9 >= 2) off_level += std::abs(int{decoded[i]} - int{square[i]}) > 200;
    }
    EXPECT_EQ(off_level, 0u);
  }
}

// An 8-bit track that ends before the pictures: the plain movie's later
// chunks carry only silence opcodes, which some players fill with zero bytes
// (full negative for unsigned samples); the -compat movie sends that silence
// as samples of the middle value, and FFmpeg and tovel play the same sound to
// the end of the movie.
TEST(CompatMovies, SilentStretchOf8BitSoundIsSentAsSound) {
  test_support::TempDir dir;
  const std::int32_t rate = 11025;
  const Samples music = sound_chunks_kit::music(rate, 1, 0.5);
  sound_chunks_kit::write_wav(dir.file("short.wav"), music, rate, 1, 1);
  const std::string video = dir.file("picture.avi");
  ASSERT_TRUE(test_support::make_movie(
      video, {"-f", "lavfi", "-i", "testsrc=size=128x64:rate=10:duration=2", "-c:v", "rawvideo", "-pix_fmt", "bgr24"}));
  for (bool compat : {false, true}) {
    SCOPED_TRACE(compat ? "-compat" : "plain");
    std::vector<std::string> arguments = {"-w", dir.file("short.wav")};
    if (compat) arguments.push_back("-compat");
    const std::string movie = convert(dir, video, compat ? "compat" : "plain", arguments);
    const auto ours = sound_chunks_kit::read_mve_sound(test_support::read_file(movie));
    ASSERT_EQ(ours.error, "");
    EXPECT_FALSE(ours.sixteen_bits);
    // 9 preload chunks and 20 frames.
    ASSERT_EQ(ours.sequence.size(), 29u);
    if (!compat) {
      EXPECT_GT(ours.silence_only, 0) << "the plain movie should have silent chunks";
      continue;
    }
    EXPECT_EQ(ours.silence_only, 0);
    EXPECT_EQ(ours.sample_chunks, 29);
    EXPECT_EQ(test_support::decode_warnings(movie), "");
    const Samples decoded = sound_chunks_kit::samples_of(test_support::decode_audio_s16(movie));
    // Two seconds of sound and the preload's 0.9 s.
    EXPECT_EQ(decoded.size(), static_cast<std::size_t>(rate * 29 / 10));
    const std::string dump = dir.file("dump");
    const auto r = test_support::run({tovel_bin(), "--fast", "--headless", "--quiet", "--dump=" + dump, movie});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    // tovel keeps the movie's own format: unsigned 8-bit samples.
    Samples played;
    for (std::uint8_t b : test_support::read_file(dump + "/audio.pcm"))
      played.push_back(static_cast<std::int16_t>((b - 128) * 256));
    EXPECT_EQ(count_differences(played, decoded), 0u);
    for (std::size_t i = music.size() + 1; i < decoded.size(); ++i) ASSERT_EQ(decoded[i], 0) << i;
  }
}

int chunks_of_kind(const std::vector<Chunk>& chunks, std::uint16_t kind) {
  int n = 0;
  for (const Chunk& c : chunks) n += c.kind == kind;
  return n;
}

// At 75 frames per second the plain movie preloads 74 chunks of sound, more
// than a ring of 64 buffers takes; -compat preloads 62, and FFmpeg and tovel
// still play all of the sound, in step with the pictures.
TEST(CompatMovies, PreloadOfAtMost62Chunks) {
  test_support::TempDir dir;
  const std::string source = dir.file("fast.avi");
  ASSERT_TRUE(test_support::make_movie(source, {"-f", "lavfi", "-i", "testsrc=size=128x64:rate=75:duration=2", "-f",
                                                "lavfi", "-i", "sine=frequency=440:sample_rate=22050:duration=2",
                                                "-c:v", "rawvideo", "-pix_fmt", "bgr24", "-c:a", "pcm_s16le"}));
  const std::vector<Chunk> plain = chunks_of(convert(dir, source, "plain", {}));
  EXPECT_EQ(chunks_of_kind(plain, kind_audio_preload), 74);
  const std::string movie = convert(dir, source, "compat", {"-compat"});
  const std::vector<Chunk> chunks = chunks_of(movie);
  EXPECT_EQ(chunks_of_kind(chunks, kind_audio_preload), 62);
  EXPECT_EQ(chunks_of_kind(chunks, kind_video_frame), 150);
  EXPECT_EQ(test_support::decode_warnings(movie), "");
  const auto ours = sound_chunks_kit::read_mve_sound(test_support::read_file(movie));
  ASSERT_EQ(ours.error, "");
  const Samples decoded = sound_chunks_kit::samples_of(test_support::decode_audio_s16(movie));
  // All of the two seconds, as long as the pictures.
  EXPECT_EQ(decoded.size(), 44100u);
  EXPECT_EQ(count_differences(decoded, Samples(ours.wrapped.begin(), ours.wrapped.begin() + 44100)), 0u);
  const Readers r = read_both(movie);
  EXPECT_EQ(r.ffmpeg.size(), 150u);
  EXPECT_EQ(r.tovel.size(), 150u);
  const std::string dump = dir.file("dump");
  const auto tovel = test_support::run({tovel_bin(), "--fast", "--headless", "--quiet", "--dump=" + dump, movie});
  ASSERT_EQ(tovel.exit_status, 0) << tovel.err;
  // tovel plays the silence after the track as well.
  const Samples played = sound_chunks_kit::samples_of(test_support::read_file(dump + "/audio.pcm"));
  ASSERT_GE(played.size(), decoded.size());
  EXPECT_EQ(count_differences(Samples(played.begin(), played.begin() + 44100), decoded), 0u);
}

// A movie without sound: a player that reads two set-up chunks before the
// first frame would take the plain movie's first frame for the second one.
// The -compat movie has a second set-up chunk (audio_setup with no
// audio_alloc), and FFmpeg and tovel show all its frames, no sound stream.
TEST(CompatMovies, SoundlessMovieKeepsItsFirstFrame) {
  test_support::TempDir dir;
  const std::string source = dir.file("silent.avi");
  ASSERT_TRUE(test_support::make_movie(
      source, {"-f", "lavfi", "-i", "testsrc=size=128x64:rate=15:duration=1", "-c:v", "rawvideo", "-pix_fmt", "bgr24"}));
  const std::vector<Chunk> plain = chunks_of(convert(dir, source, "plain", {}));
  ASSERT_GE(plain.size(), 2u);
  EXPECT_EQ(plain[1].kind, kind_video_frame);
  for (const std::vector<std::string>& method : {std::vector<std::string>{}, {"-old"}}) {
    std::vector<std::string> arguments = method;
    arguments.push_back("-compat");
    const std::string movie = convert(dir, source, "compat", arguments);
    const std::vector<Chunk> chunks = chunks_of(movie);
    ASSERT_GE(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].kind, kind_video_setup);
    EXPECT_EQ(chunks[1].kind, kind_audio_setup);
    EXPECT_EQ(movie_chunks_kit::opcode_types(chunks[1]), std::vector<std::uint8_t>{op_end_of_chunk});
    EXPECT_EQ(chunks[2].kind, kind_video_frame);
    const Readers r = read_both(movie);
    EXPECT_EQ(r.ffmpeg.size(), 15u);
    EXPECT_EQ(r.tovel.size(), 15u);
    EXPECT_EQ(differing_pixels(r.ffmpeg, r.tovel), 0u);
    const auto probe = test_support::run({"ffprobe", "-v", "error", "-show_entries", "stream=codec_type", "-of", "csv=p=0", movie});
    EXPECT_EQ(probe.out, "video\n");
  }
  // With sound the audio_setup chunk is the real one, once.
  const std::string with_sound = dir.file("sound.avi");
  ASSERT_TRUE(test_support::make_movie(with_sound, {"-f", "lavfi", "-i", "testsrc=size=128x64:rate=15:duration=1", "-f",
                                                    "lavfi", "-i", "sine=sample_rate=22050:duration=1", "-c:v",
                                                    "rawvideo", "-pix_fmt", "bgr24", "-c:a", "pcm_s16le"}));
  const std::vector<Chunk> chunks = chunks_of(convert(dir, with_sound, "compat_sound", {"-compat"}));
  ASSERT_GE(chunks.size(), 2u);
  EXPECT_EQ(chunks_of_kind(chunks, kind_audio_setup), 1);
  EXPECT_EQ(movie_chunks_kit::opcode_types(chunks[1]).front(), op_audio_alloc);
}

}  // namespace
