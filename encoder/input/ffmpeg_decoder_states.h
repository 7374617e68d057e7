// What the FFmpeg input keeps of an open video stream and an open sound
// track, behind TVideoDecoder and TAudioDecoder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "input/ffmpeg_container.h"
#include "input/ffmpeg_picture_conversion.h"
#include "input/media_input.h"

class TVideoDecoderState {
 public:
  std::string file_name;
  TFormatPtr format;
  TCodecPtr codec;
  TFramePictureConversion conversion;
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
  // FFmpeg reads what it can open: a refusal has nothing to add.
  std::string refusal_hint;

  int open(const std::string& name);
  bool open_decoder(std::int32_t width, std::int32_t height, std::int32_t threads);
  bool decode_frame(std::int64_t n, std::uint8_t* first_row, std::ptrdiff_t stride, TPixelOrder order);

 private:
  std::int64_t index_of(const AVFrame* frame);
  int next_frame(AVFrame* into);  // 0 frame, AVERROR_EOF at the end, other < 0 fault
  int count_frames_then_restart();
  void forget_frames();
  bool reopen_at_start();
  bool seek_near(std::int64_t n);
  bool convert(const AVFrame* frame, std::uint8_t* first_row, std::ptrdiff_t stride, TPixelOrder order);
};

class TAudioDecoderState {
 public:
  std::string file_name;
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
  int convert_frame(std::vector<std::uint8_t>& out);
  int prepare_resample();
};
