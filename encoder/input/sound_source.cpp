// The movie's sound track, handed out as PCM one frame chunk at a time.
#include "input/sound_source.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>

#include "input/media_input.h"

namespace {

std::string fixed2(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

// a * b / c rounded to the nearest integer (halves away from zero), the way
// the AVI stream times convert between samples and milliseconds.
std::int64_t mul_div_rounded(std::int64_t a, std::int64_t b, std::int64_t c) {
  // A clock without a rate gives 0 here, so seek_sound then goes to the start of the track.
  if (c == 0) return 0;
  // a * b is formed in floating point, so a long track cannot overflow 64 bits before the division
  // brings the value down again.
  long double exact = static_cast<long double>(a) * b / c;
  return static_cast<std::int64_t>(std::llround(exact));
}

}  // namespace

TSoundSource::TSoundSource(std::ostream& console) : console_(console) {}

// Defined here and not in the header, because destroying the unique_ptr to TAudioDecoder needs the
// complete type, which the header only declares.
TSoundSource::~TSoundSource() = default;

TSoundOpen TSoundSource::open_sound_track(const std::string& video_name, const std::string& sound_name,
                                          const TMovieInfo& movie, const TVideoClock& clock,
                                          bool through_stream_audio) {
  // Each attempt starts from empty buffers and no decoder. close_sound leaves wanted_ alone, so
  // the format asked for before opening also holds for a second attempt.
  close_sound();
  clock_ = clock;
  through_stream_audio_ = through_stream_audio;
  TSoundOpen result = through_stream_audio_ ? open_track_generically(sound_name) : open_track_directly(sound_name);
  if (result != TSoundOpen::opened) {
    close_sound();
    return result;
  }
  // Only a track from the movie file shares the pictures' clock, so only then does the start of
  // the video count as time zero. This must come before the first read, since sound already
  // decoded would not be shifted.
  if (sound_name == video_name) {
    if (through_stream_audio_)
      stream_audio_->set_time_origin(clock.start_seconds);
    else
      decoder_->set_time_origin(clock.start_seconds);
  }
  // Comes last because the sizes are computed from target_format_, which the open_track methods
  // fill in. A refusal here also releases the decoder that was just opened.
  result = publish_chunk_sizes(movie);
  if (result != TSoundOpen::opened) close_sound();
  return result;
}

TSoundOpen TSoundSource::open_track_directly(const std::string& sound_name) {
  decoder_ = std::make_unique<TAudioDecoder>();
  if (decoder_->open(sound_name, true) < 0) return TSoundOpen::not_found;
  const TAudioStreamInfo& info = decoder_->info();
  source_format_ = info.source;

  // The stream's own counting where an AVI gives it; otherwise samples at the
  // track's rate.
  std::int64_t start = 0, length = info.length_samples, scale = 1, rate = source_format_.samples_per_sec;
  std::int64_t buffer_size = 0, skew = 0;
  if (info.avi) {
    start = info.avi->start;
    length = info.avi->length;
    scale = info.avi->scale;
    rate = info.avi->rate;
    buffer_size = info.avi->suggested_buffer_size;
    skew = info.avi->initial_frames;
  }
  // One unit of length lasts scale / rate seconds, and an AVI unit need not be one sample: 250
  // units with scale 1152 and rate 44100 are 6.53 seconds.
  const double seconds = rate != 0 ? static_cast<double>(length) * scale / rate : 0.0;
  const double sample_rate = scale != 0 ? static_cast<double>(rate) / scale : 0.0;
  console_ << "Input audio stream info:\n";
  console_ << "    first sample: " << start << "   " << length << " samples  (" << fixed2(seconds)
           << " seconds)\n";
  console_ << "    sample rate: " << fixed2(sample_rate) << "    suggested buf size: " << buffer_size
           << "    skew: " << skew << "\n";
  console_ << "    format details: ";
  describe_wave_format(source_format_, console_, info.codec_name);
  console_ << "\n";
  if (!info.reader.empty()) console_ << "    read through: " << info.reader << "\n";

  const std::optional<TAudioDecoderFailure> failure = decoder_->open_decoder(wanted_);
  // This failure is reported before the decoding scheme is begun. Other failures wait until the
  // source format has been printed under that heading, which is why their message starts with a
  // line end.
  if (failure && failure->step == TAudioDecoderStep::pcm_format) {
    console_ << "Decompression to PCM is not supported: " << failure->code << media_error_suffix(failure->code)
             << "\n";
    return TSoundOpen::not_found;
  }
  if (!failure) warn_if_resampled(source_format_, info.target, console_, wanted_);
  console_ << "Audio decoding scheme:\n    ";
  describe_wave_format(source_format_, console_, info.codec_name);
  if (failure) {
    console_ << "\nCannot open decompressor: " << failure->code << media_error_suffix(failure->code) << "\n";
    return TSoundOpen::not_found;
  }
  target_format_ = info.target;
  needs_conversion_ = info.needs_conversion;
  if (needs_conversion_) {
    console_ << " -> ";
    describe_wave_format(target_format_, console_);
  }
  console_ << " -> MVE\n";
  return TSoundOpen::opened;
}

TSoundOpen TSoundSource::open_track_generically(const std::string& sound_name) {
  stream_audio_ = std::make_unique<TStreamAudio>(console_);
  if (stream_audio_->DSAStreamOpen(sound_name, wanted_) != 0) return TSoundOpen::not_found;
  stream_audio_->DSAStreamFormat(source_format_);
  // The stream hands out finished PCM, so source and target are the same here and the printed
  // scheme has no conversion step.
  target_format_ = source_format_;
  needs_conversion_ = false;  // the generic source always delivers PCM
  console_ << "    format details: ";
  describe_wave_format(source_format_, console_);
  console_ << "\n";
  console_ << "Audio decoding scheme:\n    ";
  describe_wave_format(source_format_, console_);
  console_ << " -> MVE\n";
  // One second, the most that DSAStreamRead gives in a call. With a smaller block it would discard
  // the part of each second that does not fit.
  block_.assign(target_format_.avg_bytes_per_sec, 0);
  return TSoundOpen::opened;
}

TSoundOpen TSoundSource::publish_chunk_sizes(const TMovieInfo& movie) {
  const std::int64_t rate = target_format_.samples_per_sec;
  const std::int64_t channels = target_format_.channels;
  const std::int64_t bytes_per_sample = target_format_.bits_per_sample / 8;
  const double fps = movie.frames_per_second;
  const std::int64_t n = movie.fps_rounded;
  const std::int64_t c = channels * bytes_per_sample;
  // c is 0 when there are no channels or fewer than 8 bits per sample. Stopping here also keeps
  // the divisions by fps below from meeting a zero.
  if (fps <= 0.0 || n <= 0 || c <= 0 || rate <= 0) {
    console_ << "The sound cannot be split into frame chunks: the movie has no frame rate.\n";
    return TSoundOpen::refused;
  }
  // A group of N chunks carries exactly the sound of N frames; every chunk but
  // the first of a group one sample more than rate / fps, the first the rest.
  const std::int64_t group = static_cast<std::int64_t>(std::nearbyint(n * static_cast<double>(rate) / fps)) * c;
  const std::int64_t chunk = (static_cast<std::int64_t>(std::trunc(rate / fps)) + 1) * c;
  // For 44100 Hz 16-bit stereo at 25 frames per second, c is 4, group is 176400 bytes and chunk is
  // 1765 * 4 = 7060. The first chunk gets 176400 - 24 * 7060 = 6960 bytes, or 1740 samples, which
  // takes back the extra sample of the 24 others.
  const std::int64_t first = group - chunk * (n - 1);
  const std::int64_t largest = std::max(chunk, first);
  const std::int64_t limit = max_chunk_pcm_bytes(static_cast<std::int32_t>(bytes_per_sample));
  if (largest > limit) {
    console_ << "The sound needs " << largest << " bytes in a frame chunk, more than the " << limit
             << " that an MVE chunk can carry (" << rate << " Hz at " << fixed2(fps) << " frames per second).\n";
    return TSoundOpen::refused;
  }
  // Happens when the extra samples of the other chunks add up to more than a whole chunk. With
  // 8000 Hz 8-bit mono at 100 frames per second, 99 chunks of 81 bytes need 8019 of the group's
  // 8000 bytes, which leaves -19 for the first.
  if (first < 0) {
    console_ << "The sound of " << rate << " Hz cannot be divided into chunks of " << fixed2(fps)
             << " frames per second.\n";
    return TSoundOpen::refused;
  }
  format_.sample_rate = static_cast<std::int32_t>(rate);
  format_.channels = static_cast<std::int32_t>(channels);
  format_.bytes_per_sample = static_cast<std::int32_t>(bytes_per_sample);
  format_.sound_group_bytes = static_cast<std::int32_t>(group);
  format_.chunk_sound_bytes = static_cast<std::int32_t>(chunk);
  format_.group_first_bytes = static_cast<std::int32_t>(first);
  // Sized for the larger of the two chunk kinds, so the same buffer serves at every place in a
  // group.
  chunk_buffer_.assign(static_cast<std::size_t>(largest), 0);
  held_.clear();
  held_start_ = 0;
  read_position_ = 0;
  end_reached_ = false;
  // Set once the sizes and the read state are in place. serve and seek_sound do nothing without
  // it, and every failing path leaves it false.
  format_.has_sound = true;
  return TSoundOpen::opened;
}

// Both readers serve from the same buffer of PCM not yet handed out; they
// differ only in what fills it (stored bytes as they are, or the decoder), and
// only the decoder can fail on a packet ("Cannot decompress track").
std::int32_t TSoundSource::read_sound(std::uint8_t* buffer, std::int32_t byte_count) {
  return needs_conversion_ ? read_converted_sound(buffer, byte_count) : read_pcm_sound(buffer, byte_count);
}

std::int32_t TSoundSource::read_pcm_sound(std::uint8_t* buffer, std::int32_t byte_count) {
  return serve(buffer, byte_count);
}

std::int32_t TSoundSource::read_converted_sound(std::uint8_t* buffer, std::int32_t byte_count) {
  return serve(buffer, byte_count);
}

// Appends PCM to held_ and returns true, or returns false when nothing was added. False does not
// always mean the end: after a packet that fails in the direct path end_reached_ stays false, so
// the next call tries again.
bool TSoundSource::fill_pcm() {
  if (end_reached_) return false;
  // Bytes already served are dropped before new ones are appended, otherwise held_ would grow to
  // the size of the whole track.
  if (held_start_ > 0) {
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(held_start_));
    held_start_ = 0;
  }
  // At least 1, so that the divisions below are defined even for a format without a block size.
  const std::int64_t align = std::max<std::int64_t>(target_format_.block_align, 1);
  if (through_stream_audio_) {
    std::int32_t bytes = 0, samples = 0;
    stream_audio_->DSAStreamRead(static_cast<std::int32_t>(read_position_), 0, block_.data(),
                                 static_cast<std::int32_t>(block_.size()), &bytes, &samples);
    if (bytes <= 0) {
      end_reached_ = true;
      return false;
    }
    held_.insert(held_.end(), block_.begin(), block_.begin() + bytes);
    read_position_ += bytes / align;
    return true;
  }
  int n = decoder_->decode_more(held_);
  if (n > 0) {
    // n counts bytes, the position counts samples over all channels together: 4608 bytes of 16-bit
    // stereo, with an align of 4, are 1152 samples.
    read_position_ += n / align;
    return true;
  }
  if (n == 0) {
    end_reached_ = true;
    return false;
  }
  // The packet is dropped; the rest of this chunk is silence and the next read goes on after it.
  console_ << "Cannot decompress track: " << n << media_error_suffix(n) << "\n";
  return false;
}

