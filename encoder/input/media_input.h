// The small layer between quarvel's media input and the platform's media
// services: opening a file, finding a stream, decoding video frames by number
// and sound to PCM. Two twins implement it: the ffmpeg_*_posix.cpp files with
// FFmpeg's libraries, and on Windows avifile_video_windows.cpp and
// acm_directshow_sound_windows.cpp with AVIFile, the ACM and DirectShow (the
// media_foundation_*_windows.cpp files as its second reader); each keeps its
// own decoder states, and media_decoders.cpp the members of TVideoDecoder and
// TAudioDecoder they share. Only video_source, sound_source and stream_audio
// use it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "input/picture_rows.h"
#include "input/stream_audio.h"

// The failure code of a stream whose header describes no movie that can be
// converted (the platform's own code for a bad format).
extern const int broken_stream_code;

// What the media input's failure code means, in words ("Invalid data found
// when processing input"); empty when it has no text for it.
std::string media_error_text(int code);
// " (" + that text + ")", or nothing: what follows a failure code in a message.
inline std::string media_error_suffix(int code) {
  const std::string text = media_error_text(code);
  return text.empty() ? std::string() : " (" + text + ")";
}

// The stream header ("strh") of an AVI stream, as the AVI file stores it.
struct TAviStreamHeader {
  std::uint32_t handler = 0;  // four-character code, first character in the low byte
  std::uint32_t initial_frames = 0;
  std::uint32_t scale = 0;
  std::uint32_t rate = 0;
  std::uint32_t start = 0;
  std::uint32_t length = 0;
  std::uint32_t suggested_buffer_size = 0;
  std::int16_t frame_right = 0;
  std::int16_t frame_bottom = 0;
};

// The header of the number-th stream of type kind ("vids" or "auds") of an AVI
// file; nothing when the file is not an AVI or has no such stream.
std::optional<TAviStreamHeader> read_avi_stream_header(const std::string& path, const char kind[4],
                                                       int number);

// What the video source describes and publishes of a video stream.
struct TVideoStreamInfo {
  std::int64_t start = 0;   // first frame number
  std::int64_t length = 0;  // frame count
  std::int64_t rate = 0;    // frames per second = rate / scale
  std::int64_t scale = 0;   // 0: the stream gives no frame rate
  char handler[4] = {};     // four-character code (raw characters)
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t bit_count = 24;
  // The shape of one stored pixel (width : height); 1:1 where the stream
  // gives none.
  std::int32_t sample_aspect_num = 1;
  std::int32_t sample_aspect_den = 1;
  bool is_avi = false;
  double start_seconds = 0.0;  // time of frame `start` on the file's clock, which its other streams share
  // The service that reads the stream where it is not the platform's first
  // one (the description names it); empty otherwise.
  std::string reader;
};

class TVideoDecoderState;

// Decodes the first video stream of a file to pictures numbered as the video
// source counts frames.
class TVideoDecoder {
 public:
  TVideoDecoder();
  ~TVideoDecoder();
  TVideoDecoder(const TVideoDecoder&) = delete;
  TVideoDecoder& operator=(const TVideoDecoder&) = delete;

  // 0, or a negative FFmpeg error code (AVERROR_STREAM_NOT_FOUND without video).
  int open(const std::string& path);
  const TVideoStreamInfo& info() const;
  // Prepares the decoder and the conversion to 24-bit blue-green-red pictures
  // of width x height: the stream's own size, or a smaller one that every
  // frame is scaled down to with an area-averaging filter. False when there
  // is no decoder for the stream.
  bool open_decoder(std::int32_t width, std::int32_t height);
  // Threads the decoder may start of its own, set before open_decoder: 0 or
  // 1, none (it decodes on the thread that asks for the frame). A platform
  // decoder that starts none takes no notice.
  void set_decoding_threads(std::int32_t threads) { decoding_threads_ = threads; }
  std::int32_t decoding_threads() const { return decoding_threads_; }
  // Frame n converted into a 24-bit picture of the size given to open_decoder
  // at first_row, rows stride bytes apart (negative for a bottom-up picture),
  // its pixels in that order: the same colours in either, written in one
  // pass from what the platform decoded. False when the frame cannot be
  // decoded (outside the stream, a truncated or broken file).
  bool decode_frame(std::int64_t n, std::uint8_t* first_row, std::ptrdiff_t stride,
                    TPixelOrder order = TPixelOrder::blue_green_red);
  // Frames decoded since open and seeks made (for tests and the benchmark).
  std::int64_t frames_decoded() const;
  std::int64_t seeks() const;
  // After a failed open or open_decoder: what the file holds and how it can
  // be made readable, to follow the failure's message (" Contents: ...");
  // empty when there is nothing to add.
  std::string refusal_hint() const;

 private:
  std::unique_ptr<TVideoDecoderState> state_;
  std::int32_t decoding_threads_ = 0;
};

// What the sound sources describe of an audio stream.
struct TAudioStreamInfo {
  std::optional<TAviStreamHeader> avi;  // the AVI stream header, for AVI files
  TWaveFormat source;                   // the track's own format
  TWaveFormat target;                   // the PCM delivered
  std::string codec_name;               // the decoder's name for the track's codec ("AAC")
  bool needs_conversion = false;        // target differs from the stored bytes
  double duration_seconds = 0.0;        // -1 when unknown
  std::int64_t length_samples = 0;      // at the source rate
  bool can_seek = true;
  bool service_missing = false;         // the platform's generic sound service is not installed
  std::string reader;                   // as TVideoStreamInfo::reader
};

// The step of preparing the decoding that failed, and the failure code.
enum class TAudioDecoderStep {
  pcm_format,  // no PCM format for the track
  decoder,     // no decoder for it
  conversion,  // no conversion to the PCM chosen
};
struct TAudioDecoderFailure {
  int code = 0;  // negative
  TAudioDecoderStep step = TAudioDecoderStep::pcm_format;
};

class TAudioDecoderState;

// Decodes one audio stream of a file to PCM of the target format.
class TAudioDecoder {
 public:
  TAudioDecoder();
  ~TAudioDecoder();
  TAudioDecoder(const TAudioDecoder&) = delete;
  TAudioDecoder& operator=(const TAudioDecoder&) = delete;

  // first_stream: the first audio stream in file order; else FFmpeg's choice
  // of the primary one. Fills info().source. 0, or a negative FFmpeg error code.
  int open(const std::string& path, bool first_stream);
  // Chooses the PCM target (with the rate and channels asked for) and
  // prepares decoding (and resampling when the target differs). Nothing when
  // ready, else which step failed and why.
  std::optional<TAudioDecoderFailure> open_decoder(const TSoundRequest& wanted = {});
  const TAudioStreamInfo& info() const;
  // Appends the next PCM of the target format to out: the bytes appended,
  // 0 at the end of the track, a negative code when decoding failed.
  int decode_more(std::vector<std::uint8_t>& out);
  // Positions the next decode_more at PCM sample `sample` of the target rate,
  // counted from the start of the track (decoding from the start and dropping
  // what comes before, so the position is exact for every codec).
  bool seek_to_sample(std::int64_t sample);
  // Makes the track begin at `seconds` on the file's clock (the time of the
  // movie's first frame): a track that starts later is led in with silence,
  // one that starts earlier loses what comes before. Call before decoding.
  void set_time_origin(double seconds);

 private:
  std::unique_ptr<TAudioDecoderState> state_;
};
