// FFmpeg behind quarvel's media input. Every FFmpeg object lives in a
// unique_ptr with its own release function, so that every early return and a
// second open release what the first acquired.
#include "input/media_input.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>

#include <malloc.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace {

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

// The matrices swscale has coefficients for; the others (RGB, YCgCo,
// reserved values) it would silently replace by another.
bool has_swscale_matrix(AVColorSpace colourspace) {
  switch (colourspace) {
    case AVCOL_SPC_BT709:
    case AVCOL_SPC_FCC:
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
    case AVCOL_SPC_SMPTE240M:
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
      return true;
    default:
      return false;
  }
}

// swscale converts every YCbCr picture with the BT.601 matrix, at the range
// its pixel format implies (full for the "J" formats, else limited), unless
// told otherwise: footage made for BT.709 would come out with shifted colours
// (a red bar of 197,37,38 as 186,20,44). A matrix or range the picture names
// is set, as ffmpeg's own scale filter does; what it does not name stays as
// swscale chose, and a context already converting as named is not touched,
// so its tables stay the ones it built. RGB and grey pictures have no matrix
// and keep their conversion.
void prepare_colour_conversion(SwsContext* scale, AVPixelFormat source, AVColorSpace colourspace,
                               AVColorRange range) {
  const AVPixFmtDescriptor* layout = av_pix_fmt_desc_get(source);
  if (layout == nullptr || layout->nb_components < 3 || (layout->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)))
    return;
  int* matrix = nullptr;
  int* output_matrix = nullptr;
  int full_range = 0, output_full_range = 0, brightness = 0, contrast = 0, saturation = 0;
  if (sws_getColorspaceDetails(scale, &matrix, &full_range, &output_matrix, &output_full_range, &brightness, &contrast,
                               &saturation) < 0)
    return;
  const int* wanted_matrix = has_swscale_matrix(colourspace) ? sws_getCoefficients(colourspace) : matrix;
  int wanted_full_range = full_range;
  if (range == AVCOL_RANGE_JPEG) wanted_full_range = 1;
  if (range == AVCOL_RANGE_MPEG) wanted_full_range = 0;
  if (std::equal(wanted_matrix, wanted_matrix + 4, matrix) && wanted_full_range == full_range) return;
  sws_setColorspaceDetails(scale, wanted_matrix, wanted_full_range, output_matrix, output_full_range, brightness,
                           contrast, saturation);
}

std::uint32_t le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

bool same_code(const unsigned char* p, const char* code) { return std::memcmp(p, code, 4) == 0; }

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

// The container's four-character code of a codec: the AVI table first, then
// the QuickTime one (which names raw video "raw ").
std::uint32_t known_codec_tag(AVCodecID id) {
  const AVCodecTag* const riff[] = {avformat_get_riff_video_tags(), nullptr};
  std::uint32_t tag = av_codec_get_tag(riff, id);
  if (tag == 0) {
    const AVCodecTag* const mov[] = {avformat_get_mov_video_tags(), nullptr};
    tag = av_codec_get_tag(mov, id);
  }
  return tag;
}

