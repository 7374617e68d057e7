// The generic sound source: the primary audio stream of any file FFmpeg can
// play (wav, mp3, ogg, flac, the sound of a movie ...), decoded to PCM and
// handed out in blocks of one second, sequentially, with the calling pattern
// of the AVI sound stream (open, format, read, seek, close).
//
// The wave-format record and its one-line description also live here, since
// both sound sources describe their formats with them.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

// The 18-byte wave format record of a sound source (field order and sizes of
// the classic WAVEFORMATEX; kept as a plain struct, never written to a file).
struct TWaveFormat {
  std::uint16_t format_tag = 0;  // 1 = PCM
  std::uint16_t channels = 0;
  std::uint32_t samples_per_sec = 0;
  std::uint32_t avg_bytes_per_sec = 0;
  std::uint16_t block_align = 0;
  std::uint16_t bits_per_sample = 0;
  std::uint16_t extra_size = 0;
};

inline constexpr std::uint16_t wave_format_pcm = 1;

// The PCM a run asks for (-ar, -ac): 0 keeps the track's own rate (within
// what an MVE movie carries) or channel count (at most two).
struct TSoundRequest {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  bool operator==(const TSoundRequest&) const = default;
};


// The MVE sound header keeps the sample rate in 16 bits: faster sound is
// resampled to the fastest common rate below that.
inline constexpr std::uint32_t largest_mve_sample_rate = 65535;
inline constexpr std::uint32_t resampled_sample_rate = 48000;

// "Warning: ..." when the sound is resampled from source's rate to target's;
// nothing when both rates are equal or the rate was asked for (wanted).
void warn_if_resampled(const TWaveFormat& source, const TWaveFormat& target, std::ostream& console,
                       const TSoundRequest& wanted = {});

// 1 "PCM", 2 "MS ADPCM", 85 "mp3", 8192 "ac3"; else the decoder's own name
// for the codec where it has one, else "unknown codec (tag N)".
std::string codec_name(std::uint16_t format_tag, const std::string& decoder_name = "");

// Writes, without a line end: codec name, ", ", rate, " Hz, ", bits, "-bit, ",
// then "mono", "stereo" or "<n> channels". The caller ends the line.
void describe_wave_format(const TWaveFormat& format, std::ostream& console, const std::string& decoder_name = "");

class TAudioDecoder;  // private FFmpeg decoding state

class TStreamAudio {
 public:
  explicit TStreamAudio(std::ostream& console);
  ~TStreamAudio();
  TStreamAudio(const TStreamAudio&) = delete;
  TStreamAudio& operator=(const TStreamAudio&) = delete;

  // 0 when the source is ready, else a negative failure code. On success
  // prints "Input audio stream info:" and "    length: <s> seconds".
  std::int32_t DSAStreamOpen(const std::string& file_name, const TSoundRequest& wanted = {});
  // Copies the delivered wave format (always PCM once open). Returns 0.
  std::int32_t DSAStreamFormat(TWaveFormat& format) const;
  // Argument list of the AVI sound read; start and samples are not used, the
  // sound comes sequentially. Copies at most one second (and at most
  // buffer_size bytes) into buffer; both out-values get the byte count, 0 once
  // no more sound comes. Returns 0, or a negative code when decoding failed.
  std::int32_t DSAStreamRead(std::int32_t start, std::int32_t samples, std::uint8_t* buffer,
                             std::int32_t buffer_size, std::int32_t* bytes_read,
                             std::int32_t* samples_read);
  // Moves to the sound at time_ms milliseconds; prints "Cannot reposition
  // audio stream. Seeking not supported." when the file cannot seek.
  void DSAStreamSeek(std::int32_t time_ms);
  // Releases everything; safe at any time.
  void DSAStreamClose();
  // See TAudioDecoder::set_time_origin; call right after DSAStreamOpen.
  void set_time_origin(double seconds);

  bool is_open() const;

 private:
  std::ostream& console_;
  std::unique_ptr<TAudioDecoder> decoder_;
  TWaveFormat format_;
  std::int32_t sample_buffer_size_ = 0;  // one second of the delivered format
  std::vector<std::uint8_t> held_;       // decoded PCM not yet handed out (from held_start_)
  std::size_t held_start_ = 0;
  bool ended_ = false;
};
