// Frames per second of get_avi_frame (decode + conversion into the padded,
// bottom-up work picture), and of the coders' picture made from it or decoded
// straight, next to the ffmpeg program decoding the same file to 24-bit
// pictures. Both use real time: both decode with threads.
//
// The movies are made at start-up with ffmpeg (640 x 480, 300 frames) in a
// temporary folder; the real clips of the shared media folder join when present.
// A bare in-process decode loop is measured too, to show what our own layer
// costs. bench/media_run.sh prints the ratios.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "input/picture_rows.h"
#include "input/video_source.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace {

// The static local runs its initialiser on the first call alone, so later calls give back the same
// folder. mkdtemp writes the unique ending over the X characters in place, which is why the name
// is a writable array and not a string literal.
std::string temp_folder() {
  static const std::string folder = [] {
    char name[] = "/tmp/quarvel_media_bench_XXXXXX";
    const char* made = mkdtemp(name);
    return std::string(made ? made : "/tmp");
  }();
  return folder;
}

// The test source gives 30 frames a second for 10 seconds, hence 300 frames. False comes back when
// the shell cannot start ffmpeg or when ffmpeg fails, for example because its build lacks the
// encoder; main then leaves that movie out instead of stopping.
bool make(const std::string& path, const std::string& codec_args) {
  const std::string command = "ffmpeg -nostdin -y -v error -f lavfi -i testsrc2=size=640x480:rate=30:duration=10 " +
                              codec_args + " " + path;
  return std::system(command.c_str()) == 0;
}

