// FFmpeg's decoding of a sound track to the PCM the MVE sound carries:
// stored PCM handed on as it is, everything else decoded and converted by
// libswresample, the track aligned to the movie's clock.
#include "input/ffmpeg_decoder_states.h"

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
}

#include "input/track_alignment.h"

namespace {

// FFmpeg's demuxer name tells the container, and a context without an input format counts as
// neither.
bool is_riff_container(const AVFormatContext* format) {
  const char* name = format->iformat != nullptr ? format->iformat->name : "";
  return std::strcmp(name, "avi") == 0 || std::strcmp(name, "wav") == 0;
}

// Only values that fit 16 bits can be wave tags; a larger codec_tag is a four-character code and
// falls through to the lookup. An MP3 track in an MP4 file gets 0x55 this way, and a codec the
// RIFF table does not know gets 0.
std::uint16_t wave_tag_of(const AVFormatContext* format, const AVCodecParameters* par) {
  // AVI and WAVE store the wave format tag itself; other containers have
  // their own codes, so take the tag an AVI would give the codec.
  if (is_riff_container(format) && par->codec_tag != 0 && par->codec_tag <= 0xFFFF)
    return static_cast<std::uint16_t>(par->codec_tag);
  const AVCodecTag* const riff[] = {avformat_get_riff_audio_tags(), nullptr};
  unsigned tag = av_codec_get_tag(riff, par->codec_id);
  return static_cast<std::uint16_t>(tag <= 0xFFFF ? tag : 0);
}

// The 64-bit parameter lets callers multiply before clamping: 70000 becomes 65535 and a negative
// value 0, where a plain cast would wrap.
std::uint16_t clamp16(std::int64_t v) {
  return static_cast<std::uint16_t>(std::clamp<std::int64_t>(v, 0, 0xFFFF));
}
std::uint32_t clamp32(std::int64_t v) {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, 0xFFFFFFFFll));
}

}  // namespace

// Returns 0 or a negative AVERROR code, and must succeed before open_decoder, which reads the
// stream and info.source filled in here.
int TAudioDecoderState::open(const std::string& name, bool first) {
  file_name = name;
  first_stream = first;
  int r = open_container(name, format);
  if (r < 0) return r;
  if (first) {
    // The first sound track in file order, not the one FFmpeg rates best, so that it matches the
    // AVI header number 0 read further down.
    for (unsigned i = 0; i < format->nb_streams; ++i)
      if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
        stream_index = static_cast<int>(i);
        break;
      }
  } else {
    stream_index = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  }
  if (stream_index < 0) return AVERROR_STREAM_NOT_FOUND;
  keep_only_stream(format.get(), stream_index);
  const AVStream* stream = format->streams[stream_index];
  const AVCodecParameters* par = stream->codecpar;
  TWaveFormat& src = info.source;
  src.format_tag = wave_tag_of(format.get(), par);
  src.channels = clamp16(par->ch_layout.nb_channels);
  src.samples_per_sec = clamp32(par->sample_rate);
  src.bits_per_sample = clamp16(par->bits_per_coded_sample);
  src.block_align = clamp16(par->block_align);
  // 16-bit stereo gives 2 * 16 / 8 = 4 bytes. This runs before the decoded sample size is filled
  // in below, so a compressed track that names neither size keeps a block_align of 0.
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
    // "MP3 (MPEG audio layer 3)" is cut to "MP3"; a name without a bracket stays whole, since find
    // then returns npos.
    info.codec_name = descriptor->long_name;
    info.codec_name = info.codec_name.substr(0, info.codec_name.find(" ("));
  }
  if (first && is_avi(format.get())) info.avi = read_avi_stream_header(name, "auds", 0);
  info.duration_seconds = stream_seconds(format.get(), stream);
  // Counted at the source's rate, not the target's: 1.5 seconds at 22050 Hz are 33075 samples. An
  // unknown duration gives 0.
  info.length_samples =
      info.duration_seconds > 0 ? std::llround(info.duration_seconds * par->sample_rate) : 0;
  info.can_seek = format->pb != nullptr && (format->pb->seekable & AVIO_SEEKABLE_NORMAL);
  return 0;
}

// An empty result means success; a failure carries the error code and the step reached. The
// request is kept in wanted because seek_to_sample opens the track again with it.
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
  // A request of 0 channels follows the source up to stereo: mono stays 1, six channels become 2.
  const int channels = wanted.channels != 0 ? wanted.channels : std::min(par->ch_layout.nb_channels, 2);
  const int bytes = pcm8 ? 1 : 2;
  const bool too_fast = src.samples_per_sec > largest_mve_sample_rate;
  const std::uint32_t rate = wanted.sample_rate != 0 ? wanted.sample_rate
                             : too_fast              ? resampled_sample_rate
                                                     : src.samples_per_sec;
  // Stored bytes can go out unchanged only if nothing differs from the target: sample type,
  // channels, rate, and a block_align without padding, which is 4 for 16-bit stereo. A request for
  // another rate or channel count therefore forces decoding even for plain PCM.
  passthrough = (pcm8 || par->codec_id == AV_CODEC_ID_PCM_S16LE) && par->ch_layout.nb_channels == channels &&
                src.block_align == par->ch_layout.nb_channels * bytes && rate == src.samples_per_sec;
  TWaveFormat& target = info.target;
  if (passthrough) {
    // No codec is opened on this path; decode_stored takes packets straight from the container
    // when passthrough is set.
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
  // The decoder needs the unit of the packet timestamps to correct them when it trims samples from
  // the start; align_to_origin relies on the first frame's timestamp.
  codec->pkt_timebase = format->streams[stream_index]->time_base;
  r = avcodec_open2(codec.get(), decoder, nullptr);
  if (r < 0) return TAudioDecoderFailure{r, step};
  step = TAudioDecoderStep::conversion;
  if (!packet || !frame) return TAudioDecoderFailure{AVERROR(ENOMEM), step};
  return std::nullopt;
}

