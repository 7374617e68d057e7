// The sound sources: descriptions, chunk sizes, PCM bytes against FFmpeg's own
// decoding, seeking, the generic source, the fallback and refused tracks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <sstream>

#include "video_source_test_kit.h"
#include "input/stream_audio.h"
#include "test_support.h"
#include "input/video_source.h"

using video_source_kit::Bytes;
using test_support::TempDir;

namespace {

using video_source_kit::TOpened;

// Generates small movies and sound files with ffmpeg, opens them through the video source and
// compares the PCM handed out with ffmpeg's own decoding of the same track. Most tests build a
// file, open it with open_movie, check the console lines, then drain the track chunk by chunk and
// match it against the reference, allowing silence after its end. The settings must be filled in
// before the source is opened, since opening picks the sound path and prints its description.
// Without a separate sound path, the sound comes from the movie itself. Later tests drive the
// stream audio reader and the wave format descriptions directly.
std::unique_ptr<TOpened> open_movie(const std::string& video, const std::string& sound = "", bool directshow = false) {
  auto o = std::make_unique<TOpened>();
  o->settings.use_directshow = directshow;
  o->ok = video_source_kit::try_open(o->source, video, sound.empty() ? video : sound, o->error);
  return o;
}

// A movie of raw pictures with the given sound (ffmpeg audio arguments).
std::string make_movie(const TempDir& dir, const std::string& name, const std::string& rate,
                       const std::string& audio_source, const std::vector<std::string>& audio_args,
                       const std::string& duration = "1") {
  // Raw pictures where the container takes them, else MJPEG.
  const bool avi = name.size() > 4 && name.substr(name.size() - 4) == ".avi";
  // The two lavfi inputs are kept in this order, pictures first and sound second; the codec
  // choices that follow are output options and so must come after both inputs.
  std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=" + rate + ":duration=" + duration,
                                   "-f", "lavfi", "-i", audio_source};
  if (avi)
    args.insert(args.end(), {"-c:v", "rawvideo", "-pix_fmt", "bgr24"});
  else
    args.insert(args.end(), {"-c:v", "mjpeg"});
  // The caller's audio options go last among the output options, so they may hold more than a
  // codec: "-ac 2" sets the channels and "-an" drops the sound altogether, which is how the silent
  // movies are made.
  args.insert(args.end(), audio_args.begin(), audio_args.end());
  // Ends the file with its shorter stream, so a sound and a picture duration that differ do not
  // leave a long tail of one of them.
  args.push_back("-shortest");
  const std::string path = dir.file(name);
  // An ASSERT cannot be used in a function that returns a value, so a failed ffmpeg run is
  // recorded here and the path is returned all the same; the caller then fails on opening it.
  EXPECT_TRUE(test_support::make_movie(path, args)) << name;
  return path;
}

// Builds a lavfi source that generates the tone at the wanted rate, so ffmpeg need not resample
// it: sine(8000, "2.5") gives "sine=frequency=440:sample_rate=8000:duration=2.5". The duration
// stays a string because it is pasted in unchanged.
std::string sine(int rate, const std::string& duration = "1") {
  return "sine=frequency=440:sample_rate=" + std::to_string(rate) + ":duration=" + duration;
}

// Every chunk of the track read in order, as the sound coder reads them.
Bytes read_all_chunks(TSoundSource& sound, int n_per_group, int* chunks = nullptr) {
  const TSoundFormat& f = sound.format();
  Bytes all;
  // The bound only stops a source that does not report its end from looping forever; a normal run
  // leaves through the zero-byte read below.
  for (int i = 0; i < 100000; ++i) {
    // The first chunk of each group has its own size, which makes up for the rounding of the
    // others. With 15 chunks a group, chunks 0, 15 and 30 ask for group_first_bytes and the rest
    // for chunk_sound_bytes.
    const int size = i % n_per_group == 0 ? f.group_first_bytes : f.chunk_sound_bytes;
    // The filler differs from both silence values, 0 and 128, so padding that the source claims to
    // have written but did not shows up in expect_track.
    Bytes chunk(static_cast<std::size_t>(size), 0xEE);
    const std::int32_t got = sound.read_sound(chunk.data(), size);
    if (got == 0) break;
    // A chunk is either complete or absent: the last one must be reported at full size, with its
    // padding counted, and not as a short read.
    EXPECT_EQ(got, size);
    all.insert(all.end(), chunk.begin(), chunk.end());
    if (chunks) *chunks = i + 1;
  }
  return all;
}

