// The movie's sound as plain PCM, one frame chunk's worth at a time.
//
// The track is the first sound stream of the sound file, read and decoded with
// FFmpeg (the AVI sound path), or, when the caller chooses it, the generic source of
// stream_audio. PCM tracks of 8 or 16 bits, mono or stereo, are handed out
// byte for byte; everything else is decoded to 16-bit PCM at its own rate,
// more than two channels mixed down to stereo (8-bit PCM stays 8-bit).
//
// The chunk sizes keep the sound in step with the pictures: a group of
// fps_rounded chunks carries exactly the sound of that many frames.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "driver/run_settings.h"
#include "driver/run_state.h"
#include "input/stream_audio.h"

// Rate and scale of the video stream: frame n starts at n * scale / rate
// seconds. Given by the video source so that seek_sound can find a frame's time.
struct TVideoClock {
  std::int64_t rate = 0;
  std::int64_t scale = 0;
  double start_seconds = 0.0;  // when the first frame shows, on the movie file's own clock
};

// How an attempt to open the sound track ended.
enum class TSoundOpen {
  opened,     // has_sound is true
  not_found,  // no usable track through this path (the caller may try the other)
  refused,    // a track was found but cannot be stored; its reason was printed
};

class TAudioDecoder;

class TSoundSource final : public TSoundReader {
 public:
  // console receives every line this source prints.
  explicit TSoundSource(std::ostream& console);
  ~TSoundSource() override;
  TSoundSource(const TSoundSource&) = delete;
  TSoundSource& operator=(const TSoundSource&) = delete;

  // Opens the sound track of sound_name, prints its description and decoding
  // scheme, and computes the chunk sizes from movie.frames_per_second and
  // movie.fps_rounded (which must be set; the video source assumes 25 when the
  // stream gives no rate). A track of the movie file itself is put in step
  // with the pictures by the streams' start times (clock.start_seconds); the
  // sound of another file starts with the first frame. Called by the video source,
  // twice with the DirectShow fallback; a second call closes the first attempt.
  // through_stream_audio chooses the generic source over the direct path.
  TSoundOpen open_sound_track(const std::string& video_name, const std::string& sound_name,
                              const TMovieInfo& movie, const TVideoClock& clock, bool through_stream_audio);
  // The rate and channels the sound is converted to (-ar, -ac); set before
  // open_sound_track. Nothing asked: the track's own.
  void set_wanted_format(const TSoundRequest& wanted) { wanted_ = wanted; }

  // TSoundReader: exactly byte_count bytes of PCM (the end padded with
  // silence, 128 for 8-bit, 0 for 16-bit) and returns byte_count, or 0 when
  // the track had already ended before this call (or no track is open).
  std::int32_t read_sound(std::uint8_t* buffer, std::int32_t byte_count) override;
  std::int32_t read_pcm_sound(std::uint8_t* buffer, std::int32_t byte_count);
  std::int32_t read_converted_sound(std::uint8_t* buffer, std::int32_t byte_count);

  // Moves the read position to the sound of video frame frame_number (called
  // once by the driver before the first read when the range does not start at 0).
  void seek_sound(std::int32_t frame_number);

  // Releases the track and its buffers; safe to call at any time.
  void close_sound();

  bool has_sound() const { return format_.has_sound; }
  const TSoundFormat& format() const { return format_; }
  // The track's own format and the PCM format delivered (valid once opened).
  const TWaveFormat& source_format() const { return source_format_; }
  const TWaveFormat& target_format() const { return target_format_; }
  bool needs_conversion() const { return needs_conversion_; }
  // max(chunk_sound_bytes, group_first_bytes) bytes, for the sound coder to
  // read a chunk into and compress in place; empty while no track is open.
  std::uint8_t* chunk_buffer() { return chunk_buffer_.data(); }
  std::int32_t chunk_buffer_size() const { return static_cast<std::int32_t>(chunk_buffer_.size()); }
  // Next PCM sample (at the target rate) that a read will deliver.
  std::int64_t read_position() const { return read_position_; }

 private:
  TSoundOpen open_track_directly(const std::string& sound_name);
  TSoundOpen open_track_generically(const std::string& sound_name);
  void print_decoding_scheme();
  TSoundOpen publish_chunk_sizes(const TMovieInfo& movie);
  bool fill_pcm();  // one more block of PCM into the held buffer; false at the end
  std::int32_t serve(std::uint8_t* buffer, std::int32_t byte_count);

  std::ostream& console_;
  TVideoClock clock_;
  TSoundFormat format_;
  TWaveFormat source_format_;
  TWaveFormat target_format_;
  bool needs_conversion_ = false;
  bool through_stream_audio_ = false;
  TSoundRequest wanted_;
  std::unique_ptr<TAudioDecoder> decoder_;      // the direct path
  std::unique_ptr<TStreamAudio> stream_audio_;  // the DirectShow-shaped path
  std::vector<std::uint8_t> held_;              // PCM not yet handed out (from held_start_)
  std::size_t held_start_ = 0;
  std::vector<std::uint8_t> block_;             // one second read from the stream audio
  std::vector<std::uint8_t> chunk_buffer_;
  std::int64_t read_position_ = 0;
  bool end_reached_ = false;
};