bool is_printable_code(std::uint32_t code) {
  for (int i = 0; i < 4; ++i) {
    const unsigned c = (code >> (8 * i)) & 0xFF;
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

void put_code(char out[4], std::uint32_t code) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((code >> (8 * i)) & 0xFF);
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

}  // namespace

const int broken_stream_code = AVERROR_INVALIDDATA;

std::string media_error_text(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  if (av_strerror(code, text, sizeof text) < 0) return "";
  return text;
}

std::optional<TAviStreamHeader> read_avi_stream_header(const std::string& path, const char kind[4],
                                                       int number) {
  std::ifstream file(path, std::ios::binary);
  unsigned char head[12];
  if (!file.read(reinterpret_cast<char*>(head), 12)) return std::nullopt;
  if (!same_code(head, "RIFF") || !same_code(head + 8, "AVI ")) return std::nullopt;
  // The header list comes first in every AVI; read chunks until it is found.
  std::vector<unsigned char> list;
  for (int guard = 0; guard < 64 && list.empty(); ++guard) {
    unsigned char chunk[12];
    if (!file.read(reinterpret_cast<char*>(chunk), 8)) return std::nullopt;
    std::uint32_t size = le32(chunk + 4);
    if (same_code(chunk, "LIST")) {
      if (!file.read(reinterpret_cast<char*>(chunk + 8), 4)) return std::nullopt;
      if (same_code(chunk + 8, "hdrl")) {
        if (size < 4 || size > (64u << 20)) return std::nullopt;
        list.resize(size - 4);
        if (!file.read(reinterpret_cast<char*>(list.data()), static_cast<std::streamsize>(list.size())))
          return std::nullopt;
        break;
      }
      if (size < 4) return std::nullopt;
      file.seekg(static_cast<std::streamoff>(size - 4 + (size & 1)), std::ios::cur);
    } else {
      file.seekg(static_cast<std::streamoff>(size + (size & 1)), std::ios::cur);
    }
  }
  // Walk the stream lists ("strl") of the header list; each begins with "strh".
  int seen = 0;
  std::size_t pos = 0;
  while (pos + 8 <= list.size()) {
    std::uint32_t size = le32(&list[pos + 4]);
    std::size_t body = pos + 8;
    if (size > list.size() - body) break;
    if (same_code(&list[pos], "LIST") && size >= 4 + 8 + 56 && same_code(&list[body], "strl") &&
        same_code(&list[body + 4], "strh")) {
      const unsigned char* strh = &list[body + 12];
      std::uint32_t strh_size = le32(&list[body + 8]);
      if (strh_size >= 48 && strh_size <= size - 12 && same_code(strh, kind)) {
        if (seen == number) {
          TAviStreamHeader h;
          h.handler = le32(strh + 4);
          h.initial_frames = le32(strh + 16);
          h.scale = le32(strh + 20);
          h.rate = le32(strh + 24);
          h.start = le32(strh + 28);
          h.length = le32(strh + 32);
          h.suggested_buffer_size = le32(strh + 36);
          if (strh_size >= 56) {
            h.frame_right = static_cast<std::int16_t>(strh[52] | strh[53] << 8);
            h.frame_bottom = static_cast<std::int16_t>(strh[54] | strh[55] << 8);
          }
          return h;
        }
        ++seen;
      }
    }
    pos = body + size + (size & 1);
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Video

class TVideoDecoderState {
 public:
  std::string path;
  TFormatPtr format;
  TCodecPtr codec;
  TScalePtr scale;
  std::vector<std::uint8_t> scratch;  // one converted picture, top row first
  int picture_width = 0;               // the size frames are converted to
  int picture_height = 0;
  TPacketPtr packet{av_packet_alloc()};
  TFramePtr current{av_frame_alloc()};  // latest decoded frame at or before the request
  TFramePtr pending{av_frame_alloc()};  // decoded frame after the request, kept for later
  int stream_index = -1;
  TVideoStreamInfo info;
  AVRational frame_clock{1, 25};  // seconds per frame number
  std::int64_t base_pts = 0;       // pts of frame number info.start
  std::int64_t current_index = -1;
  std::int64_t pending_index = -1;
  std::int64_t last_index = -1;  // index given to the last decoded frame
  bool input_ended = false;      // no more packets
  bool broken = false;           // the demuxer or the decoder reported a fault
  bool from_start = true;        // decoding began at the start of the file
  std::int64_t decoded = 0;
  std::int64_t seeks = 0;

  int open(const std::string& name);
  bool open_decoder(std::int32_t width, std::int32_t height, std::int32_t threads);
  bool decode_frame(std::int64_t n, std::uint8_t* first_row, std::ptrdiff_t stride);

 private:
  std::int64_t index_of(const AVFrame* frame);
  int next_frame(AVFrame* into);  // 0 frame, AVERROR_EOF at the end, other < 0 fault
  int count_frames_then_restart();
  void forget_frames();
  bool reopen_at_start();
  bool seek_near(std::int64_t n);
  bool convert(const AVFrame* frame, std::uint8_t* first_row, std::ptrdiff_t stride);
  void follow_colour_tags(const AVFrame* frame);
  // The colour matrix and range scale was last prepared for, as the frame
  // and its stream name them (unspecified where neither does).
  AVColorSpace scale_colourspace = AVCOL_SPC_UNSPECIFIED;
  AVColorRange scale_range = AVCOL_RANGE_UNSPECIFIED;
};

int TVideoDecoderState::open(const std::string& name) {
  path = name;
  int r = open_container(name, format);
  if (r < 0) return r;
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVStream* s = format->streams[i];
    if (s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(s->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
      stream_index = static_cast<int>(i);
      break;
    }
  }
  if (stream_index < 0) return AVERROR_STREAM_NOT_FOUND;
  AVStream* stream = format->streams[stream_index];
  const AVCodecParameters* par = stream->codecpar;
  // Sizes a container may claim but no picture can have are a broken stream.
  if (par->width <= 0 || par->height <= 0 || av_image_check_size(par->width, par->height, 0, nullptr) < 0)
    return AVERROR_INVALIDDATA;
  for (unsigned i = 0; i < format->nb_streams; ++i)
    if (static_cast<int>(i) != stream_index) format->streams[i]->discard = AVDISCARD_ALL;

  info.width = par->width;
  info.height = par->height;
  info.bit_count = par->bits_per_coded_sample > 0 ? par->bits_per_coded_sample : 24;
  // The container's pixel shape first, then the codec's, as ffmpeg takes it.
  AVRational sar = av_guess_sample_aspect_ratio(format.get(), stream, nullptr);
  if (sar.num > 0 && sar.den > 0 && av_reduce(&sar.num, &sar.den, sar.num, sar.den, 1 << 16)) {
    info.sample_aspect_num = sar.num;
    info.sample_aspect_den = sar.den;
  }
  info.is_avi = is_avi(format.get());
  std::uint32_t handler = 0;
  std::optional<TAviStreamHeader> strh;
  if (info.is_avi) strh = read_avi_stream_header(name, "vids", 0);
  if (strh) {
    // An AVI counts frames as its stream header does.
    info.start = strh->start;
    info.length = strh->length;
    info.rate = strh->rate;
    info.scale = strh->scale;
    handler = strh->handler;
  } else {
    AVRational rate = stream->avg_frame_rate;
    if (rate.num <= 0 || rate.den <= 0) rate = stream->r_frame_rate;
    if (rate.num > 0 && rate.den > 0) {
      info.rate = rate.num;
      info.scale = rate.den;
    }
    info.start = 0;
    base_pts = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
  }
  // A code that is not four printable characters (MPEG-TS keeps its stream
  // type there) is no four-character code: the codec's own tag stands in.
  if (!is_printable_code(handler)) handler = par->codec_tag;
  if (!is_printable_code(handler)) handler = known_codec_tag(par->codec_id);
  if (is_printable_code(handler)) {
    put_code(info.handler, handler);
  } else {
    const std::string name = std::string(avcodec_get_name(par->codec_id)) + "    ";
    std::memcpy(info.handler, name.data(), 4);
  }

  // Frame numbers are counted at the nominal rate; 25 when the stream gives none.
  if (info.rate > 0 && info.scale > 0)
    frame_clock = AVRational{static_cast<int>(std::min<std::int64_t>(info.scale, INT32_MAX)),
                             static_cast<int>(std::min<std::int64_t>(info.rate, INT32_MAX))};
  else
    frame_clock = AVRational{1, 25};
  // An AVI's timestamps count samples from the stream's start: frame n has pts n.
  if (strh) base_pts = av_rescale_q(info.start, frame_clock, stream->time_base);
  info.start_seconds = static_cast<double>(base_pts) * av_q2d(stream->time_base);
  // A program that never finished its header leaves the count at 0; the
  // frames are all there in the file.
  if (strh && info.length == 0) return count_frames_then_restart();
  if (!strh) {
    double seconds = stream_seconds(format.get(), stream);
    if (seconds > 0)
      info.length = std::llround(seconds / av_q2d(frame_clock));
    else if (stream->nb_frames > 0)
      info.length = stream->nb_frames;
    else
      return count_frames_then_restart();
  }
  return 0;
}

int TVideoDecoderState::count_frames_then_restart() {
  // A bare stream (H.264 or MJPEG without a container) states no length: its
  // pictures are counted by reading it once, then it is opened again.
  std::int64_t count = 0;
  while (av_read_frame(format.get(), packet.get()) >= 0) {
    if (packet->stream_index == stream_index) ++count;
    av_packet_unref(packet.get());
  }
  info.length = count;
  TFormatPtr fresh;
  int r = open_container(path, fresh);
  if (r < 0) return r;
  if (fresh->nb_streams <= static_cast<unsigned>(stream_index)) return AVERROR_STREAM_NOT_FOUND;
  for (unsigned i = 0; i < fresh->nb_streams; ++i)
    if (static_cast<int>(i) != stream_index) fresh->streams[i]->discard = AVDISCARD_ALL;
  format = std::move(fresh);
  return 0;
}

bool TVideoDecoderState::open_decoder(std::int32_t width, std::int32_t height, std::int32_t threads) {
  if (width <= 0 || height <= 0) return false;
  picture_width = width;
  picture_height = height;
  const AVStream* stream = format->streams[stream_index];
  const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
  if (decoder == nullptr) return false;
  codec.reset(avcodec_alloc_context3(decoder));
  if (!codec || avcodec_parameters_to_context(codec.get(), stream->codecpar) < 0) return false;
  codec->pkt_timebase = stream->time_base;
  // Threads of the decoder's own only where the run leaves it some (its
  // frame threads: two at the least); else it decodes on the thread that
  // asks for the frame.
  codec->thread_count = threads >= 2 ? threads : 1;
  if (avcodec_open2(codec.get(), decoder, nullptr) < 0) return false;
  return packet && current && pending;
}

std::int64_t TVideoDecoderState::index_of(const AVFrame* frame) {
  std::int64_t pts = frame->best_effort_timestamp;
  if (pts == AV_NOPTS_VALUE) return last_index + 1;
  const AVRational tb = format->streams[stream_index]->time_base;
  // Nearest frame number: timestamps of other containers jitter by a tick.
  return info.start + av_rescale_q_rnd(pts - base_pts, tb, frame_clock,
                                       static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
}

int TVideoDecoderState::next_frame(AVFrame* into) {
  for (;;) {
    int r = avcodec_receive_frame(codec.get(), into);
    if (r == 0) {
      ++decoded;
      return 0;
    }
    if (r == AVERROR_EOF) return AVERROR_EOF;
    if (r != AVERROR(EAGAIN)) {
      broken = true;
      return r;
    }
    if (input_ended) return AVERROR_EOF;  // drained without giving EOF: nothing more comes
    r = av_read_frame(format.get(), packet.get());
    if (r < 0) {
      // A truncated or damaged file ends with an error rather than a clean end.
      if (r != AVERROR_EOF) broken = true;
      input_ended = true;
      avcodec_send_packet(codec.get(), nullptr);
      continue;
    }
    if (packet->stream_index == stream_index) {
      if (packet->flags & AV_PKT_FLAG_CORRUPT) broken = true;
      r = avcodec_send_packet(codec.get(), packet.get());
      av_packet_unref(packet.get());
      if (r < 0 && r != AVERROR(EAGAIN)) {
        broken = true;
        return r;
      }
    } else {
      av_packet_unref(packet.get());
    }
  }
}

void TVideoDecoderState::forget_frames() {
  avcodec_flush_buffers(codec.get());
  av_frame_unref(current.get());
  av_frame_unref(pending.get());
  current_index = pending_index = last_index = -1;
  input_ended = broken = false;
}

bool TVideoDecoderState::reopen_at_start() {
  ++seeks;
  TFormatPtr fresh;
  if (open_container(path, fresh) < 0 || fresh->nb_streams <= static_cast<unsigned>(stream_index))
    return false;
  for (unsigned i = 0; i < fresh->nb_streams; ++i)
    if (static_cast<int>(i) != stream_index) fresh->streams[i]->discard = AVDISCARD_ALL;
  format = std::move(fresh);
  forget_frames();
  from_start = true;
  return true;
}

bool TVideoDecoderState::seek_near(std::int64_t n) {
  ++seeks;
  const AVStream* stream = format->streams[stream_index];
  std::int64_t ts = base_pts + av_rescale_q(n - info.start, frame_clock, stream->time_base);
  // Backwards: the key frame at or before n, from which decoding reaches n.
  if (av_seek_frame(format.get(), stream_index, ts, AVSEEK_FLAG_BACKWARD) < 0) return reopen_at_start();
  forget_frames();
  from_start = false;
  return true;
}

bool TVideoDecoderState::decode_frame(std::int64_t n, std::uint8_t* first_row, std::ptrdiff_t stride) {
  if (n < info.start || n >= info.start + info.length) return false;
  // A step back, or a jump far ahead, seeks; otherwise decoding goes on forward.
  const std::int64_t far_ahead = 64;
  std::int64_t known = std::max(current_index, pending_index);
  if (known >= 0 && (n < current_index || n > known + far_ahead)) {
    if (!seek_near(n)) return false;
  }
  for (;;) {
    if (pending_index >= 0 && pending_index <= n) {
      av_frame_unref(current.get());
      av_frame_move_ref(current.get(), pending.get());
      current_index = pending_index;
      pending_index = -1;
      continue;
    }
    if (current_index == n) return convert(current.get(), first_row, stride);
    if (pending_index >= 0) {
      // The next frame lies past n: n is missing and repeats the frame before it.
      if (current_index >= 0) return convert(current.get(), first_row, stride);
      // Nothing before it: from the start of the file the first frame stands for
      // the numbers before its own; after a seek that landed too late, start over.
      if (from_start) return convert(pending.get(), first_row, stride);
      if (!reopen_at_start()) return false;
      continue;
    }
    int r = next_frame(pending.get());
    if (r == 0) {
      pending_index = index_of(pending.get());
      last_index = pending_index;
      continue;
    }
    // The end of the input, or a fault. Where frames are counted at the
    // nominal rate, the length is only as exact as the container's duration:
    // frames missing in the last half second repeat the last one. More missing
    // means a truncated file, and an AVI that ends before its own length is
    // truncated whatever is missing.
    const std::int64_t slack = std::max<std::int64_t>(1, std::llround(0.5 / av_q2d(frame_clock)));
    if (r == AVERROR_EOF && !broken && !info.is_avi && current_index >= 0 && n - last_index <= slack)
      return convert(current.get(), first_row, stride);
    return false;
  }
}

// The colour matrix and range the frame names, or else its stream. A change
// between frames starts the conversion afresh, so that a frame naming
// neither is converted as if nothing had been named before it.
void TVideoDecoderState::follow_colour_tags(const AVFrame* frame) {
  const AVCodecParameters* stream = format->streams[stream_index]->codecpar;
  const AVColorSpace colourspace = frame->colorspace != AVCOL_SPC_UNSPECIFIED ? frame->colorspace : stream->color_space;
  const AVColorRange range = frame->color_range != AVCOL_RANGE_UNSPECIFIED ? frame->color_range : stream->color_range;
  if (colourspace == scale_colourspace && range == scale_range) return;
  scale.reset();
  scale_colourspace = colourspace;
  scale_range = range;
}

bool TVideoDecoderState::convert(const AVFrame* frame, std::uint8_t* first_row, std::ptrdiff_t stride) {
  if (frame->width <= 0 || frame->height <= 0) return false;
  const int row_bytes = picture_width * 3;
  if (frame->format == AV_PIX_FMT_BGR24 && frame->width == picture_width && frame->height == picture_height) {
    // Already 24-bit blue-green-red: one block copy a row.
    for (int y = 0; y < picture_height; ++y)
      std::memcpy(first_row + y * stride, frame->data[0] + static_cast<std::ptrdiff_t>(y) * frame->linesize[0],
                  static_cast<std::size_t>(row_bytes));
    return true;
  }
  // ffmpeg's own conversion to bgr24 uses bicubic flags; the same here gives
  // the same pixels. A movie made smaller is averaged over the area each
  // pixel covers: dropping pixels, or a few filter taps over a wide step,
  // would alias fine detail into noise.
  const bool made_smaller = picture_width != info.width || picture_height != info.height;
  follow_colour_tags(frame);
  scale.reset(sws_getCachedContext(scale.release(), frame->width, frame->height,
                                   static_cast<AVPixelFormat>(frame->format), picture_width, picture_height,
                                   AV_PIX_FMT_BGR24, made_smaller ? SWS_AREA : SWS_BICUBIC, nullptr, nullptr,
                                   nullptr));
  if (!scale) return false;
  prepare_colour_conversion(scale.get(), static_cast<AVPixelFormat>(frame->format), scale_colourspace, scale_range);
  // The picture is converted top-down into an aligned buffer of its own and
  // then copied row by row: swscale's converters do not all take a negative
  // destination stride (some write outside the picture with one).
  const int scratch_stride = FFALIGN(row_bytes, 64);
  const std::size_t scratch_size = static_cast<std::size_t>(scratch_stride) * picture_height;
  if (scratch.size() < scratch_size) scratch.assign(scratch_size, 0);
  std::uint8_t* planes[4] = {scratch.data(), nullptr, nullptr, nullptr};
  int strides[4] = {scratch_stride, 0, 0, 0};
  int rows = sws_scale(scale.get(), frame->data, frame->linesize, 0, frame->height, planes, strides);
  if (rows != picture_height) return false;
  for (int y = 0; y < picture_height; ++y)
    std::memcpy(first_row + y * stride, scratch.data() + static_cast<std::size_t>(y) * scratch_stride,
                static_cast<std::size_t>(row_bytes));
  return true;
}

TVideoDecoder::TVideoDecoder() : state_(std::make_unique<TVideoDecoderState>()) {}
TVideoDecoder::~TVideoDecoder() = default;
int TVideoDecoder::open(const std::string& path) { return state_->open(path); }
const TVideoStreamInfo& TVideoDecoder::info() const { return state_->info; }
bool TVideoDecoder::open_decoder(std::int32_t width, std::int32_t height) {
  return state_->open_decoder(width, height, decoding_threads_);
}
bool TVideoDecoder::decode_frame(std::int64_t n, std::uint8_t* first_row, std::ptrdiff_t stride) {
  if (!state_->codec) return false;
  return state_->decode_frame(n, first_row, stride);
}
std::int64_t TVideoDecoder::frames_decoded() const { return state_->decoded; }
std::int64_t TVideoDecoder::seeks() const { return state_->seeks; }
// FFmpeg reads what it can open; a refusal has nothing to add.
std::string TVideoDecoder::refusal_hint() const { return std::string(); }

// ---------------------------------------------------------------------------
// Sound

namespace {

bool is_riff_container(const AVFormatContext* format) {
  const char* name = format->iformat != nullptr ? format->iformat->name : "";
  return std::strcmp(name, "avi") == 0 || std::strcmp(name, "wav") == 0;
}

std::uint16_t wave_tag_of(const AVFormatContext* format, const AVCodecParameters* par) {
  // AVI and WAVE store the wave format tag itself; other containers have
  // their own codes, so take the tag an AVI would give the codec.
  if (is_riff_container(format) && par->codec_tag != 0 && par->codec_tag <= 0xFFFF)
    return static_cast<std::uint16_t>(par->codec_tag);
  const AVCodecTag* const riff[] = {avformat_get_riff_audio_tags(), nullptr};
  unsigned tag = av_codec_get_tag(riff, par->codec_id);
  return static_cast<std::uint16_t>(tag <= 0xFFFF ? tag : 0);
}

std::uint16_t clamp16(std::int64_t v) {
  return static_cast<std::uint16_t>(std::clamp<std::int64_t>(v, 0, 0xFFFF));
}
std::uint32_t clamp32(std::int64_t v) {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, 0xFFFFFFFFll));
}

}  // namespace

class TAudioDecoderState {
 public:
  std::string path;
  bool first_stream = true;
  TFormatPtr format;
  TCodecPtr codec;
  TResamplePtr resample;
  TPacketPtr packet{av_packet_alloc()};
  TFramePtr frame{av_frame_alloc()};
  int stream_index = -1;
  TAudioStreamInfo info;
  bool passthrough = false;  // PCM of the target format: packets are handed out as they are
  bool input_ended = false;
  bool drained = false;
  std::vector<std::uint8_t> carry;  // PCM kept back by a seek
  AVChannelLayout resample_in{};
  int resample_in_format = -1;
  int resample_in_rate = 0;
  // Alignment to the movie's clock: the time the track must begin at, and
  // what is left to lead in or to drop (in samples of the target rate).
  bool has_time_origin = false;
  double time_origin = 0.0;
  bool aligned = false;
  std::int64_t first_pts = AV_NOPTS_VALUE;  // of the first PCM decoded
  std::int64_t silence_left = 0;
  std::int64_t drop_left = 0;

  ~TAudioDecoderState() { av_channel_layout_uninit(&resample_in); }
  int open(const std::string& name, bool first);
  std::optional<TAudioDecoderFailure> open_decoder(const TSoundRequest& asked);
  int decode_more(std::vector<std::uint8_t>& out);
  bool seek_to_sample(std::int64_t sample);
  TSoundRequest wanted;  // kept for the reopening of a seek

 private:
  int decode_stored(std::vector<std::uint8_t>& out);
  void align_to_origin(std::vector<std::uint8_t>& out, std::size_t first_new);
  int serve_silence(std::vector<std::uint8_t>& out);
  int convert_frame(std::vector<std::uint8_t>& out);
  int prepare_resample();
};

int TAudioDecoderState::open(const std::string& name, bool first) {
  path = name;
  first_stream = first;
  int r = open_container(name, format);
  if (r < 0) return r;
  if (first) {
    for (unsigned i = 0; i < format->nb_streams; ++i)
      if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
        stream_index = static_cast<int>(i);
        break;
      }
  } else {
    stream_index = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  }
  if (stream_index < 0) return AVERROR_STREAM_NOT_FOUND;
  for (unsigned i = 0; i < format->nb_streams; ++i)
    if (static_cast<int>(i) != stream_index) format->streams[i]->discard = AVDISCARD_ALL;
  const AVStream* stream = format->streams[stream_index];
  const AVCodecParameters* par = stream->codecpar;
  TWaveFormat& src = info.source;
  src.format_tag = wave_tag_of(format.get(), par);
  src.channels = clamp16(par->ch_layout.nb_channels);
  src.samples_per_sec = clamp32(par->sample_rate);
  src.bits_per_sample = clamp16(par->bits_per_coded_sample);
  src.block_align = clamp16(par->block_align);
  if (src.block_align == 0 && src.bits_per_sample % 8 == 0)
    src.block_align = clamp16(std::int64_t{src.channels} * src.bits_per_sample / 8);
  src.avg_bytes_per_sec = clamp32(par->bit_rate / 8);
  if (src.avg_bytes_per_sec == 0 && src.format_tag == wave_format_pcm)
    src.avg_bytes_per_sec = clamp32(std::int64_t{src.samples_per_sec} * src.block_align);
  src.extra_size = clamp16(par->extradata_size);
  // Compressed tracks store no sample size; the one they decode to is theirs.
  if (src.bits_per_sample == 0)
    src.bits_per_sample = clamp16(8 * av_get_bytes_per_sample(static_cast<AVSampleFormat>(par->format)));
  // FFmpeg's name for the codec, without its explanation in brackets.
  if (const AVCodecDescriptor* descriptor = avcodec_descriptor_get(par->codec_id); descriptor && descriptor->long_name) {
    info.codec_name = descriptor->long_name;
    info.codec_name = info.codec_name.substr(0, info.codec_name.find(" ("));
  }
  if (first && is_avi(format.get())) info.avi = read_avi_stream_header(name, "auds", 0);
  info.duration_seconds = stream_seconds(format.get(), stream);
  info.length_samples =
      info.duration_seconds > 0 ? std::llround(info.duration_seconds * par->sample_rate) : 0;
  info.can_seek = format->pb != nullptr && (format->pb->seekable & AVIO_SEEKABLE_NORMAL);
  return 0;
}

std::optional<TAudioDecoderFailure> TAudioDecoderState::open_decoder(const TSoundRequest& asked) {
  wanted = asked;
  const AVCodecParameters* par = format->streams[stream_index]->codecpar;
  const TWaveFormat& src = info.source;
  TAudioDecoderStep step = TAudioDecoderStep::pcm_format;
  if (par->sample_rate <= 0 || par->ch_layout.nb_channels <= 0) return TAudioDecoderFailure{AVERROR_INVALIDDATA, step};
  // 8- and 16-bit PCM, mono or stereo, is what the MVE sound carries: it goes
  // out byte for byte. Everything else is decoded to 16 bits (8-bit PCM stays
  // 8-bit), more than two channels mixed down to stereo.
  // The rate and channels asked for are made by libswresample.
  const bool pcm8 = par->codec_id == AV_CODEC_ID_PCM_U8;
  const int channels = wanted.channels != 0 ? wanted.channels : std::min(par->ch_layout.nb_channels, 2);
  const int bytes = pcm8 ? 1 : 2;
  const bool too_fast = src.samples_per_sec > largest_mve_sample_rate;
  const std::uint32_t rate = wanted.sample_rate != 0 ? wanted.sample_rate
                             : too_fast              ? resampled_sample_rate
                                                     : src.samples_per_sec;
  passthrough = (pcm8 || par->codec_id == AV_CODEC_ID_PCM_S16LE) && par->ch_layout.nb_channels == channels &&
                src.block_align == par->ch_layout.nb_channels * bytes && rate == src.samples_per_sec;
  TWaveFormat& target = info.target;
  if (passthrough) {
    target = src;
    target.format_tag = wave_format_pcm;
    info.needs_conversion = false;
    return std::nullopt;
  }
  target = TWaveFormat{};
  target.format_tag = wave_format_pcm;
  target.channels = static_cast<std::uint16_t>(channels);
  target.samples_per_sec = rate;
  target.bits_per_sample = static_cast<std::uint16_t>(8 * bytes);
  target.block_align = static_cast<std::uint16_t>(channels * bytes);
  target.avg_bytes_per_sec = target.samples_per_sec * target.block_align;
  info.needs_conversion = true;
  step = TAudioDecoderStep::decoder;
  const AVCodec* decoder = avcodec_find_decoder(par->codec_id);
  if (decoder == nullptr) return TAudioDecoderFailure{AVERROR_DECODER_NOT_FOUND, step};
  codec.reset(avcodec_alloc_context3(decoder));
  if (!codec) return TAudioDecoderFailure{AVERROR(ENOMEM), step};
  int r = avcodec_parameters_to_context(codec.get(), par);
  if (r < 0) return TAudioDecoderFailure{r, step};
  codec->pkt_timebase = format->streams[stream_index]->time_base;
  r = avcodec_open2(codec.get(), decoder, nullptr);
  if (r < 0) return TAudioDecoderFailure{r, step};
  step = TAudioDecoderStep::conversion;
  if (!packet || !frame) return TAudioDecoderFailure{AVERROR(ENOMEM), step};
  return std::nullopt;
}

int TAudioDecoderState::prepare_resample() {
  AVChannelLayout in{};
  if (frame->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC && frame->ch_layout.nb_channels > 0)
    av_channel_layout_copy(&in, &frame->ch_layout);
  else
    av_channel_layout_default(&in, frame->ch_layout.nb_channels > 0 ? frame->ch_layout.nb_channels
                                                                     : codec->ch_layout.nb_channels);
  if (resample && av_channel_layout_compare(&in, &resample_in) == 0 && frame->format == resample_in_format &&
      frame->sample_rate == resample_in_rate) {
    av_channel_layout_uninit(&in);
    return 0;
  }
  AVChannelLayout out{};
  av_channel_layout_default(&out, info.target.channels);
  SwrContext* raw = nullptr;
  AVSampleFormat out_format = info.target.bits_per_sample == 8 ? AV_SAMPLE_FMT_U8 : AV_SAMPLE_FMT_S16;
  int r = swr_alloc_set_opts2(&raw, &out, out_format, static_cast<int>(info.target.samples_per_sec), &in,
                              static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
  resample.reset(raw);
  if (r >= 0) r = swr_init(raw);
  av_channel_layout_uninit(&resample_in);
  resample_in = in;
  resample_in_format = frame->format;
  resample_in_rate = frame->sample_rate;
  av_channel_layout_uninit(&out);
  if (r < 0) resample.reset();
  return r;
}

int TAudioDecoderState::convert_frame(std::vector<std::uint8_t>& out) {
  int r = prepare_resample();
  if (r < 0) return r;
  int room = swr_get_out_samples(resample.get(), frame->nb_samples);
  if (room <= 0) return 0;
  std::size_t old_size = out.size();
  out.resize(old_size + static_cast<std::size_t>(room) * info.target.block_align);
  std::uint8_t* dst[1] = {out.data() + old_size};
  int got = swr_convert(resample.get(), dst, room, const_cast<const std::uint8_t**>(frame->extended_data),
                        frame->nb_samples);
  if (got < 0) {
    out.resize(old_size);
    return got;
  }
  out.resize(old_size + static_cast<std::size_t>(got) * info.target.block_align);
  return got * info.target.block_align;
}

int TAudioDecoderState::decode_more(std::vector<std::uint8_t>& out) {
  if (silence_left > 0) return serve_silence(out);
  for (;;) {
    const std::size_t first_new = out.size();
    int n = decode_stored(out);
    if (n <= 0) return n;
    if (!aligned) {
      aligned = true;
      align_to_origin(out, first_new);
      if (silence_left > 0) return serve_silence(out);
    }
    if (drop_left > 0) {
      const std::int64_t align = std::max<std::int64_t>(info.target.block_align, 1);
      const std::int64_t dropped = std::min<std::int64_t>(drop_left, n / align);
      drop_left -= dropped;
      out.erase(out.begin() + static_cast<std::ptrdiff_t>(first_new),
                out.begin() + static_cast<std::ptrdiff_t>(first_new + dropped * align));
      n -= static_cast<int>(dropped * align);
      if (n == 0) continue;
    }
    return n;
  }
}

void TAudioDecoderState::align_to_origin(std::vector<std::uint8_t>& out, std::size_t first_new) {
  if (!has_time_origin || first_pts == AV_NOPTS_VALUE) return;
  const double start = static_cast<double>(first_pts) * av_q2d(format->streams[stream_index]->time_base);
  const std::int64_t lead = std::llround((start - time_origin) * info.target.samples_per_sec);
  if (lead < 0) {
    drop_left = -lead;
  } else if (lead > 0) {
    // The sound decoded so far waits behind the silence.
    carry.assign(out.begin() + static_cast<std::ptrdiff_t>(first_new), out.end());
    out.resize(first_new);
    silence_left = lead;
  }
}

int TAudioDecoderState::serve_silence(std::vector<std::uint8_t>& out) {
  // At most a second at a time: a hostile start time cannot size a buffer.
  const std::int64_t align = std::max<std::int64_t>(info.target.block_align, 1);
  const std::int64_t samples = std::min<std::int64_t>(silence_left, std::max<std::uint32_t>(info.target.samples_per_sec, 1));
  silence_left -= samples;
  out.insert(out.end(), static_cast<std::size_t>(samples * align), info.target.bits_per_sample == 8 ? 128 : 0);
  return static_cast<int>(samples * align);
}

int TAudioDecoderState::decode_stored(std::vector<std::uint8_t>& out) {
  if (!carry.empty()) {
    out.insert(out.end(), carry.begin(), carry.end());
    int n = static_cast<int>(carry.size());
    carry.clear();
    return n;
  }
  if (passthrough) {
    while (!input_ended) {
      int r = av_read_frame(format.get(), packet.get());
      if (r < 0) {
        input_ended = true;  // a truncated file simply ends here
        break;
      }
      int n = 0;
      if (packet->stream_index == stream_index && packet->size > 0) {
        if (first_pts == AV_NOPTS_VALUE) first_pts = packet->pts;
        out.insert(out.end(), packet->data, packet->data + packet->size);
        n = packet->size;
      }
      av_packet_unref(packet.get());
      if (n > 0) return n;
    }
    return 0;
  }
  if (!codec) return 0;
  while (!drained) {
    int r = avcodec_receive_frame(codec.get(), frame.get());
    if (r == 0) {
      if (first_pts == AV_NOPTS_VALUE) first_pts = frame->best_effort_timestamp;
      int n = convert_frame(out);
      av_frame_unref(frame.get());
      if (n != 0) return n;
      continue;
    }
    if (r == AVERROR_EOF) {
      drained = true;
      break;
    }
    if (r != AVERROR(EAGAIN)) return r;
    if (input_ended) {
      drained = true;
      break;
    }
    r = av_read_frame(format.get(), packet.get());
    if (r < 0) {
      input_ended = true;
      avcodec_send_packet(codec.get(), nullptr);
      continue;
    }
    if (packet->stream_index != stream_index) {
      av_packet_unref(packet.get());
      continue;
    }
    r = avcodec_send_packet(codec.get(), packet.get());
    av_packet_unref(packet.get());
    // A packet the decoder rejects is dropped; the next read goes on after it.
    if (r < 0 && r != AVERROR(EAGAIN)) return r;
  }
  // What the resampler still holds.
  if (resample) {
    int room = swr_get_out_samples(resample.get(), 0);
    if (room > 0) {
      std::size_t old_size = out.size();
      out.resize(old_size + static_cast<std::size_t>(room) * info.target.block_align);
      std::uint8_t* dst[1] = {out.data() + old_size};
      int got = swr_convert(resample.get(), dst, room, nullptr, 0);
      out.resize(old_size + static_cast<std::size_t>(std::max(got, 0)) * info.target.block_align);
      resample.reset();
      if (got > 0) return got * info.target.block_align;
    }
    resample.reset();
  }
  return 0;
}

bool TAudioDecoderState::seek_to_sample(std::int64_t sample) {
  if (!info.can_seek) return false;
  // Start the track again and drop what lies before the sample: exact for
  // every codec, whatever its packets and key frames.
  TAudioDecoderState fresh;
  if (fresh.open(path, first_stream) < 0 || fresh.open_decoder(wanted)) return false;
  std::swap(format, fresh.format);
  std::swap(codec, fresh.codec);
  resample.reset();
  stream_index = fresh.stream_index;
  passthrough = fresh.passthrough;
  input_ended = drained = false;
  carry.clear();
  aligned = false;
  first_pts = AV_NOPTS_VALUE;
  silence_left = drop_left = 0;
  const std::int64_t align = std::max<std::int64_t>(info.target.block_align, 1);
  std::int64_t skip = std::max<std::int64_t>(sample, 0) * align;
  std::vector<std::uint8_t> scratch;
  while (skip > 0) {
    scratch.clear();
    int n = decode_more(scratch);
    if (n == 0) break;
    if (n < 0) continue;
    if (n > skip) {
      carry.assign(scratch.begin() + skip, scratch.end());
      break;
    }
    skip -= n;
  }
  return true;
}

TAudioDecoder::TAudioDecoder() : state_(std::make_unique<TAudioDecoderState>()) {}
TAudioDecoder::~TAudioDecoder() = default;
int TAudioDecoder::open(const std::string& path, bool first_stream) { return state_->open(path, first_stream); }
std::optional<TAudioDecoderFailure> TAudioDecoder::open_decoder(const TSoundRequest& wanted) {
  return state_->open_decoder(wanted);
}
const TAudioStreamInfo& TAudioDecoder::info() const { return state_->info; }
int TAudioDecoder::decode_more(std::vector<std::uint8_t>& out) { return state_->decode_more(out); }
bool TAudioDecoder::seek_to_sample(std::int64_t sample) { return state_->seek_to_sample(sample); }
void TAudioDecoder::set_time_origin(double seconds) {
  state_->has_time_origin = true;
  state_->time_origin = seconds;
}