// The track as read equals the reference, then silence to the end of its last chunk.
void expect_track(const Bytes& read, const Bytes& reference, std::uint8_t silence, const std::string& what) {
  // Must stop here when the track is too short, because std::equal below walks the whole reference
  // and would run past the end of the shorter buffer. The ASSERT leaves this helper only; the
  // calling test goes on.
  ASSERT_GE(read.size(), reference.size()) << what;
  EXPECT_TRUE(std::equal(reference.begin(), reference.end(), read.begin())) << what << ": PCM differs";
  for (std::size_t i = reference.size(); i < read.size(); ++i) ASSERT_EQ(read[i], silence) << what << " at " << i;
}

// Checks the size arithmetic at a whole and a fractional frame rate. At 15 fps a group is one
// second, 22050 * 4 = 88200 bytes, and 14 * 5884 + 5824 gives exactly that. At 30000/1001 fps the
// 30 frames last 1.001 seconds, so the group is 22072 samples or 88288 bytes, and 29 * 2944 + 2912
// matches it. The chunk sizes are whole 4-byte stereo samples: 1471 and 736 of them.
TEST(SoundSource, PcmTrackIsDescribedSizedAndHandedOutUnchanged) {
  struct TCase {
    const char* rate;
    int n;
    int group, chunk, first;
  };
  // 22050 Hz 16-bit stereo: at 15 fps 1470 samples a frame, at 29.97 735.7.
  const TCase cases[] = {{"15", 15, 88200, 5884, 5824}, {"30000/1001", 30, 88288, 2944, 2912}};
  for (const TCase& c : cases) {
    TempDir dir;
    const std::string path = make_movie(dir, "a.avi", c.rate, sine(22050, "1.5"), {"-c:a", "pcm_s16le", "-ac", "2"}, "1.5");
    auto o = open_movie(path);
    ASSERT_TRUE(o->ok) << o->error;
    EXPECT_EQ(o->sound_lines(),
              "Input audio stream info:\n"
              "    first sample: 0   33075 samples  (1.50 seconds)\n"
              "    sample rate: 22050.00    suggested buf size: 4096    skew: 0\n"
              "    format details: PCM, 22050 Hz, 16-bit, stereo\n"
              "Audio decoding scheme:\n"
              "    PCM, 22050 Hz, 16-bit, stereo -> MVE\n");
    TSoundSource& sound = o->source.sound();
    ASSERT_TRUE(o->source.has_sound());
    const TSoundFormat& f = sound.format();
    EXPECT_EQ(f.sample_rate, 22050);
    EXPECT_EQ(f.channels, 2);
    EXPECT_EQ(f.bytes_per_sample, 2);
    EXPECT_EQ(f.sound_group_bytes, c.group) << c.rate;
    EXPECT_EQ(f.chunk_sound_bytes, c.chunk) << c.rate;
    EXPECT_EQ(f.group_first_bytes, c.first) << c.rate;
    // Which of the two sizes is larger depends on the rounding, so one buffer for the whole run
    // has to take the maximum.
    EXPECT_EQ(sound.chunk_buffer_size(), std::max(c.chunk, c.first));
    EXPECT_FALSE(sound.needs_conversion());
    const Bytes read = read_all_chunks(sound, c.n);
    const Bytes reference = test_support::decode_audio_s16(path);
    // 1.5 seconds at 22050 Hz is 33075 samples, each 4 bytes in 16-bit stereo. Checking the
    // reference first keeps a cut-off file from passing as a match.
    ASSERT_EQ(reference.size(), 33075u * 4);
    expect_track(read, reference, 0, c.rate);
    // read_all_chunks has already met the end once; asking again, with a size that is no chunk
    // size, must still give 0.
    Bytes after(100);
    EXPECT_EQ(sound.read_sound(after.data(), 100), 0);
  }
}

