// FFmpeg's decoding of a movie's first video stream: opening it, numbering
// its frames as the video source counts them, seeking, and the frame asked for.
#include "input/ffmpeg_decoder_states.h"

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavutil/imgutils.h>
}

#include "console/console_break.h"
#include "input/four_character_code.h"

namespace {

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

}  // namespace

int TVideoDecoderState::open(const std::string& name) {
  file_name = name;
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
  keep_only_stream(format.get(), stream_index);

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
  int r = open_container(file_name, fresh);
  if (r < 0) return r;
  if (fresh->nb_streams <= static_cast<unsigned>(stream_index)) return AVERROR_STREAM_NOT_FOUND;
  keep_only_stream(fresh.get(), stream_index);
  format = std::move(fresh);
  return 0;
}

bool TVideoDecoderState::open_decoder(std::int32_t width, std::int32_t height, std::int32_t threads) {
  if (width <= 0 || height <= 0) return false;
  conversion.set_size(width, height, width != info.width || height != info.height);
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
  // The decoder starts its threads here.
  const TBreaksKeptFromNewThreads breaks_stay_with_the_console;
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
  if (open_container(file_name, fresh) < 0 || fresh->nb_streams <= static_cast<unsigned>(stream_index))
    return false;
  keep_only_stream(fresh.get(), stream_index);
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

bool TVideoDecoderState::decode_frame(std::int64_t n, std::uint8_t* first_row, std::ptrdiff_t stride,
                                      TPixelOrder order) {
  if (!codec || n < info.start || n >= info.start + info.length) return false;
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
    if (current_index == n) return convert(current.get(), first_row, stride, order);
    if (pending_index >= 0) {
      // The next frame lies past n: n is missing and repeats the frame before it.
      if (current_index >= 0) return convert(current.get(), first_row, stride, order);
      // Nothing before it: from the start of the file the first frame stands for
      // the numbers before its own; after a seek that landed too late, start over.
      if (from_start) return convert(pending.get(), first_row, stride, order);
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
      return convert(current.get(), first_row, stride, order);
    return false;
  }
}

bool TVideoDecoderState::convert(const AVFrame* frame, std::uint8_t* first_row, std::ptrdiff_t stride,
                                 TPixelOrder order) {
  return conversion.convert(frame, format->streams[stream_index]->codecpar, first_row, stride, order);
}
