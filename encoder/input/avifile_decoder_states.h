// What the Windows media input keeps of an open video stream (AVIFile, with
// Media Foundation as the second reader) and an open sound track (AVIFile
// and the ACM, DirectShow's multimedia streaming, or Media Foundation),
// behind TVideoDecoder and TAudioDecoder.
#pragma once

#include <windows.h>
#include <mmreg.h>
#include <msacm.h>
#include <vfw.h>
#include <amstream.h>
#include <austream.h>
#include <mmstream.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "input/media_foundation_input.h"
#include "input/media_input.h"

class TVideoDecoderState {
 public:
  std::string file_name;  // for the error line of a fault in the services
  PAVISTREAM stream = nullptr;
  PGETFRAME frames = nullptr;
  TVideoStreamInfo info;
  // Uncompressed frames are read as stored, behind the stream's own format:
  // Wine's frame decompressor returns the key frame before a request instead
  // of the frame itself when there is no decompressor to run.
  bool read_directly = false;
  std::vector<std::uint8_t> packed_frame;  // format (with colour table), then the bits
  std::size_t packed_header_bytes = 0;
  std::int64_t first_sample = 0;
  std::int64_t sample_count = 0;
  HDC decoded_dc = nullptr;
  HDC work_dc = nullptr;
  HBITMAP decoded_bitmap = nullptr;  // a copy of the decompressor's frame
  void* decoded_bits = nullptr;
  std::size_t decoded_bytes = 0;
  HBITMAP work_bitmap = nullptr;  // 24 bits, bottom-up, the picture's size
  void* work_bits = nullptr;
  LONG picture_width = 0;  // the size frames are converted to
  LONG picture_height = 0;
  bool stretch_by_halftone = false;  // else a smaller picture is averaged here from a full-size copy
  std::int64_t decoded = 0;
  // AVIFile seeks by itself (to the key frame before a request); nothing is counted here.
  std::int64_t seeks = 0;
  // The second reader, for a movie AVIFile cannot open or decode; it fills
  // the full-size work bitmap, and everything after that is shared.
  std::unique_ptr<TMediaFoundationVideo> foundation;
  std::string refusal_hint;

  ~TVideoDecoderState();
  int open(const std::string& name);
  // Decompressors start no threads of their own here: threads goes unused.
  bool open_decoder(std::int32_t width, std::int32_t height, std::int32_t threads);
  bool decode_frame(std::int64_t n, std::uint8_t* first_row, std::ptrdiff_t stride, TPixelOrder order);

 private:
  bool open_frame_decompressor();
  int open_through_media_foundation(const std::string& name, const TVideoStreamInfo* counted, int avifile_code);
  bool copy_decoded(const BITMAPINFOHEADER* packed);
  bool deliver_work_picture(std::uint8_t* first_row, std::ptrdiff_t stride, TPixelOrder order);
};

class TAudioDecoderState {
 public:
  std::string file_name;  // for the error line of a fault in the services
  TAudioStreamInfo info;
  bool through_directshow = false;

  // AVIFile and the ACM.
  PAVISTREAM stream = nullptr;
  AVISTREAMINFOA stream_info{};
  std::vector<std::uint8_t> source_format;  // the track's WAVEFORMATEX with its extra bytes
  WAVEFORMATEX target{};
  HACMSTREAM conversion = nullptr;
  ACMSTREAMHEADER header{};
  bool header_prepared = false;
  std::vector<std::uint8_t> source;  // one second of the track as stored
  std::size_t source_held = 0;       // unconverted bytes at the start of source
  std::vector<std::uint8_t> pcm;     // two seconds of converted sound
  LONG read_position = 0;
  LONG samples_per_read = 1;
  bool end_reached = false;

  // DirectShow multimedia streaming.
  IAMMultiMediaStream* multimedia = nullptr;
  IMediaStream* media = nullptr;
  IAudioMediaStream* audio = nullptr;
  IAudioData* audio_data = nullptr;
  IAudioStreamSample* sample = nullptr;
  std::vector<std::uint8_t> sample_buffer;
  bool stream_ended = false;
  bool stream_read = false;        // a sample was updated: the start is behind
  bool service_can_seek = false;   // the multimedia stream says it can seek
  // What an MP3 file's own tag says of its sound, which the service's decoder
  // keeps: samples to drop ahead of it, samples of it (-1: up to the end).
  std::int64_t lead_in_left = 0;
  std::int64_t stated_samples_left = -1;

  // Media Foundation, for the sound of a movie it reads the pictures of.
  std::unique_ptr<TMediaFoundationAudio> foundation;

  // Alignment to the movie's clock: where the track begins on it, where the
  // movie's first frame is, and what is still to lead in or to drop (in
  // samples of the target format).
  double track_start_seconds = 0.0;
  bool has_time_origin = false;
  double time_origin = 0.0;
  bool aligned = false;
  std::int64_t silence_left = 0;
  std::int64_t drop_left = 0;
  // Samples still to drop before the position a seek asked for.
  std::int64_t skip_left = 0;
  // A seek restarts an ACM conversion at the track's start.
  bool restart_conversion = false;

  ~TAudioDecoderState();
  int open(const std::string& name, bool first_stream);
  std::optional<TAudioDecoderFailure> open_decoder(const TSoundRequest& wanted);
  int decode_more(std::vector<std::uint8_t>& out);
  bool seek_to_sample(std::int64_t sample_number);

 private:
  int decode_aligned(std::vector<std::uint8_t>& out);
  template <class Decode>
  int decode_dropping(std::vector<std::uint8_t>& out, std::int64_t& left, std::int64_t align, Decode decode);
  int decode_track(std::vector<std::uint8_t>& out);
  int open_avi_track(const std::string& name);
  int open_multimedia_stream(const std::string& name);
  int read_avi_samples();
  int read_multimedia_samples();
  int decode_converted(std::vector<std::uint8_t>& out);
  int decode_from_multimedia_stream(std::vector<std::uint8_t>& out);
  int decode_stated_sound(std::vector<std::uint8_t>& out);
};