// The resampler is built from the first decoded frame, not from the container's parameters, and
// again whenever a frame's layout, sample format or rate differs from the last one's.
int TAudioDecoderState::prepare_resample() {
  AVChannelLayout in{};
  // A frame may give only a channel count without saying which speakers they are; the default
  // layout for that count stands in, as mixing down needs known positions.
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
  // The smart pointer takes ownership before swr_init, so a failed initialisation leaks nothing;
  // raw stays usable as a plain alias.
  resample.reset(raw);
  if (r >= 0) r = swr_init(raw);
  av_channel_layout_uninit(&resample_in);
  // The plain assignment hands over whatever the layout owns, so resample_in is released first and
  // in is not released afterwards.
  resample_in = in;
  resample_in_format = frame->format;
  resample_in_rate = frame->sample_rate;
  av_channel_layout_uninit(&out);
  // Without a context the comparison above cannot match, so the next frame tries a new one instead
  // of using a half-prepared one.
  if (r < 0) resample.reset();
  return r;
}

// Appends the frame's converted samples to out and returns their bytes, 0 when the resampler kept
// everything for later, or a negative error.
int TAudioDecoderState::convert_frame(std::vector<std::uint8_t>& out) {
  int r = prepare_resample();
  if (r < 0) return r;
  // An upper bound in samples per channel, counting what the resampler already holds. The buffer
  // is grown to it and cut back after the conversion: room for 1200 with 1114 delivered at 4 bytes
  // leaves 4456 new bytes.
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

// Appends the next piece of the aligned track and returns its bytes, 0 at the end or a negative
// error. Silence owed at the start goes out before any sound.
int TAudioDecoderState::decode_more(std::vector<std::uint8_t>& out) {
  if (silence_left > 0) return append_lead_in(out, silence_left, info.target);
  for (;;) {
    const std::size_t first_new = out.size();
    int n = decode_stored(out);
    if (n <= 0) return n;
    // Alignment waits for the first sound because first_pts is known only once decode_stored has
    // delivered something.
    if (!aligned) {
      aligned = true;
      align_to_origin(out, first_new);
      if (silence_left > 0) return append_lead_in(out, silence_left, info.target);
    }
    // With 1000 samples to drop and 4096 bytes of 4-byte samples, 4000 bytes go and 96 are
    // returned. With 3000 to drop, all 1024 samples go, 1976 remain, and the loop reads on, since
    // returning 0 would mean the end.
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

// Sets at most one of drop_left and silence_left, both in samples of the target rate: a lead of
// 4800 at 48000 Hz is a tenth of a second of silence. Without an origin or a timestamp the track
// starts as it is.
void TAudioDecoderState::align_to_origin(std::vector<std::uint8_t>& out, std::size_t first_new) {
  if (!has_time_origin || first_pts == AV_NOPTS_VALUE) return;
  const double start = static_cast<double>(first_pts) * av_q2d(format->streams[stream_index]->time_base);
  const std::int64_t lead = samples_to_track_start(start, time_origin, info.target.samples_per_sec);
  if (lead < 0) {
    drop_left = -lead;
  } else if (lead > 0) {
    // The sound decoded so far waits behind the silence.
    carry.assign(out.begin() + static_cast<std::ptrdiff_t>(first_new), out.end());
    out.resize(first_new);
    silence_left = lead;
  }
}

// Delivers sound without regard to alignment: first what waits in carry, then stored packets or
// decoded frames, and finally the resampler's remainder.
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
        // The first timestamp found is kept; later packets do not replace it.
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
    // Frames are taken out before another packet is sent, as one packet may yield several; EAGAIN
    // means that the decoder wants more input.
    int r = avcodec_receive_frame(codec.get(), frame.get());
    if (r == 0) {
      if (first_pts == AV_NOPTS_VALUE) first_pts = frame->best_effort_timestamp;
      int n = convert_frame(out);
      av_frame_unref(frame.get());
      // Passes on both bytes and errors; 0 only means that the resampler has produced nothing yet,
      // so decoding goes on.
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
      // A null packet starts draining: the decoder gives up the frames it was holding back and
      // then reports AVERROR_EOF.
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
      // Null input flushes the samples held back for rate conversion. The context is released
      // afterwards, so the next call finds none and returns 0.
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
  // The new decoder is opened completely before anything is swapped, so a failure leaves the
  // current position and decoder untouched.
  if (fresh.open(file_name, first_stream) < 0 || fresh.open_decoder(wanted)) return false;
  std::swap(format, fresh.format);
  std::swap(codec, fresh.codec);
  resample.reset();
  stream_index = fresh.stream_index;
  passthrough = fresh.passthrough;
  input_ended = drained = false;
  carry.clear();
  // The restarted track is aligned anew from its own first timestamp, so the sample number counts
  // from the movie's origin, lead-in silence included.
  aligned = false;
  first_pts = AV_NOPTS_VALUE;
  silence_left = drop_left = 0;
  const std::int64_t align = std::max<std::int64_t>(info.target.block_align, 1);
  // Counted in bytes of the target format: sample 1000 of 16-bit stereo lies 4000 bytes in, and a
  // negative sample means the start.
  std::int64_t skip = std::max<std::int64_t>(sample, 0) * align;
  std::vector<std::uint8_t> scratch;
  while (skip > 0) {
    scratch.clear();
    int n = decode_more(scratch);
    // The track ended before the sample; the seek still succeeds.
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
