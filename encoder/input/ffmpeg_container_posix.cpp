// Opening a file with FFmpeg, and FFmpeg's failure codes in words.
#include "input/ffmpeg_container.h"

#include <cstdio>
#include <cstring>

#include <malloc.h>

#include "input/media_input.h"

namespace {


// Packets of uncompressed movies are a megabyte and more each. With glibc's
// sliding thresholds every such packet was mapped fresh and the heap trimmed
// behind it, so each frame paid for page faults on a megabyte of new memory
// (three times the decoding itself). Fixed thresholds keep those buffers in
// the heap for reuse; a converter holding a few pictures loses nothing by it.
void keep_picture_buffers_in_heap() {
  static const bool done = [] {
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    return true;
  }();
  (void)done;
}

// FFmpeg prints nothing of its own: only quarvel's lines reach the console.
void quiet_ffmpeg_log() { av_log_set_level(AV_LOG_QUIET); }

}  // namespace

int open_container(const std::string& path, TFormatPtr& format) {
  quiet_ffmpeg_log();
  keep_picture_buffers_in_heap();
  AVFormatContext* raw = nullptr;
  int r = avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
  if (r < 0) return r;
  format.reset(raw);
  r = avformat_find_stream_info(raw, nullptr);
  return r < 0 ? r : 0;
}

bool is_avi(const AVFormatContext* format) {
  return format->iformat != nullptr && std::strcmp(format->iformat->name, "avi") == 0;
}

void keep_only_stream(AVFormatContext* format, int index) {
  for (unsigned i = 0; i < format->nb_streams; ++i)
    if (static_cast<int>(i) != index) format->streams[i]->discard = AVDISCARD_ALL;
}

double stream_seconds(const AVFormatContext* format, const AVStream* stream) {
  if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
    return static_cast<double>(stream->duration) * av_q2d(stream->time_base);
  // Matroska keeps a stream's length in its DURATION tag ("HH:MM:SS.nnnnnnnnn").
  if (const AVDictionaryEntry* tag = av_dict_get(stream->metadata, "DURATION", nullptr, 0)) {
    int hours = 0, minutes = 0;
    double seconds = 0.0;
    if (std::sscanf(tag->value, "%d:%d:%lf", &hours, &minutes, &seconds) == 3)
      return hours * 3600.0 + minutes * 60.0 + seconds;
  }
  if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
    return static_cast<double>(format->duration) / AV_TIME_BASE;
  return -1.0;
}

const int broken_stream_code = AVERROR_INVALIDDATA;

std::string media_error_text(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  if (av_strerror(code, text, sizeof text) < 0) return "";
  return text;
}