// Empties held_ first and refills it as often as needed, so a chunk may span several decoded
// blocks and a block may serve several chunks. What a block has left over stays in held_ for the
// next call.
std::int32_t TSoundSource::serve(std::uint8_t* buffer, std::int32_t byte_count) {
  if (!format_.has_sound || buffer == nullptr || byte_count <= 0) return 0;
  std::int32_t served = 0;
  std::int32_t count = byte_count;
  while (count > 0) {
    const std::size_t held = held_.size() - held_start_;
    if (held > 0) {
      const std::int32_t m = static_cast<std::int32_t>(std::min<std::size_t>(held, static_cast<std::size_t>(count)));
      std::copy_n(held_.begin() + static_cast<std::ptrdiff_t>(held_start_), m, buffer + served);
      held_start_ += static_cast<std::size_t>(m);
      served += m;
      count -= m;
      continue;
    }
    if (!fill_pcm()) break;
  }
  if (count > 0) {
    // Silence: the middle value for unsigned 8-bit samples, zero for 16-bit.
    std::fill_n(buffer + served, count, format_.bytes_per_sample == 1 ? 128 : 0);
    // A chunk with some sound in it counts as full: with 1000 bytes left and 7060 asked for, 6060
    // bytes of silence follow and 7060 is returned. If no byte came, the buffer is still filled
    // with silence but the result stays 0, which tells the caller that there was no sound.
    if (served > 0) served += count;
  }
  return served;
}

