// The capture file: AVI frames at their positions, empty positions, the format
// of frame 1, sound positions, WAVE files, OpenDML past the RIFF limit. Every
// file is read back by FFmpeg.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <numeric>

#include "avi_output.h"
#include "capture_test_kit.h"

namespace {

using capture_test::Bytes;
using capture_test::decode_faults;
using capture_test::read_text;
using namespace test_support;

struct AviRig {
  TempDir dir;
  morvix::TCaptureLog log;
  morvix::TCaptureCounters counters;
  morvix::TAviOutput avi{log, counters};
  AviRig() { log.open(dir.file("log.txt")); }
  std::string log_text() const { return read_text(dir.file("log.txt")); }

  void set_sound_format(int rate, int channels, int bits) {
    const std::uint16_t align = static_cast<std::uint16_t>(channels * bits / 8);
    std::uint8_t f[16] = {};
    f[0] = 1;
    f[2] = static_cast<std::uint8_t>(channels);
    std::memcpy(f + 4, &rate, 4);
    const std::uint32_t bytes_per_second = static_cast<std::uint32_t>(rate) * align;
    std::memcpy(f + 8, &bytes_per_second, 4);
    std::memcpy(f + 12, &align, 2);
    f[14] = static_cast<std::uint8_t>(bits);
    std::memcpy(avi.saved_wave_format.data(), f, 16);
    avi.sample_rate = rate;
    avi.block_align = align;
  }
};

morvix::TFrameHeader header_of(int w, int h) {
  morvix::TFrameHeader header;
  header.width = w;
  header.height = h;
  header.image_size = w * h * 2;
  header.file_size = header.image_size + 54;
  return header;
}

// A frame whose every pixel tells frame, row and column apart (5-5-5, bit 15 clear).
Bytes test_frame(int w, int h, int frame) {
  Bytes bytes(static_cast<std::size_t>(w * h * 2));
  for (int i = 0; i < w * h; ++i) {
    const std::uint16_t pixel = static_cast<std::uint16_t>((i * 7 + frame * 131) & 0x7FFF);
    bytes[2 * i] = static_cast<std::uint8_t>(pixel);
    bytes[2 * i + 1] = static_cast<std::uint8_t>(pixel >> 8);
  }
  return bytes;
}

Bytes test_sound(std::size_t bytes, int seed) {
  Bytes sound(bytes);
  for (std::size_t i = 0; i < bytes; ++i) sound[i] = static_cast<std::uint8_t>((i * 37 + seed * 11) >> 1);
  return sound;
}

std::string ffprobe(const std::string& path, const std::string& entries) {
  return run({"ffprobe", "-v", "error", "-show_entries", entries, "-of", "default=nw=1", path}).out;
}

// Writes `frames` frames as the surface capture would: the stream at the first
// call without data, the format at frame 1, then each frame at frame_counter.
void write_frames(AviRig& rig, int w, int h, const std::vector<int>& captured, int frames) {
  const auto header = header_of(w, h);
  ASSERT_EQ(rig.avi.write_video_frame(header, nullptr, header.image_size, false), 0);
  for (int n = 1; n <= frames; ++n) {
    rig.counters.frame_counter = n;
    if (n == 1) rig.avi.write_video_frame(header, nullptr, header.image_size, true);
    if (std::find(captured.begin(), captured.end(), n) == captured.end()) continue;
    const Bytes frame = test_frame(w, h, n);
    ASSERT_EQ(rig.avi.write_video_frame(header, frame.data(), header.image_size, false), 0);
  }
}

TEST(CaptureAvi, FramesAndSoundOpenInFfmpegAndEqualWhatWasWritten) {
  AviRig rig;
  const std::string path = rig.dir.file("clip.avi");
  ASSERT_EQ(rig.avi.open_capture_file(path), 0);
  rig.set_sound_format(22050, 2, 16);
  write_frames(rig, 64, 48, {1, 2, 3, 4, 5}, 5);
  Bytes sound;
  for (int block = 0; block < 3; ++block) {
    const Bytes part = test_sound(8820, block);
    ASSERT_EQ(rig.avi.write_sound_block(part.data(), static_cast<std::int32_t>(part.size())), 0);
    sound.insert(sound.end(), part.begin(), part.end());
  }
  rig.avi.close_capture_file();
  EXPECT_EQ(rig.counters.sound_bytes, 3 * 8820);
  EXPECT_EQ(rig.log_text(), "Frame 1: palette changed\n");

  const std::string video = ffprobe(path, "stream=codec_name,pix_fmt,width,height,r_frame_rate,nb_frames");
  EXPECT_NE(video.find("codec_name=rawvideo"), std::string::npos) << video;
  EXPECT_NE(video.find("pix_fmt=rgb555le"), std::string::npos) << video;
  EXPECT_NE(video.find("width=64\nheight=48"), std::string::npos) << video;
  EXPECT_NE(video.find("r_frame_rate=125000/8341"), std::string::npos) << video;  // 1000000/66728
  EXPECT_NE(video.find("nb_frames=5"), std::string::npos) << video;
  const std::string audio = ffprobe(path, "stream=codec_name,sample_rate,channels");
  EXPECT_NE(audio.find("codec_name=pcm_s16le\nsample_rate=22050\nchannels=2"), std::string::npos) << audio;
  EXPECT_EQ(decode_faults(path), "");

  std::string error;
  const auto frames = decode_frames(path, "rgb555le", &error);
  ASSERT_EQ(frames.size(), 5u) << error;
  for (int n = 1; n <= 5; ++n)
    EXPECT_EQ(frames[n - 1], capture_test::flip_rows(test_frame(64, 48, n), 128)) << "frame " << n;
  EXPECT_EQ(decode_audio_s16(path), sound);
}

// A picture whose size changes mid-way: every frame written has the stream's
// size, a smaller picture placed where the host shows it (centred on its
// 640 x 480 screen, black around it), a larger one cut to the stream's part
// of the screen; one log line says so when it first happens.
TEST(CaptureAvi, FramesOfAnotherSizeArePlacedIntoTheStreamsSize) {
  AviRig rig;
  const std::string path = rig.dir.file("sizes.avi");
  ASSERT_EQ(rig.avi.open_capture_file(path), 0);
  struct TSize {
    int w, h;
  };
  const std::vector<TSize> sizes = {{32, 16}, {16, 8}, {64, 32}, {32, 16}, {8, 24}};
  const TSize stream = sizes[0];
  ASSERT_EQ(rig.avi.write_video_frame(header_of(stream.w, stream.h), nullptr, stream.w * stream.h * 2, false), 0);
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const int n = static_cast<int>(i) + 1;
    rig.counters.frame_counter = n;
    const auto header = header_of(sizes[i].w, sizes[i].h);
    if (n == 1) rig.avi.write_video_frame(header, nullptr, header.image_size, true);
    const Bytes frame = test_frame(sizes[i].w, sizes[i].h, n);
    ASSERT_EQ(rig.avi.write_video_frame(header, frame.data(), header.image_size, false), 0);
  }
  rig.avi.close_capture_file();
  EXPECT_EQ(rig.log_text(), "Frame 1: palette changed\nFrame 2: picture of 16x8 placed into the recording's frames of "
                            "32x16\nNo sound recorded: " + path + " has no audio stream\n");
  EXPECT_EQ(decode_faults(path), "");
  std::string error;
  const auto frames = decode_frames(path, "rgb555le", &error);
  ASSERT_EQ(frames.size(), sizes.size()) << error;
  // Top-left corners on the host's screen.
  auto left = [](const TSize& s) { return (640 - s.w) / 2; };
  auto top = [](const TSize& s) { return 240 - s.h / 2; };
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const TSize& size = sizes[i];
    const Bytes picture = capture_test::flip_rows(test_frame(size.w, size.h, static_cast<int>(i) + 1), size.w * 2);
    Bytes expected(static_cast<std::size_t>(stream.w * stream.h * 2), 0);
    for (int y = 0; y < stream.h; ++y)
      for (int x = 0; x < stream.w; ++x) {
        const int px = x + left(stream) - left(size), py = y + top(stream) - top(size);
        if (px < 0 || py < 0 || px >= size.w || py >= size.h) continue;
        for (int b = 0; b < 2; ++b) expected[(y * stream.w + x) * 2 + b] = picture[(py * size.w + px) * 2 + b];
      }
    EXPECT_EQ(frames[i], expected) << "frame " << i + 1;
  }
}

