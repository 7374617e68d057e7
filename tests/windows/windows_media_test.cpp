// quarvel's Windows services under Wine: the movies of make_media.sh read
// through AVIFile, GDI, the ACM, DirectShow and Media Foundation, checked
// against FFmpeg's own decoding of the same files; the message boxes and the
// console control handler.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "coder_frame_check.h"
#include "driver/command_line.h"
#include "console/console_break.h"
#include "console/console_preview.h"
#include "little_endian.h"
#include "console/message_box.h"
#include "driver/run_report.h"
#include "input/sound_source.h"
#include "input/stream_audio.h"
#include "input/video_source.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

std::string media(const std::string& name) { return std::string(WINDOWS_MEDIA_DIR) + "/" + name; }

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::int16_t> samples_of(const Bytes& bytes) {
  std::vector<std::int16_t> s(bytes.size() / 2);
  for (std::size_t i = 0; i < s.size(); ++i)
    s[i] = static_cast<std::int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  return s;
}

// ---------------------------------------------------------------------------
// Video: every work picture against FFmpeg's decoding of the frame.

struct PictureDifference {
  int frames = 0;
  int largest = 0;            // largest difference of one colour component
  double share_differing = 0;  // share of components that differ at all
  double share_beyond_one = 0;  // share of components that differ by more than 1
  int coder_frames_apart = 0;   // frames whose coders' picture, decoded straight, is not the work picture's
  bool border_black = true;
};

// movie and its reference (FFmpeg's frames) in the media folder.
PictureDifference compare_with_ffmpeg(const std::string& movie, const std::string& reference_name,
                                      std::string* console_text) {
  PictureDifference d;
  TRunSettings settings;
  settings.no_sound = true;
  std::ostringstream console;
  TVideoSource source(settings, console);
  try {
    source.open_avi_input(media(movie), media(movie));
  } catch (const TRunError& refusal) {
    *console_text = console.str() + refusal.what();
    return d;
  }
  *console_text = console.str();
  const TMovieInfo& info = source.info();
  const Bytes reference = read_file(media(reference_name));
  const std::size_t frame_bytes = std::size_t{3} * info.movie_width * info.movie_height;
  const int x0 = (info.padded_width - info.movie_width) / 2;
  const int y0 = (info.padded_height - info.movie_height) / 2;
  std::int64_t differing = 0, beyond_one = 0, components = 0;
  for (int n = 0; n < info.frame_count && (n + 1) * frame_bytes <= reference.size(); ++n) {
    const std::uint8_t* work = nullptr;
    try {
      work = source.get_avi_frame(info.first_frame + n);
    } catch (const TRunError&) {
      break;  // the frames compared so far count
    }
    ++d.frames;
    d.coder_frames_apart += coder_frame_mismatch(source, info.first_frame + n, work) != -1;
    const std::uint8_t* ref = reference.data() + n * frame_bytes;
    for (int y = 0; y < info.padded_height; ++y) {
      // The work picture is bottom-up: its last row in memory is the top one.
      const std::uint8_t* row = work + std::size_t{3} * info.padded_width * (info.padded_height - 1 - y);
      for (int x = 0; x < info.padded_width; ++x) {
        const bool inside = x >= x0 && x < x0 + info.movie_width && y >= y0 && y < y0 + info.movie_height;
        for (int c = 0; c < 3; ++c) {
          const int ours = row[3 * x + c];
          if (!inside) {
            d.border_black = d.border_black && ours == 0;
            continue;
          }
          const int theirs = ref[3 * ((y - y0) * info.movie_width + (x - x0)) + c];
          d.largest = std::max(d.largest, std::abs(ours - theirs));
          differing += ours != theirs;
          beyond_one += std::abs(ours - theirs) > 1;
          ++components;
        }
      }
    }
  }
  d.share_differing = components > 0 ? static_cast<double>(differing) / components : 1.0;
  d.share_beyond_one = components > 0 ? static_cast<double>(beyond_one) / components : 1.0;
  return d;
}

struct VideoCase {
  const char* movie;
  const char* reference;
  int frames;              // compared (as many as FFmpeg made)
  int largest;             // allowed largest component difference
  double share;            // allowed share of differing components
  double share_beyond_one;  // allowed share of components differing by more than 1
  bool media_foundation;   // read through Media Foundation (AVIFile cannot)
};

