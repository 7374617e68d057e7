// The generic sound source: FFmpeg's choice of the primary audio stream of a
// file, decoded to PCM and handed out one second at a time.
#include "input/stream_audio.h"

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <vector>

#include "input/media_input.h"

namespace {

std::string fixed2(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

}  // namespace

std::string codec_name(std::uint16_t format_tag, const std::string& decoder_name) {
  switch (format_tag) {
    case 1: return "PCM";
    case 2: return "MS ADPCM";
    case 85: return "mp3";
    case 8192: return "ac3";
    default:
      return decoder_name.empty() ? "unknown codec (tag " + std::to_string(format_tag) + ")" : decoder_name;
  }
}

void describe_wave_format(const TWaveFormat& format, std::ostream& console, const std::string& decoder_name) {
  console << codec_name(format.format_tag, decoder_name) << ", " << format.samples_per_sec << " Hz, "
          << format.bits_per_sample << "-bit, ";
  if (format.channels == 1)
    console << "mono";
  else if (format.channels == 2)
    console << "stereo";
  else
    console << format.channels << " channels";
}

void warn_if_resampled(const TWaveFormat& source, const TWaveFormat& target, std::ostream& console,
                       const TSoundRequest& wanted) {
  if (source.samples_per_sec == target.samples_per_sec || wanted.sample_rate != 0) return;
  console << "Warning: The sound's sample rate of " << source.samples_per_sec
          << " Hz is more than an MVE movie can carry; it is resampled to " << target.samples_per_sec << " Hz.\n";
}

TStreamAudio::TStreamAudio(std::ostream& console) : console_(console) {}
TStreamAudio::~TStreamAudio() { DSAStreamClose(); }

bool TStreamAudio::is_open() const { return decoder_ != nullptr; }

// The new decoder stays in a local variable until every check has passed. A failed open therefore
// leaves the stream closed, with no half-prepared decoder behind, and the previous file is closed
// in either case.
std::int32_t TStreamAudio::DSAStreamOpen(const std::string& file_name, const TSoundRequest& wanted) {
  DSAStreamClose();
  auto decoder = std::make_unique<TAudioDecoder>();
  int r = decoder->open(file_name, false);
  if (r < 0) {
    if (decoder->info().service_missing) console_ << "DirectShow is not installed properly.\n";
    return r;
  }
  if (const std::optional<TAudioDecoderFailure> failure = decoder->open_decoder(wanted)) return failure->code;
  const TWaveFormat& target = decoder->info().target;
  // What comes out is PCM by construction; a format without bytes per second
  // could not be handed out in seconds.
  if (target.format_tag != wave_format_pcm || target.avg_bytes_per_sec == 0 || target.block_align == 0) {
    console_ << "Strange, DirectShow did not return PCM audio. This should not happen.\n";
    return -1;
  }
  format_ = target;
  // One second in bytes, 176400 for 44100 Hz 16-bit stereo. The cap keeps the value within the
  // signed 32-bit counts that DSAStreamRead returns.
  sample_buffer_size_ = static_cast<std::int32_t>(std::min<std::uint32_t>(target.avg_bytes_per_sec, 1u << 30));
  // From here on the local pointer is empty, so the lines below reach the track's info through
  // decoder_.
  decoder_ = std::move(decoder);
  held_.clear();
  held_start_ = 0;
  ended_ = false;
  console_ << "Input audio stream info:\n";
  const double seconds = decoder_->info().duration_seconds;
  // A negative duration stands for a length that the decoder could not tell.
  if (seconds >= 0)
    console_ << "    length: " << fixed2(seconds) << " seconds\n";
  else
    console_ << "    length: unknown\n";
  warn_if_resampled(decoder_->info().source, format_, console_, wanted);
  return 0;
}

void TStreamAudio::set_time_origin(double seconds) {
  if (decoder_) decoder_->set_time_origin(seconds);
}

std::int32_t TStreamAudio::DSAStreamFormat(TWaveFormat& format) const {
  format = format_;
  return 0;
}

std::int32_t TStreamAudio::DSAStreamRead(std::int32_t /*start*/, std::int32_t /*samples*/,
                                         std::uint8_t* buffer, std::int32_t buffer_size,
                                         std::int32_t* bytes_read, std::int32_t* samples_read) {
  // Cleared before any check, so that a closed stream, a missing buffer or a failed packet all
  // report no sound.
  if (bytes_read != nullptr) *bytes_read = 0;
  if (samples_read != nullptr) *samples_read = 0;
  if (!decoder_ || buffer == nullptr || buffer_size <= 0) return 0;
  // One sample of the stream is one second of sound (the last one may be shorter).
  const std::size_t second = static_cast<std::size_t>(sample_buffer_size_);
  std::int32_t result = 0;
  // One decoding step may bring much less or more than a second, so steps are repeated until a
  // full second is held or the track ends. Anything beyond the second waits in held_ for the next
  // call.
  while (!ended_ && held_.size() - held_start_ < second) {
    // Runs at most once a call, since held_start_ is 0 afterwards. It moves the unserved rest to
    // the front, so the buffer stays near one second plus one decoding step.
    if (held_start_ > 0) {
      held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(held_start_));
      held_start_ = 0;
    }
    int n = decoder_->decode_more(held_);
    if (n == 0) ended_ = true;
    if (n < 0) {
      result = n;  // a packet that does not decode: its sound is lost, the rest follows
      break;
    }
  }
  // Shorter than a second at the end of the track, or when a failed packet stopped the loop early.
  // What was decoded before that point is still handed out.
  std::size_t sample = std::min(second, held_.size() - held_start_);
  std::size_t copied = sample;
  if (copied > static_cast<std::size_t>(buffer_size)) {
    console_ << "Warning! Buffer is not fully used in DSAStreamRead. Discarding.\n";
    copied = static_cast<std::size_t>(buffer_size);
  }
  if (copied > 0) {
    std::copy_n(held_.begin() + static_cast<std::ptrdiff_t>(held_start_), copied, buffer);
    if (bytes_read != nullptr) *bytes_read = static_cast<std::int32_t>(copied);
    if (samples_read != nullptr) *samples_read = static_cast<std::int32_t>(copied);
  }
  // Moves on by the whole second even if less was copied: with 176400 bytes held and room for
  // 100000, the other 76400 are skipped, so the next read starts at the next second.
  held_start_ += sample;
  if (held_start_ == held_.size()) {
    held_.clear();
    held_start_ = 0;
  }
  // A decoding failure is returned only when there was nothing to copy. With sound in the buffer
  // the call counts as a success, and the next one decodes on from the following packet.
  return copied > 0 ? 0 : result;
}

void TStreamAudio::DSAStreamSeek(std::int32_t time_ms) {
  if (!decoder_) return;
  const TWaveFormat& f = format_;
  // The product needs 64 bits: one hour is 3600000 ms, and times 44100 that is far beyond 32 bits
  // before the division gives sample 158760000. Negative times count as 0, and fractions of a
  // sample are cut off.
  std::int64_t sample = static_cast<std::int64_t>(std::max(time_ms, 0)) * f.samples_per_sec / 1000;
  if (!decoder_->info().can_seek || !decoder_->seek_to_sample(sample)) {
    console_ << "Cannot reposition audio stream. Seeking not supported.\n";
    return;
  }
  // Done only after the seek has succeeded. When it fails, the held sound and the end mark stay as
  // they were.
  held_.clear();
  held_start_ = 0;
  ended_ = false;
}

// format_ and sample_buffer_size_ keep their old values. Reading and seeking test decoder_ first,
// so they do not use them while the stream is closed.
void TStreamAudio::DSAStreamClose() {
  decoder_.reset();
  held_.clear();
  held_start_ = 0;
  ended_ = false;
}