// Unsigned 8-bit sound has its zero level at 128, so padding with 0 would be a loud step at the
// end of the track. A group here is 11025 bytes over 10 frames: nine chunks of 1103 and a first
// one of 1098, which together make the second exact.
TEST(SoundSource, EightBitPcmStaysEightBitAndPadsWithMiddleValue) {
  TempDir dir;
  const std::string path = make_movie(dir, "a.avi", "10", sine(11025, "0.75"), {"-c:a", "pcm_u8"}, "1");
  auto o = open_movie(path);
  ASSERT_TRUE(o->ok);
  const TSoundFormat& f = o->source.sound().format();
  EXPECT_EQ(f.bytes_per_sample, 1);
  EXPECT_EQ(f.channels, 1);
  EXPECT_EQ(f.sound_group_bytes, 11025);
  EXPECT_EQ(f.chunk_sound_bytes, 1103);
  EXPECT_EQ(f.group_first_bytes, 11025 - 1103 * 9);
  EXPECT_NE(o->console.str().find("    PCM, 11025 Hz, 8-bit, mono -> MVE\n"), std::string::npos) << o->console.str();
  const Bytes reference = video_source_kit::ffmpeg_output({"-i", path, "-map", "0:a:0", "-f", "u8", "-"});
  int chunks = 0;
  // Seven chunks hold 1098 + 6 * 1103 = 7716 bytes and an eighth reaches 8819, so a track of 0.75
  // seconds ends inside the eighth.
  const Bytes read = read_all_chunks(o->source.sound(), 10, &chunks);
  expect_track(read, reference, 128, "u8");
  EXPECT_EQ(chunks, 8);  // 8270 bytes: the 8th chunk ends the track and is padded
}

// One compressed or unusual track with the text and PCM expected of it. The file name matters
// beyond its label, since its extension picks the container and, in make_movie, the picture codec.
struct TCodecCase {
  const char* name;
  const char* file;
  std::vector<std::string> audio_args;
  // Passed to ffmpeg as "-ac" when the track is made. The expected output has the smaller of this
  // and 2 channels, so 6 comes out as stereo.
  int channels_in;
  std::string scheme;  // the line under "Audio decoding scheme:"
  // Extra options for the reference decoding, needed only where ffmpeg's default output would
  // differ from ours: the six-channel case adds "-ac 2" so that ffmpeg mixes down too.
  std::vector<std::string> reference_args;  // how ffmpeg turns the track into our PCM
};

// Test names show the case, not its bytes.
void PrintTo(const TCodecCase& c, std::ostream* os) { *os << c.name; }

// Carries no state of its own; it exists so that each codec case runs, and fails, as a separate
// named test.
class CompressedTracks : public ::testing::TestWithParam<TCodecCase> {};

// Covers tracks that have to be converted before they can be stored. Whatever the source format,
// the result must be 16-bit with at most two channels, and its bytes must equal ffmpeg's s16le
// output exactly, not merely sound alike.
TEST_P(CompressedTracks, AreDecodedAsFFmpegDecodesThem) {
  const TCodecCase& c = GetParam();
  TempDir dir;
  std::vector<std::string> args = c.audio_args;
  args.insert(args.end(), {"-ac", std::to_string(c.channels_in)});
  // AC-3 has no 22050 Hz mode, so that case alone is generated at 48000 Hz, as its scheme line
  // expects.
  const std::string path = make_movie(dir, c.file, "15", sine(c.name == std::string("ac3") ? 48000 : 22050), args);
  auto o = open_movie(path);
  ASSERT_TRUE(o->ok) << o->error;
  const std::string lines = o->sound_lines();
  EXPECT_NE(lines.find("Audio decoding scheme:\n" + c.scheme + "\n"), std::string::npos) << lines;
  ASSERT_TRUE(o->source.has_sound()) << lines;
  TSoundSource& sound = o->source.sound();
  EXPECT_TRUE(sound.needs_conversion());
  EXPECT_EQ(sound.format().bytes_per_sample, 2);
  EXPECT_EQ(sound.format().channels, std::min(c.channels_in, 2));
  std::vector<std::string> ref = {"-i", path, "-map", "0:a:0"};
  ref.insert(ref.end(), c.reference_args.begin(), c.reference_args.end());
  ref.insert(ref.end(), {"-f", "s16le", "-acodec", "pcm_s16le", "-"});
  const Bytes reference = video_source_kit::ffmpeg_output(ref);
  // An empty reference would match any track in expect_track, so a failed ffmpeg run has to be
  // caught here.
  ASSERT_GT(reference.size(), 1000u);
  expect_track(read_all_chunks(sound, o->source.info().fps_rounded), reference, 0, c.name);
}