// Uncompressed and RLE pictures are copied exactly by both sides. MS Video 1
// carries 5-5-5 colours, which GDI and FFmpeg widen to 8 bits in the same way.
// Cinepak stores its colours as luma and chroma; Wine's decompressor and
// FFmpeg's decoder turn them into RGB with their own rounding.
// Media Foundation's pictures: Wine's reader decodes with GStreamer's libav
// plugins, FFmpeg's own decoders, and the NV12 they give is converted here
// in FFmpeg's own fixed point: H.264 comes out exactly, in MP4 and MKV. XVID:
// the AVI leaves frame 1 empty, which FFmpeg fills with frame 0 and Wine's
// reader with a picture of its own (1% of the components, all in that
// frame). MJPEG (FFmpeg's encoder keeps the test pattern's chroma at full
// resolution, 4:4:4): Wine's reader hands out JPEG pictures only as 4:2:0,
// in NV12 and YUY2 alike, so every colour edge loses its chroma, and its
// decoder rounds apart from FFmpeg's even where the chroma is 4:2:0 to begin
// with (an eighth of the components beyond 1, at most 7): a fifth of the
// components lie beyond 1, the platform decoder's doing, measured here so
// that it cannot grow unseen.
const VideoCase video_cases[] = {
    {"raw24.avi", "raw24.bgr", 15, 0, 0.0, 0.0, false},
    {"rle8.avi", "rle8.bgr", 15, 0, 0.0, 0.0, false},
    {"msvideo1.avi", "msvideo1.bgr", 15, 0, 0.0, 0.0, false},
    {"cinepak.avi", "cinepak.bgr", 15, 8, 0.5, 1.0, false},
    {"h264.mp4", "h264.mp4.bgr", 15, 0, 0.0, 0.0, true},
    {"h264.mkv", "h264.mkv.bgr", 15, 0, 0.0, 0.0, true},
    {"mjpeg-pcm.avi", "mjpeg-pcm.avi.bgr", 15, 255, 0.4, 0.25, true},
    {"xvid.avi", "xvid.avi.bgr", 16, 255, 0.05, 0.05, true},
};

TEST(WindowsMedia, WorkPicturesEqualFfmpegDecoding) {
  for (const VideoCase& c : video_cases) {
    std::string console;
    const PictureDifference d = compare_with_ffmpeg(c.movie, c.reference, &console);
    SCOPED_TRACE(std::string(c.movie) + "\n" + console);
    EXPECT_EQ(d.frames, c.frames);
    EXPECT_TRUE(d.border_black);
    EXPECT_LE(d.largest, c.largest);
    EXPECT_LE(d.share_differing, c.share);
    EXPECT_LE(d.share_beyond_one, c.share_beyond_one);
    EXPECT_EQ(d.coder_frames_apart, 0);
    // The description names the reader where it is not AVIFile.
    EXPECT_EQ(console.find("    read through: Media Foundation\n") != std::string::npos, c.media_foundation);
    std::printf("%-13s frames %d, largest difference %d, share of components differing %.4f, by more than 1 %.4f\n",
                c.movie, d.frames, d.largest, d.share_differing, d.share_beyond_one);
  }
}