// Going through whole milliseconds limits the precision: with rate 30000 and scale 1001, frame 1
// is at 33.37 ms, taken as 33, which is sample 1455 at 44100 Hz.
void TSoundSource::seek_sound(std::int32_t frame_number) {
  if (!format_.has_sound) return;
  // The time of the frame in milliseconds, then the sample at that time.
  const std::int64_t time_ms =
      std::max<std::int64_t>(mul_div_rounded(frame_number, clock_.scale * 1000, clock_.rate), 0);
  // Held PCM belongs to the old position and would otherwise be heard first. Clearing end_reached_
  // lets a track that was read to its end be read again.
  held_.clear();
  held_start_ = 0;
  end_reached_ = false;
  if (through_stream_audio_) {
    // DSAStreamSeek takes 32 bits, so a later time is capped instead of wrapping round to a
    // negative one.
    stream_audio_->DSAStreamSeek(static_cast<std::int32_t>(std::min<std::int64_t>(time_ms, INT32_MAX)));
    read_position_ = mul_div_rounded(time_ms, target_format_.samples_per_sec, 1000);
    return;
  }
  const std::int64_t sample = mul_div_rounded(time_ms, target_format_.samples_per_sec, 1000);
  if (!decoder_->seek_to_sample(sample)) {
    console_ << "Cannot reposition audio stream. Seeking not supported.\n";
    return;
  }
  read_position_ = sample;
}

// Resetting format_ clears has_sound, after which reads return 0 and seeks do nothing. clock_,
// wanted_ and the two wave formats keep their values; open_sound_track sets the clock anew.
void TSoundSource::close_sound() {
  decoder_.reset();
  stream_audio_.reset();
  held_.clear();
  held_.shrink_to_fit();
  held_start_ = 0;
  block_.clear();
  chunk_buffer_.clear();
  format_ = TSoundFormat{};
  needs_conversion_ = false;
  read_position_ = 0;
  end_reached_ = false;
}