// The names become part of the test names, so they must be unique and made of letters, digits and
// underscores. The scheme strings keep their four leading spaces because the test looks for the
// whole console line.
INSTANTIATE_TEST_SUITE_P(
    Codecs, CompressedTracks,
    ::testing::Values(
        TCodecCase{"mp3_avi", "a.avi", {"-c:a", "libmp3lame"}, 1,
                   "    mp3, 22050 Hz, 32-bit, mono -> PCM, 22050 Hz, 16-bit, mono -> MVE", {}},
        TCodecCase{"aac_mp4", "a.mp4", {"-c:a", "aac"}, 2,
                   "    AAC, 22050 Hz, 16-bit, stereo -> PCM, 22050 Hz, 16-bit, stereo -> MVE", {}},
        TCodecCase{"vorbis_mkv", "a.mkv", {"-c:a", "libvorbis"}, 2,
                   "    Vorbis, 22050 Hz, 32-bit, stereo -> PCM, 22050 Hz, 16-bit, stereo -> MVE", {}},
        TCodecCase{"adpcm_ms_avi", "a.avi", {"-c:a", "adpcm_ms"}, 1,
                   "    MS ADPCM, 22050 Hz, 4-bit, mono -> PCM, 22050 Hz, 16-bit, mono -> MVE", {}},
        TCodecCase{"ac3", "a.avi", {"-c:a", "ac3"}, 2,
                   "    ac3, 48000 Hz, 16-bit, stereo -> PCM, 48000 Hz, 16-bit, stereo -> MVE", {}},
        TCodecCase{"surround_pcm_mixed_to_stereo", "a.avi", {"-c:a", "pcm_s16le", "-channel_layout", "5.1"}, 6,
                   "    PCM, 22050 Hz, 16-bit, 6 channels -> PCM, 22050 Hz, 16-bit, stereo -> MVE", {"-ac", "2"}},
        TCodecCase{"pcm24_to_16", "a.avi", {"-c:a", "pcm_s24le"}, 1,
                   "    PCM, 22050 Hz, 24-bit, mono -> PCM, 22050 Hz, 16-bit, mono -> MVE", {}},
        TCodecCase{"float_mov", "a.mov", {"-c:a", "pcm_f32le"}, 2,
                   "    PCM 32-bit floating point little-endian, 22050 Hz, 32-bit, stereo -> PCM, 22050 Hz, 16-bit, "
                   "stereo -> MVE", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Runs with a PCM and an MP3 track, since the seek must land on the same sample in both, whether
// the bytes are stored directly or have to be decoded.
TEST(SoundSource, SeekKeepsTheFirstFrameInStep) {
  TempDir dir;
  for (const char* codec : {"pcm_s16le", "libmp3lame"}) {
    const std::string path = make_movie(dir, std::string(codec) + ".avi", "15", sine(22050, "2"), {"-c:a", codec, "-ac", "2"}, "2");
    auto o = open_movie(path);
    ASSERT_TRUE(o->source.has_sound()) << codec;
    TSoundSource& sound = o->source.sound();
    // Must come before the first read: the chunks read afterwards are expected to start at the
    // sample of frame 10.
    sound.seek_sound(10);
    // Frame 10 starts at 666.67 ms, taken as 667 ms; 667 ms is sample 14707.35.
    EXPECT_EQ(sound.read_position(), 14707) << codec;
    const Bytes reference = test_support::decode_audio_s16(path);
    const Bytes read = read_all_chunks(sound, 15);
    // 14707 samples of 4 bytes are skipped, so the reference starts at byte 58828. An error of a
    // single sample would shift every later byte and fail the comparison.
    const Bytes tail(reference.begin() + 14707 * 4, reference.end());
    expect_track(read, tail, 0, codec);
  }
}

// The pictures come from one file and the sound from another. The chunk sizes follow the movie's
// 15 fps, whatever the sound file holds. The FLAC case names no codec and leaves the choice to
// ffmpeg, by file extension.
TEST(SoundSource, SoundFromAnotherFile) {
  TempDir dir;
  const std::string movie = make_movie(dir, "silent.avi", "15", sine(8000), {"-an"});
  struct TCase {
    const char* file;
    std::vector<std::string> args;
  };
  const TCase cases[] = {{"s.wav", {"-c:a", "pcm_s16le"}}, {"s.mp3", {"-c:a", "libmp3lame"}}, {"s.flac", {}},
                         {"s.ogg", {"-c:a", "libvorbis"}}, {"other.mkv", {"-c:a", "libvorbis"}}};
  for (const TCase& c : cases) {
    std::vector<std::string> args = {"-f", "lavfi", "-i", sine(22050)};
    // This sound file has pictures of its own, with another size and frame rate, so the sound must
    // be found behind a video stream and those pictures must not disturb the movie's.
    if (std::string(c.file) == "other.mkv")
      args = {"-f", "lavfi", "-i", "testsrc=size=32x32:rate=5:duration=1", "-f", "lavfi", "-i", sine(22050)};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const std::string sound = dir.file(c.file);
    ASSERT_TRUE(test_support::make_movie(sound, args)) << c.file;
    auto o = open_movie(movie, sound);
    ASSERT_TRUE(o->ok);
    // rfind with position 0 tests for a prefix: the line naming the sound file has to come before
    // anything else about the sound.
    EXPECT_EQ(o->sound_lines().rfind("Soundtrack from `" + sound + "'\nInput audio stream info:\n", 0), 0u)
        << o->sound_lines();
    ASSERT_TRUE(o->source.has_sound()) << c.file << "\n" << o->sound_lines();
    expect_track(read_all_chunks(o->source.sound(), 15), test_support::decode_audio_s16(sound), 0, c.file);
  }
}

// Forces the generic source on an MP3 track. It presents the sound as PCM from the start, so the
// scheme shows no conversion and needs_conversion is false, unlike the same codec in the normal
// path.
TEST(SoundSource, GenericSourceWithDirectShowOption) {
  TempDir dir;
  const std::string path = make_movie(dir, "a.avi", "15", sine(22050, "2"), {"-c:a", "libmp3lame", "-ac", "2"}, "2");
  auto o = open_movie(path, "", true);
  ASSERT_TRUE(o->ok);
  // The length is the track's duration as the container gives it.
  const test_support::CommandResult probe = test_support::run(
      {"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries", "stream=duration", "-of", "csv=p=0", path});
  // The length is taken from ffprobe and not written as 2.00, because an MP3 track is coded in
  // whole frames and may last a little longer than the tone.
  char length[32];
  std::snprintf(length, sizeof length, "%.2f", std::stod(probe.out));
  EXPECT_EQ(o->sound_lines(),
            "Using DirectShow for audio input.\n"
            "Input audio stream info:\n"
            "    length: " + std::string(length) + " seconds\n"
            "    format details: PCM, 22050 Hz, 16-bit, stereo\n"
            "Audio decoding scheme:\n"
            "    PCM, 22050 Hz, 16-bit, stereo -> MVE\n");
  ASSERT_TRUE(o->source.has_sound());
  TSoundSource& sound = o->source.sound();
  EXPECT_FALSE(sound.needs_conversion());
  sound.seek_sound(15);  // one second
  const Bytes reference = test_support::decode_audio_s16(path);
  ASSERT_GT(reference.size(), 22050u * 4);
  // Frame 15 at 15 fps is exactly one second, so the reference starts 22050 stereo samples, 88200
  // bytes, in.
  expect_track(read_all_chunks(sound, 15), Bytes(reference.begin() + 22050 * 4, reference.end()), 0, "generic");
}

// Walks through the ways to end up silent: no track, no track with the generic source forced,
// sound switched off, and a file that is not sound. In each the movie must still open; only the
// sound is given up.
TEST(SoundSource, MovieWithoutSoundFallsBackThenGoesOnSilent) {
  TempDir dir;
  const std::string path = make_movie(dir, "a.avi", "15", sine(8000), {"-an"});
  auto o = open_movie(path);
  ASSERT_TRUE(o->ok);
  EXPECT_EQ(o->sound_lines(), "Trying DirectShow for audio input.\nNo soundtrack.\n");
  EXPECT_TRUE(o->source.sound_through_stream_audio());  // for the rest of the run
  EXPECT_FALSE(o->source.has_sound());
  Bytes b(10);
  // sound() may be called even when has_sound() is false; it then acts as a track that has already
  // ended.
  EXPECT_EQ(o->source.sound().read_sound(b.data(), 10), 0);

  auto forced = open_movie(path, "", true);
  EXPECT_EQ(forced->sound_lines(), "Using DirectShow for audio input.\nNo soundtrack.\n");

  // Opened by hand because open_movie has no argument for no_sound. The movie does have a track,
  // so the line shows that the setting, not a missing track, silences it.
  auto ignored = std::make_unique<TOpened>();
  ignored->settings.no_sound = true;
  const std::string with_sound = make_movie(dir, "b.avi", "15", sine(8000), {"-c:a", "pcm_s16le"});
  ASSERT_TRUE(video_source_kit::try_open(ignored->source, with_sound, with_sound, ignored->error)) << ignored->error;
  EXPECT_EQ(ignored->sound_lines(), "Ignoring soundtrack.\n");
  EXPECT_FALSE(ignored->source.has_sound());

  // A sound file that is no sound at all.
  std::mt19937 random(5);
  // The generator has a fixed seed, so the noise is the same on each run and a failure can be
  // repeated.
  Bytes garbage(20000);
  for (auto& x : garbage) x = static_cast<std::uint8_t>(random());
  test_support::write_file(dir.file("noise.mp3"), garbage);
  auto noise = open_movie(path, dir.file("noise.mp3"));
  ASSERT_TRUE(noise->ok);
  EXPECT_FALSE(noise->source.has_sound());
  const std::string lines = noise->sound_lines();
  EXPECT_NE(lines.find("Trying DirectShow for audio input.\n"), std::string::npos) << lines;
  // "No soundtrack.\n" is 15 characters long, so this compares the very end of the output, after
  // any messages about the failed attempts.
  EXPECT_EQ(lines.substr(lines.size() - 15), "No soundtrack.\n") << lines;
}

// One frame a second makes a chunk hold a whole second of sound, which brings the size limit
// within reach of ordinary rates. Each chunk is one sample larger than the exact second: 48001 * 4
// = 192004 bytes, 32767 * 2 = 65534, 65531 and 65529. The 16-bit limit is 65535; for 8-bit sound
// the 6-byte head leaves 65529, so 65528 Hz just fits and 65530 Hz does not.
TEST(SoundSource, ChunkTooLargeForAnMveChunkIsRefused) {
  struct TCase {
    const char* name;
    int rate;
    std::vector<std::string> codec;
    const char* scheme;
    const char* reason;  // empty: the track is taken
  };
  const TCase cases[] = {
      // Sound too fast for the movie's 16-bit rate field is resampled first.
      {"stereo16", 96000, {"-c:a", "pcm_s16le", "-ac", "2"},
       "PCM, 96000 Hz, 16-bit, stereo -> PCM, 48000 Hz, 16-bit, stereo",
       "The sound needs 192004 bytes in a frame chunk, more than the 65535 that an MVE chunk can carry "
       "(48000 Hz at 1.00 frames per second).\n"},
      {"mono16_fits", 32766, {"-c:a", "pcm_s16le"}, "PCM, 32766 Hz, 16-bit, mono", ""},  // 65534 bytes
      // 8-bit sound is stored as it is after a 6-byte head.
      {"mono8", 65530, {"-c:a", "pcm_u8"}, "PCM, 65530 Hz, 8-bit, mono",
       "The sound needs 65531 bytes in a frame chunk, more than the 65529 that an MVE chunk can carry "
       "(65530 Hz at 1.00 frames per second).\n"},
      {"mono8_fits", 65528, {"-c:a", "pcm_u8"}, "PCM, 65528 Hz, 8-bit, mono", ""},  // 65529 bytes
  };
  for (const TCase& c : cases) {
    TempDir dir;
    const std::string path = make_movie(dir, "a.avi", "1", sine(c.rate, "3"), c.codec, "3");
    auto o = open_movie(path);
    ASSERT_TRUE(o->ok);
    const std::string lines = o->sound_lines();
    const std::string scheme = std::string("Audio decoding scheme:\n    ") + c.scheme + " -> MVE\n";
    if (*c.reason) {
      EXPECT_NE(lines.find(scheme + c.reason + "No soundtrack.\n"), std::string::npos) << c.name << "\n" << lines;
      // A track that is too large is refused outright. The generic source is not tried, as it is
      // for a movie with no track.
      EXPECT_EQ(lines.find("Trying DirectShow"), std::string::npos) << c.name;
      EXPECT_FALSE(o->source.has_sound()) << c.name;
    } else {
      // Compares everything from the scheme line to the end, so a refusal or fallback message
      // after it would fail the test.
      EXPECT_EQ(lines.substr(lines.find("Audio decoding scheme:")), scheme) << c.name;
      EXPECT_TRUE(o->source.has_sound()) << c.name;
    }
  }
}

// Streams that start at different times stay in step: the sound that belongs
// to the first frame comes first, whether the sound starts later (led in with
// silence) or earlier (what lies before the first frame is dropped).
TEST(SoundSource, StreamStartTimesKeepPictureAndSoundInStep) {
  struct TCase {
    const char* name;
    const char* container;
    const char* codec;
    const char* video_offset;
    const char* audio_offset;
    // The tone starts 0.3 seconds into the sound. Starting the sound 0.044 seconds late puts it at
    // 0.344; starting the pictures 0.2 seconds late drops that much sound and puts it at 0.1.
    double expected_seconds;  // where the sound turns loud in the movie
  };
  // The sound is silent for its first 0.3 seconds; the pictures' offset lies
  // on their 15 fps grid (ffmpeg moves it there).
  const TCase cases[] = {
      {"webm_sound_late", "webm", "libvorbis", "0", "0.044", 0.344},
      {"webm_picture_late", "webm", "libvorbis", "0.2", "0", 0.1},
      {"mkv_pcm_sound_late", "mkv", "pcm_s16le", "0", "0.044", 0.344},
      {"mkv_pcm_picture_late", "mkv", "pcm_s16le", "0.2", "0", 0.1},
  };
  // Both sound paths must place the sound at the same point, so each case is run through the
  // normal and the generic source.
  for (const TCase& c : cases)
    for (const bool directshow : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (directshow ? " directshow" : ""));
      TempDir dir;
      const std::string path = dir.file(std::string("a.") + c.container);
      // Each "-itsoffset" applies to the input that follows it, so its place in the list decides
      // which stream is moved. The backslashes keep lavfi from taking the commas inside the
      // expression as separators between filters. WebM does not take MJPEG, hence the other
      // picture codec there.
      ASSERT_TRUE(test_support::make_movie(
          path, {"-itsoffset", c.video_offset, "-f", "lavfi", "-i", "testsrc=size=64x48:rate=15:duration=1",
                 "-itsoffset", c.audio_offset, "-f", "lavfi", "-i",
                 "aevalsrc=if(gt(t\\,0.3)\\,0.5*sin(2*PI*440*t)\\,0):s=22050:d=1", "-c:v",
                 std::string(c.container) == "webm" ? "libvpx" : "mjpeg", "-c:a", c.codec}));
      auto o = open_movie(path, "", directshow);
      ASSERT_TRUE(o->ok);
      ASSERT_TRUE(o->source.has_sound()) << o->sound_lines();
      const Bytes pcm = read_all_chunks(o->source.sound(), o->source.info().fps_rounded);
      // Steps through the mono track two bytes, one sample, at a time. 440 Hz completes 132 whole
      // cycles in 0.3 seconds, so the tone starts from zero and climbs past 2000 almost at once;
      // the margin of 4 samples covers that and the losses of Vorbis.
      std::size_t loud = 0;
      while (loud + 1 < pcm.size() && std::abs(static_cast<std::int16_t>(test_support::le16(&pcm[loud]))) < 2000)
        loud += 2;
      EXPECT_NEAR(static_cast<double>(loud / 2), c.expected_seconds * 22050, 4);
    }
}

// Keeps the first half of an MP3 file's bytes, so its last frame may be incomplete. The track must
// still open and come to an end. The bounds are loose because the cut does not fall on a known
// sample: more than 14700 bytes, a third of a second, and less than 88200, the full two seconds.
TEST(SoundSource, TruncatedTrackEndsWithSilence) {
  TempDir dir;
  const std::string sound = dir.file("s.mp3");
  ASSERT_TRUE(test_support::make_movie(sound, {"-f", "lavfi", "-i", sine(22050, "2"), "-c:a", "libmp3lame"}));
  Bytes whole = test_support::read_file(sound);
  test_support::write_file(dir.file("cut.mp3"), Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2)));
  const std::string movie = make_movie(dir, "silent.avi", "15", sine(8000), {"-an"}, "2");
  auto o = open_movie(movie, dir.file("cut.mp3"));
  ASSERT_TRUE(o->source.has_sound()) << o->sound_lines();
  const Bytes read = read_all_chunks(o->source.sound(), 15);
  EXPECT_GT(read.size(), 22050u * 2 / 3);
  EXPECT_LT(read.size(), 22050u * 2 * 2);
}