TEST(CaptureAvi, FramesCountedButNotCapturedLeaveTheirPositionsEmpty) {
  AviRig rig;
  const std::string path = rig.dir.file("gaps.avi");
  ASSERT_EQ(rig.avi.open_capture_file(path), 0);
  write_frames(rig, 32, 16, {1, 2, 4, 7}, 7);
  rig.avi.close_capture_file();
  // Seven positions, 3, 5 and 6 empty (FFmpeg drops empty packets): every
  // captured frame keeps its time.
  const std::string probe = ffprobe(path, "stream=nb_frames");
  EXPECT_NE(probe.find("nb_frames=7"), std::string::npos) << probe;
  EXPECT_EQ(decode_faults(path), "");
  const std::string packets =
      run({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries", "packet=pts,size", "-of", "csv=p=0", path})
          .out;
  EXPECT_EQ(packets, "0,1024\n1,1024\n3,1024\n6,1024\n") << packets;
}

TEST(CaptureAvi, SoundPositionsFollowTheBytesHandedOver) {
  AviRig rig;
  const std::string path = rig.dir.file("sound.avi");
  ASSERT_EQ(rig.avi.open_capture_file(path), 0);
  rig.set_sound_format(22050, 2, 16);
  // A block that is not a multiple of the block alignment keeps all its bytes.
  const Bytes a = test_sound(8820, 1), b = test_sound(8822, 2), c = test_sound(400, 3);
  for (const Bytes* part : {&a, &b, &c})
    ASSERT_EQ(rig.avi.write_sound_block(part->data(), static_cast<std::int32_t>(part->size())), 0);
  EXPECT_EQ(rig.counters.sound_bytes, 8820 + 8822 + 400);
  rig.avi.close_capture_file();
  const std::string probe = ffprobe(path, "stream=codec_name,time_base");
  EXPECT_NE(probe.find("pcm_s16le"), std::string::npos) << probe;
  // FFmpeg cuts the chunks into packets of 4096 bytes; a chunk starts at its sample position.
  const std::string packets =
      run({"ffprobe", "-v", "error", "-show_entries", "packet=pts,size", "-of", "csv=p=0", path}).out;
  EXPECT_EQ(packets, "0,4096\n1024,4096\n2048,628\n2205,4096\n3229,4096\n4253,630\n4410,400\n") << packets;
}

// Sound handed over before any format cannot be played: it is not recorded,
// said once, and the stream begins with the first block after a format came.
TEST(CaptureAvi, SoundBeforeAnyFormatIsLoggedOnceAndLeftOut) {
  AviRig rig;
  const std::string path = rig.dir.file("noformat.avi");
  ASSERT_EQ(rig.avi.open_capture_file(path), 0);
  write_frames(rig, 16, 8, {1}, 1);
  const Bytes early = test_sound(100, 0);
  EXPECT_EQ(rig.avi.write_sound_block(early.data(), 100), morvix::AVIERR_BADFORMAT);
  EXPECT_EQ(rig.avi.write_sound_block(early.data(), 100), morvix::AVIERR_BADFORMAT);
  EXPECT_EQ(rig.counters.sound_bytes, 0);
  rig.set_sound_format(22050, 2, 16);
  const Bytes later = test_sound(400, 1);
  EXPECT_EQ(rig.avi.write_sound_block(later.data(), 400), 0);
  rig.avi.close_capture_file();
  EXPECT_EQ(rig.log_text(), "Frame 1: palette changed\nCannot set frame format. Error=80044066\n");
  EXPECT_EQ(decode_faults(path), "");
  EXPECT_EQ(decode_audio_s16(path), later);
}

// Without any sound the AVI file has no audio stream and a WAVE file is not
// left at all; both are said in the log. A device is never removed.
TEST(CaptureAvi, RecordingWithoutSoundLeavesNoSoundFile) {
  AviRig rig;
  const std::string avi = rig.dir.file("silent.avi");
  ASSERT_EQ(rig.avi.open_capture_file(avi), 0);
  write_frames(rig, 16, 8, {1, 2}, 2);
  EXPECT_EQ(rig.avi.write_sound_block(nullptr, 0), morvix::AVIERR_BADFORMAT);  // a format never came
  rig.avi.close_capture_file();
  EXPECT_EQ(decode_faults(avi), "");
  EXPECT_EQ(decode_frames(avi, "rgb555le").size(), 2u);
  EXPECT_EQ(run({"ffprobe", "-v", "error", "-select_streams", "a", "-show_entries", "stream=index", "-of", "csv", avi})
                .out,
            "");

  morvix::TAviOutput bitmaps{rig.log, rig.counters};
  const std::string wav = rig.dir.file("silent.wav");
  ASSERT_EQ(bitmaps.open_capture_file(wav), 0);
  EXPECT_NE(capture_test::recording_in_progress(wav), "");
  bitmaps.close_capture_file();
  EXPECT_FALSE(file_exists(wav));
  EXPECT_EQ(capture_test::recordings_in_progress(wav).size(), 0u);

  // A WAVE name that leads to the null device.
  const std::string device_name = rig.dir.file("device.wav");
  std::filesystem::create_symlink("/dev/null", device_name);
  morvix::TAviOutput device{rig.log, rig.counters};
  ASSERT_EQ(device.open_capture_file(device_name), 0);
  device.close_capture_file();
  EXPECT_TRUE(std::filesystem::is_symlink(device_name));
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
  EXPECT_EQ(rig.log_text(), "Frame 1: palette changed\nCannot set frame format. Error=80044066\nNo sound recorded: " + avi +
                                " has no audio stream\nNo sound recorded: " + wav + " removed\nNo sound recorded: " +
                                device_name + " removed\n");
}

TEST(CaptureAvi, AfterTheFileIsClosedWritesDoNothingAndSucceed) {
  AviRig rig;
  const std::string path = rig.dir.file("closed.avi");
  ASSERT_EQ(rig.avi.open_capture_file(path), 0);
  write_frames(rig, 16, 8, {1}, 1);
  rig.avi.close_capture_file();
  const Bytes before = read_file(path);
  const Bytes frame = test_frame(16, 8, 2);
  rig.counters.frame_counter = 2;
  EXPECT_EQ(rig.avi.write_video_frame(header_of(16, 8), frame.data(), 256, false), 0);
  EXPECT_EQ(rig.avi.write_sound_block(frame.data(), 256), 0);
  EXPECT_EQ(read_file(path), before);
  EXPECT_EQ(rig.counters.sound_bytes, 0);
}

TEST(CaptureAvi, UncreatableFileGivesTheErrorTextWithTheWholeName) {
  AviRig rig;
  const std::string name = rig.dir.file("no/such/folder/" + std::string(300, 'x') + ".avi");
  EXPECT_NE(rig.avi.open_capture_file(name), 0);
  EXPECT_EQ(rig.avi.error_message(), "Cannot create output file:\n" + name);
  EXPECT_FALSE(rig.avi.file_open());
}

TEST(CaptureAvi, WaveFileByExtensionHoldsTheSoundAndRefusesVideo) {
  AviRig rig;
  const std::string path = rig.dir.file("clip.wav");
  ASSERT_EQ(rig.avi.open_capture_file(path), 0);
  rig.set_sound_format(11025, 1, 8);
  const auto header = header_of(16, 8);
  EXPECT_EQ(rig.avi.write_video_frame(header, nullptr, 256, false), morvix::AVIERR_UNSUPPORTED);
  EXPECT_EQ(rig.avi.error_message(), "Cannot add video stream into AVI file. Error=80044065");
  const Bytes a = test_sound(1001, 1), b = test_sound(500, 2);  // odd length: padded in the file
  ASSERT_EQ(rig.avi.write_sound_block(a.data(), 1001), 0);
  ASSERT_EQ(rig.avi.write_sound_block(b.data(), 500), 0);
  rig.avi.close_capture_file();
  const std::string probe = ffprobe(path, "stream=codec_name,sample_rate,channels");
  EXPECT_EQ(probe, "codec_name=pcm_u8\nsample_rate=11025\nchannels=1\n");
  EXPECT_EQ(decode_faults(path), "");
  // Compare as 16-bit: ffmpeg widens u8 to s16 as (x - 128) << 8.
  const Bytes decoded = decode_audio_s16(path);
  ASSERT_EQ(decoded.size(), 2u * 1501);
  Bytes all = a;
  all.insert(all.end(), b.begin(), b.end());
  for (std::size_t i = 0; i < all.size(); ++i)
    ASSERT_EQ(decoded[2 * i + 1], static_cast<std::uint8_t>(all[i] - 128)) << i;
}

// Past the RIFF limit the file goes on in AVIX RIFFs with OpenDML indexes; the
// limit is lowered to 1 MiB here so that the test stays small.
TEST(CaptureAvi, OpenDmlPastTheRiffLimitKeepsEveryFrameAndSample) {
  AviRig rig;
  const std::string path = rig.dir.file("long.avi");
  rig.avi.set_riff_limit(1 << 20);
  ASSERT_EQ(rig.avi.open_capture_file(path), 0);
  rig.set_sound_format(22050, 1, 16);
  const auto header = header_of(160, 120);
  ASSERT_EQ(rig.avi.write_video_frame(header, nullptr, header.image_size, false), 0);
  Bytes sound;
  const int frames = 60;  // 60 x 38400 bytes: about 2.2 MiB, three RIFFs
  for (int n = 1; n <= frames; ++n) {
    rig.counters.frame_counter = n;
    if (n == 1) rig.avi.write_video_frame(header, nullptr, header.image_size, true);
    if (n == 30) continue;  // an empty position in the second RIFF
    const Bytes frame = test_frame(160, 120, n);
    ASSERT_EQ(rig.avi.write_video_frame(header, frame.data(), header.image_size, false), 0);
    const Bytes part = test_sound(2940, n);
    ASSERT_EQ(rig.avi.write_sound_block(part.data(), 2940), 0);
    sound.insert(sound.end(), part.begin(), part.end());
  }
  rig.avi.close_capture_file();
  const std::string text = read_text(path);
  EXPECT_NE(text.find("AVIX"), std::string::npos);
  EXPECT_NE(text.find("odml"), std::string::npos);
  EXPECT_NE(text.find("ix00"), std::string::npos);
  const std::string probe = ffprobe(path, "stream=nb_frames");
  EXPECT_NE(probe.find("nb_frames=60"), std::string::npos) << probe;
  EXPECT_EQ(decode_faults(path), "");
  const auto decoded = decode_frames(path, "rgb555le");
  ASSERT_EQ(decoded.size(), 59u);  // the empty position gives no picture
  for (int n = 1, i = 0; n <= frames; ++n) {
    if (n == 30) continue;
    ASSERT_EQ(decoded[i++], capture_test::flip_rows(test_frame(160, 120, n), 320)) << "frame " << n;
  }
  EXPECT_EQ(decode_audio_s16(path), sound);
}

}  // namespace