// -fit on AVIs larger than 640x480, against FFmpeg's area filter. Where the
// system's halftone stretch does not average (Wine's), the frames are
// averaged by the media input itself; either way the pixels are merged, and
// the one-pixel checkerboard, which pixel dropping leaves black and white
// (6 dB), comes out in the greys of the reference.
TEST(WindowsMedia, FitScalesLargerMoviesByTheAreaEachPixelCovers) {
  struct TCase {
    const char* name;
    int width, height;  // of the source
    int fitted_width, fitted_height;
  };
  const TCase cases[] = {{"large", 1280, 720, 640, 360}, {"checker", 960, 720, 640, 480}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TRunSettings settings;
    settings.no_sound = true;
    settings.fit_picture = true;
    std::ostringstream console;
    TVideoSource source(settings, console);
    const std::string movie = media(std::string(c.name) + ".avi");
    ASSERT_NO_THROW(source.open_avi_input(movie, movie)) << console.str();
    const TMovieInfo& info = source.info();
    ASSERT_EQ(info.movie_width, c.fitted_width);
    ASSERT_EQ(info.movie_height, c.fitted_height);
    ASSERT_EQ(info.padded_width, c.fitted_width);
    ASSERT_EQ(info.padded_height, c.fitted_height);
    const std::string size_lines = "    width: " + std::to_string(c.width) + "   height: " + std::to_string(c.height) +
                                   "\n    scaled to: " + std::to_string(c.fitted_width) + "x" +
                                   std::to_string(c.fitted_height) + "\n";
    EXPECT_NE(console.str().find(size_lines), std::string::npos) << console.str();
    const Bytes reference = read_file(media(std::string(c.name) + ".area"));
    const std::size_t frame_bytes = std::size_t{3} * c.fitted_width * c.fitted_height;
    ASSERT_EQ(reference.size(), 4 * frame_bytes);
    double lowest = 99;
    int largest = 0;
    for (int n = 0; n < 4; ++n) {
      const std::uint8_t* work = source.get_avi_frame(n);
      EXPECT_EQ(coder_frame_mismatch(source, n, work), -1) << "frame " << n;
      const std::uint8_t* ref = reference.data() + n * frame_bytes;
      double sum = 0;
      const std::size_t row_bytes = std::size_t{3} * c.fitted_width;
      for (int y = 0; y < c.fitted_height; ++y) {
        // The work picture is bottom-up, the reference top-down.
        const std::uint8_t* row = work + row_bytes * static_cast<std::size_t>(c.fitted_height - 1 - y);
        for (std::size_t x = 0; x < row_bytes; ++x) {
          const int d = row[x] - ref[row_bytes * static_cast<std::size_t>(y) + x];
          sum += static_cast<double>(d) * d;
          largest = std::max(largest, std::abs(d));
        }
      }
      lowest = std::min(lowest, sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * frame_bytes / sum));
    }
    std::printf("-fit %s %dx%d -> %dx%d: lowest PSNR against FFmpeg's area filter %.2f dB, largest difference %d\n",
                c.name, c.width, c.height, c.fitted_width, c.fitted_height, lowest, largest);
    EXPECT_GE(lowest, 40.0);
  }
}

// A codec neither AVIFile nor Media Foundation decodes: the refusal of the
// converter, then what the file holds and the command that makes it readable.
TEST(WindowsMedia, MissingDecompressorIsAnErrorNotACrash) {
  TRunSettings settings;
  std::ostringstream console;
  TVideoSource source(settings, console);
  const std::string movie = media("unknown.avi");
  try {
    source.open_avi_input(movie, movie);
    ADD_FAILURE() << "opened without a decompressor";
  } catch (const TRunError& refusal) {
    const std::string line = refusal.console_line();
    EXPECT_EQ(line.rfind("Error: Cannot open converter for this format. Try to re-compress your movie. Contents: "
                         "an AVI file with QQQQ video; neither AVIFile nor Media Foundation reads it here "
                         "(Media Foundation: ",
                         0),
              0u)
        << line;
    const std::string stem = movie.substr(0, movie.size() - 4);
    EXPECT_NE(line.find("). Re-code it to an AVI quarvel.exe reads: ffmpeg -i \"" + movie +
                        "\" -c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le \"" + stem + ".rgb.avi\""),
              std::string::npos)
        << line;
    EXPECT_EQ(line.find('\n'), std::string::npos) << "one line";
  }
  EXPECT_THROW(source.get_avi_frame(0), TRunError);
}