// Exercises the reader behind the generic source without a movie. The file holds 2.5 seconds of
// 16-bit mono at 8000 Hz, 40000 bytes, which come out as blocks of 16000, 16000 and 8000 and then
// as zero-length reads.
TEST(StreamAudio, HandsOutOneSecondBlocksThenNothing) {
  TempDir dir;
  const std::string path = dir.file("s.wav");
  ASSERT_TRUE(test_support::make_movie(path, {"-f", "lavfi", "-i", sine(8000, "2.5"), "-c:a", "pcm_s16le"}));
  std::ostringstream console;
  TStreamAudio audio(console);
  ASSERT_EQ(audio.DSAStreamOpen(path), 0);
  EXPECT_EQ(console.str(), "Input audio stream info:\n    length: 2.50 seconds\n");
  TWaveFormat f;
  EXPECT_EQ(audio.DSAStreamFormat(f), 0);
  EXPECT_EQ(f.format_tag, 1);
  EXPECT_EQ(f.avg_bytes_per_sec, 16000u);
  Bytes buffer(16000);
  std::vector<int> sizes;
  Bytes all;
  for (int i = 0; i < 6; ++i) {
    // Starting from -1 shows that the call sets both results, including the zeros after the end of
    // the track.
    std::int32_t bytes = -1, samples = -1;
    // The start argument stays 0 on each call while the blocks move on, so the position is kept by
    // the reader itself; DSAStreamSeek is what moves it.
    audio.DSAStreamRead(0, 8000, buffer.data(), 16000, &bytes, &samples);
    // The samples result carries the byte count as well: a full block of 8000 samples reports
    // 16000 in both.
    EXPECT_EQ(bytes, samples);
    sizes.push_back(bytes);
    all.insert(all.end(), buffer.begin(), buffer.begin() + bytes);
  }
  EXPECT_EQ(sizes, (std::vector<int>{16000, 16000, 8000, 0, 0, 0}));
  EXPECT_EQ(all, video_source_kit::wave_data(path));
  EXPECT_EQ(console.str().find("Warning"), std::string::npos);
  // A caller buffer smaller than a second keeps what fits and drops the rest.
  audio.DSAStreamSeek(0);
  std::int32_t bytes = 0, samples = 0;
  // Takes 1000 bytes of the first block and loses its other 15000, with a warning.
  audio.DSAStreamRead(0, 0, buffer.data(), 1000, &bytes, &samples);
  EXPECT_EQ(bytes, 1000);
  EXPECT_NE(console.str().find("Warning! Buffer is not fully used in DSAStreamRead. Discarding.\n"), std::string::npos);
  audio.DSAStreamRead(0, 0, buffer.data(), 16000, &bytes, &samples);
  EXPECT_EQ(bytes, 16000);
  // The next read starts at byte 16000, the second block, and not at byte 1000: what did not fit
  // is gone for good.
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), all.begin() + 16000));
  audio.DSAStreamClose();
  // A second close must be harmless, so callers need not track whether the stream is still open.
  audio.DSAStreamClose();
  EXPECT_LT(audio.DSAStreamOpen(dir.file("missing.wav")), 0);
}