// Every frame of the movie through source as per_frame takes it.
template <class TPerFrame>
void read_every_frame(benchmark::State& state, const std::string& path, TPerFrame per_frame) {
  std::int64_t frames = 0;
  for (auto _ : state) {
    TRunSettings settings;
    settings.no_sound = true;
    std::ostringstream console;
    TVideoSource source(settings, console);
    try {
      source.open_avi_input(path, path);
      const TMovieInfo& info = source.info();
      std::vector<std::uint8_t> rgb(static_cast<std::size_t>(info.padded_width) * info.padded_height * 3);
      for (int f = info.first_frame; f < info.first_frame + info.frame_count; ++f) {
        per_frame(source, f, rgb.data());
        ++frames;
      }
    } catch (const TRunError& failure) {
      state.SkipWithError(failure.what());
      return;
    }
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

void BM_get_avi_frame(benchmark::State& state, const std::string& path) {
  read_every_frame(state, path, [](TVideoSource& source, int f, std::uint8_t*) {
    benchmark::DoNotOptimize(source.get_avi_frame(f)[0]);
  });
}

// The coders' picture of every frame (top-down red-green-blue) as pass 2 gets
// it: through the bottom-up work picture, as "-play" still does, and decoded
// straight into it, as every other pass 2 does.
void BM_coder_frame_through_work_picture(benchmark::State& state, const std::string& path) {
  read_every_frame(state, path, [](TVideoSource& source, int f, std::uint8_t* rgb) {
    const TMovieInfo& info = source.info();
    frame_to_rgb_flipped(source.get_avi_frame(f), rgb, info.padded_width, info.padded_height);
    benchmark::DoNotOptimize(rgb[0]);
  });
}

void BM_coder_frame_straight(benchmark::State& state, const std::string& path) {
  read_every_frame(state, path, [](TVideoSource& source, int f, std::uint8_t* rgb) {
    source.decode_coder_frame(f, rgb);
    benchmark::DoNotOptimize(rgb[0]);
  });
}

// ffmpeg's start-up and first picture alone, so that the script can take its
// start-up out of the comparison.
void BM_ffmpeg_first_frame(benchmark::State& state, const std::string& path) {
  // Same stream and pixel format as the full run below, so that the two differ in the number of
  // pictures alone.
  const std::string command =
      "ffmpeg -nostdin -v error -i " + path + " -map 0:v:0 -frames:v 1 -f rawvideo -pix_fmt bgr24 -y /dev/null";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
}

// The ffmpeg process does not hand its frame count back, so the count is taken from TVideoSource;
// both benchmarks thus rate the same number of frames. If the movie cannot be opened here, per_run
// stays 0 and the fps counter shows 0.
void BM_ffmpeg_bgr24(benchmark::State& state, const std::string& path) {
  // Frames in the file, counted once (not timed).
  std::int64_t per_run = 0;
  {
    TRunSettings settings;
    settings.no_sound = true;
    std::ostringstream console;
    TVideoSource source(settings, console);
    try {
      source.open_avi_input(path, path);
      per_run = source.info().frame_count;
    } catch (const TRunError&) {
    }
  }
  const std::string command =
      "ffmpeg -nostdin -v error -i " + path + " -map 0:v:0 -f rawvideo -pix_fmt bgr24 -y /dev/null";
  std::int64_t frames = 0;
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
    frames += per_run;
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  // A plain value without the rate flag: the frames of one run, for turning times into rates
  // outside.
  state.counters["frames"] = static_cast<double>(per_run);
}

// The bare minimum in-process: demux, decode with threads, convert every
// frame to a top-down bgr24 buffer. No frame numbering, no work picture.
void BM_plain_decode_loop(benchmark::State& state, const std::string& path) {
  // The log level belongs to the whole process, so it also holds for benchmarks that run after
  // this one.
  av_log_set_level(AV_LOG_QUIET);
  std::int64_t frames = 0;
  for (auto _ : state) {
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0 ||
        avformat_find_stream_info(format, nullptr) < 0) {
      state.SkipWithError("cannot open");
      return;
    }
    const int stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVCodecParameters* par = format->streams[stream]->codecpar;
    AVCodecContext* codec = avcodec_alloc_context3(avcodec_find_decoder(par->codec_id));
    avcodec_parameters_to_context(codec, par);
    // Zero lets libavcodec choose the number of threads. It has to be set before avcodec_open2,
    // which starts them.
    codec->thread_count = 0;
    avcodec_open2(codec, codec->codec, nullptr);
    // Rows are packed without padding, as the stride of width * 3 below says: 640 x 480 takes
    // 921600 bytes, plus 64 spare ones after the last row.
    std::vector<std::uint8_t> picture(static_cast<std::size_t>(par->width) * par->height * 3 + 64);
    SwsContext* scale = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // Takes out every picture that is ready. One packet may give none or several, since frame
    // threads and reordering hold pictures back; the loop ends both when the decoder wants more
    // input and when it is finished.
    auto drain = [&] {
      while (avcodec_receive_frame(codec, frame) == 0) {
        // The context is reused while size and format stay the same and rebuilt when they change.
        // The source side is read from the frame, because the decoder settles its real pixel
        // format only while decoding.
        scale = sws_getCachedContext(scale, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                     par->width, par->height, AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr, nullptr);
        std::uint8_t* planes[4] = {picture.data(), nullptr, nullptr, nullptr};
        int strides[4] = {par->width * 3, 0, 0, 0};
        sws_scale(scale, frame->data, frame->linesize, 0, frame->height, planes, strides);
        benchmark::DoNotOptimize(picture[0]);
        ++frames;
      }
    };
    while (av_read_frame(format, packet) >= 0) {
      // The decoder takes its own reference to the data, so the packet can be released straight
      // after. Draining after each packet keeps the decoder from refusing the next one because its
      // output is full.
      if (packet->stream_index == stream) avcodec_send_packet(codec, packet);
      av_packet_unref(packet);
      drain();
    }
    // A null packet marks the end of the stream and makes the decoder release the pictures it
    // still holds. Without it the last ones would be missing from the count.
    avcodec_send_packet(codec, nullptr);
    drain();
    av_frame_free(&frame);
    av_packet_free(&packet);
    sws_freeContext(scale);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

void register_movie(const std::string& name, const std::string& path) {
  benchmark::RegisterBenchmark(("get_avi_frame/" + name).c_str(), BM_get_avi_frame, path)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(("coder_frame_through_work_picture/" + name).c_str(),
                               BM_coder_frame_through_work_picture, path)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(("coder_frame_straight/" + name).c_str(), BM_coder_frame_straight, path)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(("ffmpeg_bgr24/" + name).c_str(), BM_ffmpeg_bgr24, path)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(("ffmpeg_first_frame/" + name).c_str(), BM_ffmpeg_first_frame, path)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(("plain_decode_loop/" + name).c_str(), BM_plain_decode_loop, path)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
}

}  // namespace

// The benchmarks are registered at run time, since which movies exist is known only after trying
// to make them. Registration has to come before RunSpecifiedBenchmarks. The movies are made even
// when a filter on the command line later picks none of them.
int main(int argc, char** argv) {
  const std::string folder = temp_folder();
  struct TMovie {
    const char* name;
    const char* file;
    const char* args;
  };
  const TMovie movies[] = {
      {"raw_avi", "raw.avi", "-c:v rawvideo -pix_fmt bgr24"},
      {"mjpeg_avi", "mjpeg.avi", "-c:v mjpeg -q:v 3"},
      {"mpeg4_avi", "mpeg4.avi", "-c:v mpeg4 -q:v 3"},
      {"h264_mp4", "h264.mp4", "-c:v libx264 -preset fast -pix_fmt yuv420p"},
      {"vp9_webm", "vp9.webm", "-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -b:v 1M"},
  };
  for (const TMovie& m : movies) {
    const std::string path = folder + "/" + m.file;
    if (make(path, m.args)) register_movie(m.name, path);
  }
  const std::string shared = SHARED_MEDIA_DIR;
  for (const char* clip : {"carphone_pristine.mp4", "realshort.mp4"})
    if (std::filesystem::exists(shared + "/" + clip)) register_movie(clip, shared + "/" + clip);

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(folder);
  return 0;
}
