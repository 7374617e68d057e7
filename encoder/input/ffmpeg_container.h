// FFmpeg's objects as the FFmpeg input holds them, and the opening of a file
// that its video and sound decoding share. Every FFmpeg object lives in a
// unique_ptr with its own release function, so that every early return and a
// second open release what the first acquired.
#pragma once

#include <memory>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

struct TFormatClose {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct TCodecFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct TFrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct TPacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct TScaleFree {
  void operator()(SwsContext* c) const { sws_freeContext(c); }
};
struct TResampleFree {
  void operator()(SwrContext* c) const { swr_free(&c); }
};
using TFormatPtr = std::unique_ptr<AVFormatContext, TFormatClose>;
using TCodecPtr = std::unique_ptr<AVCodecContext, TCodecFree>;
using TFramePtr = std::unique_ptr<AVFrame, TFrameFree>;
using TPacketPtr = std::unique_ptr<AVPacket, TPacketFree>;
using TScalePtr = std::unique_ptr<SwsContext, TScaleFree>;
using TResamplePtr = std::unique_ptr<SwrContext, TResampleFree>;

// Opens the file and reads its streams' descriptions into format: 0, or a
// negative FFmpeg error code.
int open_container(const std::string& path, TFormatPtr& format);
// Leaves the demuxer only the stream of that index to read.
void keep_only_stream(AVFormatContext* format, int index);
bool is_avi(const AVFormatContext* format);
// Seconds the stream lasts, -1 when neither it nor the file says.
double stream_seconds(const AVFormatContext* format, const AVStream* stream);