// Pins the exact wording, since the console output checked by the other tests is built from these
// names. An unlisted tag is shown with its number, a bit depth of 0 is printed as it is, and
// beyond stereo the channels are given as a count.
TEST(WaveFormat, CodecNamesAndDescriptions) {
  EXPECT_EQ(codec_name(1), "PCM");
  EXPECT_EQ(codec_name(2), "MS ADPCM");
  EXPECT_EQ(codec_name(85), "mp3");
  EXPECT_EQ(codec_name(8192), "ac3");
  EXPECT_EQ(codec_name(49), "unknown codec (tag 49)");
  auto describe = [](std::uint16_t tag, std::uint32_t rate, std::uint16_t bits, std::uint16_t channels) {
    TWaveFormat f;
    f.format_tag = tag;
    f.samples_per_sec = rate;
    f.bits_per_sample = bits;
    f.channels = channels;
    std::ostringstream out;
    describe_wave_format(f, out);
    return out.str();
  };
  EXPECT_EQ(describe(1, 22050, 16, 1), "PCM, 22050 Hz, 16-bit, mono");
  EXPECT_EQ(describe(85, 44100, 0, 2), "mp3, 44100 Hz, 0-bit, stereo");
  EXPECT_EQ(describe(1, 8000, 8, 3), "PCM, 8000 Hz, 8-bit, 3 channels");
  // The table's names win; the decoder names what the table lacks.
  EXPECT_EQ(codec_name(85, "MP3 (MPEG audio layer 3)"), "mp3");
  EXPECT_EQ(codec_name(0, "Opus"), "Opus");
}

// Opus has no wave format tag at all: its name comes from the decoder.
TEST(WaveFormat, TrackWithoutTagIsNamedByItsDecoder) {
  TempDir dir;
  const std::string path = make_movie(dir, "a.mkv", "10", sine(48000), {"-c:a", "libopus"});
  auto o = open_movie(path);
  ASSERT_TRUE(o->ok);
  // The text stops after the rate, leaving the bit depth and channels open; what matters here is
  // that the name is Opus and not an unknown tag.
  EXPECT_NE(o->sound_lines().find("    format details: Opus, 48000 Hz, "), std::string::npos)
      << o->sound_lines();
}

}  // namespace