// A file that is no movie at all, though named like one, and a cut MP4:
// the open fails with the platform's code and the same advice.
TEST(WindowsMedia, FileNeitherReaderOpensIsOneErrorLine) {
  const Bytes mp4 = read_file(media("h264.mp4"));
  ASSERT_GT(mp4.size(), 3000u);
  struct TCase {
    const char* name;
    Bytes bytes;
    const char* contents;
  } cases[] = {{"cut.mp4", Bytes(mp4.begin(), mp4.begin() + 3000), "an MP4 file"},
               {"text.mkv", Bytes(3000, 'q'), "no known movie format"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string movie = media(c.name);
    std::ofstream(movie, std::ios::binary)
        .write(reinterpret_cast<const char*>(c.bytes.data()), static_cast<std::streamsize>(c.bytes.size()));
    TRunSettings settings;
    std::ostringstream console;
    TVideoSource source(settings, console);
    try {
      source.open_avi_input(movie, movie);
      ADD_FAILURE() << "opened";
    } catch (const TRunError& refusal) {
      const std::string line = refusal.console_line();
      EXPECT_EQ(line.rfind("Error: Error opening video stream: ", 0), 0u) << line;
      EXPECT_NE(line.find(std::string(" Contents: ") + c.contents +
                          "; neither AVIFile nor Media Foundation reads it here (Media Foundation: "),
                std::string::npos)
          << line;
      EXPECT_NE(line.find("ffmpeg -i \"" + movie + "\""), std::string::npos) << line;
    }
  }
}

TEST(WindowsMedia, FrameBeyondTheLastIsAnError) {
  TRunSettings settings;
  settings.no_sound = true;
  std::ostringstream console;
  TVideoSource source(settings, console);
  ASSERT_NO_THROW(source.open_avi_input(media("raw24.avi"), media("raw24.avi")));
  EXPECT_NE(source.get_avi_frame(14), nullptr);
  try {
    source.get_avi_frame(15);
    ADD_FAILURE() << "a frame past the last";
  } catch (const TRunError& refusal) {
    EXPECT_EQ(refusal.console_line(), "Error: Cannot decompress data");
  }
}

// ---------------------------------------------------------------------------
// Sound: ACM and DirectShow against FFmpeg's decoding.

// Mean absolute difference between ours and theirs over the first `span`
// samples of theirs, at the best shift of ours within +-max_shift (MP3
// decoders differ in how much of the encoder's delay they drop).
double best_mean_difference(const std::vector<std::int16_t>& ours, const std::vector<std::int16_t>& theirs,
                            std::size_t span, int max_shift, int* shift_found) {
  double best = 1e9;
  for (int shift = -max_shift; shift <= max_shift; ++shift) {
    double sum = 0;
    std::size_t count = 0;
    for (std::size_t i = static_cast<std::size_t>(max_shift); i < span; ++i) {
      const std::ptrdiff_t j = static_cast<std::ptrdiff_t>(i) + shift;
      if (j < 0 || static_cast<std::size_t>(j) >= ours.size() || i >= theirs.size()) continue;
      sum += std::abs(ours[static_cast<std::size_t>(j)] - theirs[i]);
      ++count;
    }
    if (count > span / 2 && sum / count < best) {
      best = sum / count;
      *shift_found = shift;
    }
  }
  return best;
}

double mean_level(const std::vector<std::int16_t>& s) {
  double sum = 0;
  for (std::int16_t v : s) sum += std::abs(v);
  return s.empty() ? 0 : sum / s.size();
}

std::vector<std::int16_t> read_whole_track(TSoundSource& sound) {
  Bytes pcm;
  std::vector<std::uint8_t> chunk(4096);
  for (int guard = 0; guard < 10000; ++guard) {
    const std::int32_t n = sound.read_sound(chunk.data(), static_cast<std::int32_t>(chunk.size()));
    if (n <= 0) break;
    pcm.insert(pcm.end(), chunk.begin(), chunk.begin() + n);
  }
  return samples_of(pcm);
}

struct SoundCase {
  const char* file;       // the movie, in the media folder
  const char* reference;  // FFmpeg's decoding of its sound
  const char* scheme;     // the decoding scheme line the source prints
  int max_shift;
  double largest_mean_difference;  // relative to the signal's mean level
};

std::uint32_t get32(const Bytes& b, std::size_t at) { return little_endian::read32(&b[at]); }
void put32(Bytes& b, std::size_t at, std::uint32_t v) { little_endian::store32(&b[at], v); }

// The MP3 AVI as the Windows tools of its time wrote it: a constant-rate
// stream counted in bytes (scale 1, rate and average bytes per second alike,
// sample size and block alignment 1). Wine's AVIFile reads that form; it
// miscounts the frame-counted form FFmpeg writes. The sound bytes stay the same.
void write_classic_mp3_avi(const std::string& from, const std::string& to) {
  Bytes avi = read_file(from);
  std::size_t strh = 0, strf = 0, idx1 = 0;
  for (std::size_t i = 0; i + 12 < avi.size(); ++i) {
    if (!strh && std::memcmp(&avi[i], "strh", 4) == 0 && std::memcmp(&avi[i + 8], "auds", 4) == 0) strh = i + 8;
    if (strh && !strf && i > strh && std::memcmp(&avi[i], "strf", 4) == 0) strf = i + 8;
    if (std::memcmp(&avi[i], "idx1", 4) == 0) idx1 = i;
  }
  ASSERT_TRUE(strh && strf && idx1) << from;
  std::uint32_t sound_bytes = 0;
  const std::uint32_t entries = get32(avi, idx1 + 4) / 16;
  for (std::uint32_t k = 0; k < entries; ++k)
    if (std::memcmp(&avi[idx1 + 8 + 16 * k], "01wb", 4) == 0) sound_bytes += get32(avi, idx1 + 8 + 16 * k + 12);
  const std::uint32_t bytes_per_second = get32(avi, strf + 8);
  put32(avi, strh + 20, 1);                  // scale
  put32(avi, strh + 24, bytes_per_second);   // rate
  put32(avi, strh + 32, sound_bytes);        // length
  put32(avi, strh + 44, 1);                  // sample size
  avi[strf + 12] = 1;                        // block alignment
  avi[strf + 13] = 0;
  std::ofstream(to, std::ios::binary).write(reinterpret_cast<const char*>(avi.data()), static_cast<std::streamsize>(avi.size()));
}

// MS ADPCM decodes exactly alike in the ACM and in FFmpeg; MP3 closely (two
// decoders of one bitstream), in its classic constant-rate AVI form.
const SoundCase acm_cases[] = {
    {"adpcm.avi", "adpcm.avi.pcm", "    MS ADPCM, 22050 Hz, 4-bit, mono -> PCM, 22050 Hz, 16-bit, mono -> MVE", 0, 0.0},
    {"mp3cbr.avi", "mp3.avi.pcm", "    mp3, 22050 Hz, 0-bit, mono -> PCM, 22050 Hz, 16-bit, mono -> MVE", 2400, 0.05},
};

TEST(WindowsMedia, CompressedSoundInAviDecodesThroughAcm) {
  write_classic_mp3_avi(media("mp3.avi"), media("mp3cbr.avi"));
  for (const SoundCase& c : acm_cases) {
    SCOPED_TRACE(c.file);
    TRunSettings settings;
    std::ostringstream console;
    TSoundSource sound(console);
    TMovieInfo movie;
    movie.frames_per_second = 15.0;
    movie.fps_rounded = 15;
    const std::string name = media(c.file);
    ASSERT_EQ(sound.open_sound_track(name, name, movie, TVideoClock{15, 1}, false), TSoundOpen::opened)
        << console.str();
    EXPECT_TRUE(sound.needs_conversion());
    EXPECT_NE(console.str().find(std::string(c.scheme) + "\n"), std::string::npos) << console.str();
    const std::vector<std::int16_t> ours = read_whole_track(sound);
    const std::vector<std::int16_t> theirs = samples_of(read_file(media(c.reference)));
    ASSERT_GT(theirs.size(), 20000u);
    // One second of sound (what is left over pads the last chunk).
    EXPECT_GE(ours.size() + 1200 + c.max_shift, theirs.size());
    EXPECT_LE(ours.size(), theirs.size() + 4096 + c.max_shift);
    int shift = 0;
    const double diff = best_mean_difference(ours, theirs, 20000, c.max_shift, &shift);
    EXPECT_LE(diff, c.largest_mean_difference * mean_level(theirs) + 1e-9) << "at shift " << shift;
    std::printf("%-10s %zu samples (FFmpeg %zu), mean difference %.2f at shift %d, level %.1f\n", c.file,
                ours.size(), theirs.size(), diff, shift, mean_level(theirs));
  }
}

TEST(WindowsMedia, DirectShowReadsWavExactlyAndMp3Closely) {
  struct Case {
    const char* file;
    int max_shift;
    double largest_mean_difference;
  } cases[] = {{"tune.wav", 0, 0.0}, {"tune.mp3", 2400, 0.05}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::ostringstream console;
    TStreamAudio stream(console);
    ASSERT_EQ(stream.DSAStreamOpen(media(c.file)), 0) << console.str();
    EXPECT_NE(console.str().find("Input audio stream info:\n    length: 2."), std::string::npos) << console.str();
    TWaveFormat format;
    stream.DSAStreamFormat(format);
    EXPECT_EQ(format.format_tag, wave_format_pcm);
    EXPECT_EQ(format.samples_per_sec, 22050u);
    Bytes pcm;
    std::vector<std::uint8_t> second(format.avg_bytes_per_sec);
    for (int guard = 0; guard < 100; ++guard) {
      std::int32_t bytes = 0, samples = 0;
      stream.DSAStreamRead(0, 0, second.data(), static_cast<std::int32_t>(second.size()), &bytes, &samples);
      if (bytes == 0) break;
      EXPECT_EQ(bytes, samples);
      pcm.insert(pcm.end(), second.begin(), second.begin() + bytes);
    }
    EXPECT_EQ(console.str().find("Warning!"), std::string::npos);
    const std::vector<std::int16_t> theirs = samples_of(read_file(media(std::string(c.file) + ".pcm")));
    std::vector<std::int16_t> ours = samples_of(pcm);
    if (format.channels == 2) {  // a stereo delivery of a mono file: take the left channel
      for (std::size_t i = 0; i < ours.size() / 2; ++i) ours[i] = ours[2 * i];
      ours.resize(ours.size() / 2);
    }
    if (c.max_shift == 0) {
      EXPECT_EQ(ours, theirs);
      continue;
    }
    // The file's own tag says where its sound lies: the encoder's delay and
    // the decoder's are dropped, and the padding of the last frame, as FFmpeg does.
    EXPECT_EQ(ours.size(), theirs.size());
    int shift = 0;
    const double diff = best_mean_difference(ours, theirs, 40000, c.max_shift, &shift);
    EXPECT_LE(diff, c.largest_mean_difference * mean_level(theirs)) << "at shift " << shift;
    EXPECT_EQ(shift, 0);
    std::printf("%-8s %zu samples (FFmpeg %zu), mean difference %.2f at shift %d\n", c.file, ours.size(),
                theirs.size(), diff, shift);
  }
}

// The sound of a movie whose pictures Media Foundation reads comes from it
// too, described as read through it, and in step with FFmpeg's decoding: MP4
// and MKV carry AAC, which AVIFile cannot open. (The MJPEG and XVID AVIs
// keep AVIFile's PCM and the DirectShow fallback for MP3.)
TEST(WindowsMedia, SoundOfMediaFoundationMoviesComesThroughIt) {
  for (const char* file : {"h264.mp4", "h264.mkv"}) {
    SCOPED_TRACE(file);
    TRunSettings settings;
    std::ostringstream console;
    TVideoSource source(settings, console);
    const std::string movie = media(file);
    ASSERT_NO_THROW(source.open_avi_input(movie, movie)) << console.str();
    ASSERT_TRUE(source.has_sound()) << console.str();
    EXPECT_FALSE(source.sound_through_stream_audio()) << console.str();
    const std::string text = console.str();
    const std::size_t audio = text.find("Input audio stream info:\n");
    ASSERT_NE(audio, std::string::npos) << text;
    EXPECT_NE(text.find("    read through: Media Foundation\n", audio), std::string::npos) << text;
    EXPECT_NE(text.find(" -> PCM, 22050 Hz, 16-bit, mono -> MVE\n", audio), std::string::npos) << text;
    const std::vector<std::int16_t> ours = read_whole_track(source.sound());
    const std::vector<std::int16_t> theirs = samples_of(read_file(media(std::string(file) + ".pcm")));
    ASSERT_GT(theirs.size(), 20000u);
    // Within one frame (1470 samples at 15 frames a second), with the start
    // times as FFmpeg takes them.
    int shift = 0;
    const double diff = best_mean_difference(ours, theirs, 20000, 1470, &shift);
    EXPECT_LE(diff, 0.05 * mean_level(theirs)) << "at shift " << shift;
    std::printf("%-9s %zu samples (FFmpeg %zu), mean difference %.2f at shift %d, level %.1f\n", file, ours.size(),
                theirs.size(), diff, shift, mean_level(theirs));
  }
}

// ---------------------------------------------------------------------------
// Message boxes and the console control handler.

// Waits for a top-level window of that caption (of process, 0 for any) and
// closes it with its OK button. Returns the box's text, or nothing when no box
// came within the time or before finished() was true.
bool close_box(const char* caption, DWORD process, std::string* text,
               const std::function<bool()>& finished = [] { return false; }) {
  for (int tries = 0; tries < 300; ++tries) {
    if (tries > 0 && finished()) return false;
    HWND box = nullptr;
    while ((box = FindWindowExA(nullptr, box, nullptr, caption)) != nullptr) {
      DWORD owner = 0;
      GetWindowThreadProcessId(box, &owner);
      if (process != 0 && owner != process) continue;
      // The text of a message box is its static control 0xFFFF.
      char buffer[4096] = {};
      GetDlgItemTextA(box, 0xFFFF, buffer, sizeof buffer);
      *text = buffer;
      PostMessageA(box, WM_COMMAND, IDOK, 0);
      return true;
    }
    Sleep(50);
  }
  return false;
}

bool has_display() { return GetSystemMetrics(SM_CXSCREEN) > 0 && std::getenv("DISPLAY") != nullptr; }

// Runs show_message_box on a thread of its own; closes its box when one
// comes. box_text: the box's text, empty when none came; returns whether
// show_message_box returned.
bool show_box_and_close(const char* caption, const std::string& text, std::string* box_text) {
  std::atomic<bool> returned{false};
  std::thread shower([&] {
    show_message_box(caption, text);
    returned = true;
  });
  box_text->clear();
  // A box that must not come is given time to come all the same, and closed
  // when it does, so that the test ends either way.
  const bool closed = close_box(caption, 0, box_text, [&] { return returned.load(); });
  shower.join();
  return closed || returned;
}

TEST(WindowsServices, MessageBoxShowsCaptionAndTextUntilClosed) {
  if (!has_display()) GTEST_SKIP() << "no X display for Wine: message boxes are checked under Xvfb";
  // A console window of this process alone, as a start from the desktop gives.
  FreeConsole();
  ASSERT_TRUE(AllocConsole());
  std::string text;
  const bool returned = show_box_and_close("quarvel box test", "could not alloc mem\nsecond line\n", &text);
  FreeConsole();
  EXPECT_TRUE(returned);
  EXPECT_EQ(text, "could not alloc mem\r\nsecond line\r\n");
}

// Without a console window of its own (a console shared with a shell, or none,
// as under ctest) the text goes to standard error and nothing waits for a click.
TEST(WindowsServices, NoBoxWithoutAConsoleWindowOfItsOwn) {
  if (!has_display()) GTEST_SKIP() << "no X display for Wine: message boxes are checked under Xvfb";
  FreeConsole();
  std::string text;
  EXPECT_TRUE(show_box_and_close("quarvel no box test", "to standard error\n", &text));
  EXPECT_EQ(text, "") << "a box came";
}

// Runs quarvel.exe with arguments: with a console of its own (a box may come
// and is closed; its text in *box_text), or sharing this process's console,
// as a program started from a batch file does, its standard output and error
// in a file (*console_text). Returns the exit status.
DWORD run_quarvel(const std::string& arguments, bool own_console, std::string* box_text, std::string* console_text) {
  const std::string log = "quarvel_box_test.txt";
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE output = CreateFileA(log.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  if (!own_console) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = output;
    startup.hStdError = output;
  }
  FreeConsole();
  if (!own_console) AllocConsole();
  PROCESS_INFORMATION process{};
  std::string command = std::string("\"") + QUARVEL_EXE + "\" " + arguments;
  const BOOL started = CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE,
                                      own_console ? CREATE_NEW_CONSOLE : 0, nullptr, nullptr, &startup, &process);
  CloseHandle(output);
  if (!started) {
    FreeConsole();
    return 0xFFFFFFFF;
  }
  box_text->clear();
  // Sharing a console, a box would be a fault: it is closed all the same.
  if (!close_box(program_title, process.dwProcessId, box_text,
                 [&] { return WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0; }) &&
      WaitForSingleObject(process.hProcess, 0) != WAIT_OBJECT_0)
    TerminateProcess(process.hProcess, 99);
  WaitForSingleObject(process.hProcess, 30000);
  FreeConsole();
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  std::ifstream in(log, std::ios::binary);
  *console_text = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return status;
}

// Before the test with a console of its own: after such a child, Wine 8
// hands the next child's standard handles over to the shared console.
TEST(WindowsServices, UsageTextWithoutABoxWhenStartedByAProgram) {
  if (!has_display()) GTEST_SKIP() << "no X display for Wine: that no box comes is checked under Xvfb";
  std::string box, console;
  EXPECT_EQ(run_quarvel("-nosuchoption", false, &box, &console), 2u);
  EXPECT_EQ(box, "") << "a usage box came";
  EXPECT_NE(console.find("\r\nUsage:\tquarvel.exe"), std::string::npos) << console;
}

TEST(WindowsServices, UsageBoxThenExitStatusTwo) {
  if (!has_display()) GTEST_SKIP() << "no X display for Wine: the usage box is checked under Xvfb";
  std::string box, console;
  EXPECT_EQ(run_quarvel("-nosuchoption", true, &box, &console), 2u);
  EXPECT_EQ(box.rfind("AVI to Interplay MVE converter, beta version\r\n\r\nUsage:\tquarvel.exe", 0), 0u) << box;
}

TEST(WindowsServices, PreviewDrawsTheFrameAtTheTopLeftOfTheConsoleWindow) {
  if (!has_display()) GTEST_SKIP() << "no X display for Wine: the preview is checked under Xvfb";
  // A bottom-up 8 x 4 picture inside a wider one, as the work picture holds
  // the movie: every pixel a colour of its own.
  const int width = 8, height = 4, stride_pixels = 16;
  std::vector<std::uint8_t> picture(static_cast<std::size_t>(3 * stride_pixels * height));
  auto colour = [](int x, int y) { return RGB(20 * x + 5, 50 * y + 7, 100 + x + y); };
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = picture.data() + 3 * (stride_pixels * (height - 1 - y) + x);
      p[0] = GetBValue(colour(x, y));
      p[1] = GetGValue(colour(x, y));
      p[2] = GetRValue(colour(x, y));
    }
  TConsolePreview preview(1);
  ASSERT_TRUE(preview.active());
  const std::uint8_t* top_row = picture.data() + 3 * stride_pixels * (height - 1);
  preview.show(top_row, width, height, -3 * stride_pixels);
  // Under Wine there is no console window: the frame goes to the screen's top-left.
  HDC dc = GetDC(GetConsoleWindow());
  ASSERT_NE(dc, nullptr);
  // A screen of 16 bits keeps the top 5, 6 and 5 bits of each component.
  const bool deep = GetDeviceCaps(dc, BITSPIXEL) >= 24;
  auto kept = [deep](COLORREF c) {
    return deep ? c : RGB(GetRValue(c) >> 3, GetGValue(c) >> 2, GetBValue(c) >> 3);
  };
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) EXPECT_EQ(kept(GetPixel(dc, x, y)), kept(colour(x, y))) << x << "," << y;
  ReleaseDC(GetConsoleWindow(), dc);
}

TEST(WindowsServices, ConsoleControlEventSetsTheBreakFlag) {
  install_console_break_handler();
  break_requested = 0;
  // A console of its own, so that the event has somewhere to come from.
  AllocConsole();
  if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) GTEST_SKIP() << "no console control events here";
  for (int tries = 0; tries < 200 && !break_requested; ++tries) Sleep(25);
  EXPECT_EQ(break_requested, 1);
}

}  // namespace

// Windows names end their folder parts at a backslash, a slash or a drive's
// colon: a derived output lies in the current folder, a palette beside its movie.
TEST(WindowsPaths, FolderPartsEndAtEverySeparator) {
  EXPECT_EQ(derive_output_name("C:\\movies\\intro.avi"), "intro.mve");
  EXPECT_EQ(derive_output_name("C:intro.avi"), "intro.mve");
  EXPECT_EQ(derive_output_name("movies/intro"), "intro.mve");
  EXPECT_EQ(change_extension("D:\\games.v2\\intro", ".pal"), "D:\\games.v2\\intro.pal");
  EXPECT_EQ(change_extension("D:\\games\\intro.mve", ".act"), "D:\\games\\intro.act");
}
