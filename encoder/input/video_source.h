// The encoder's only source of pictures: the first video stream of the input
// movie, decoded with FFmpeg, handed out frame by frame as the work picture.
//
// Work picture: 24 bits a pixel stored blue, green, red; bottom row first;
// padded_width x padded_height (multiples of 16 x 8) with no gap between rows;
// the movie centred at x = (padded_width - movie_width) / 2,
// y = (padded_height - movie_height) / 2 counted from the top; the border is
// black and stays black. One buffer, owned here, overwritten by every
// get_avi_frame and valid until the next get_avi_frame or close_avi_input.
//
// Frame n is the stream's sample n as an AVI counts them; other containers are
// numbered at the stream's nominal rate, and a frame missing there repeats the
// one before it. Frames asked for in ascending order are decoded forward; a
// step backwards or a long jump seeks.
//
// With fit_picture (-fit) a movie whose padded picture would exceed the
// picture limit is scaled down first, every frame alike (see
// fitted_movie_size); movie_width and movie_height are then the scaled size,
// and padding and centring apply to it.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "input/frame_retiming.h"
#include "input/picture_rows.h"
#include "driver/run_error.h"
#include "driver/run_settings.h"
#include "driver/run_state.h"
#include "input/sound_source.h"

// The largest padded picture a movie may have.
constexpr std::int32_t largest_picture_width = 640;
constexpr std::int32_t largest_picture_height = 480;

struct TPictureSize {
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const TPictureSize&) const = default;
};

// The size a movie of width x height, each pixel sample_aspect_num :
// sample_aspect_den wide to high, is given by -fit: unchanged when its padded
// picture already fits the limit; otherwise the largest size of the shape it
// is displayed with (square pixels) that fits 640x480, each side rounded to
// the nearest whole pixel and never larger than the displayed size. The
// padding to 16 x 8 then stays inside the limit, since 640 and 480 are
// multiples of it; the sides are not rounded to the block grid, which would
// change the shape by up to 2% (a 2.39:1 film at 640 wide is 268 rows high,
// between 264 and 272), while the padding costs at most a thin black band.
TPictureSize fitted_movie_size(std::int32_t width, std::int32_t height, std::int32_t sample_aspect_num,
                               std::int32_t sample_aspect_den);

class TVideoDecoder;  // private FFmpeg decoding state
class TConsolePreview;

class TVideoSource {
 public:
  // settings must outlive the source: get_avi_frame reads preview. console
  // receives every line the video and sound sources print.
  TVideoSource(const TRunSettings& settings, std::ostream& console);
  ~TVideoSource();
  TVideoSource(const TVideoSource&) = delete;
  TVideoSource& operator=(const TVideoSource&) = delete;

  // Opens the video stream, prints its description, prepares the decoder and
  // the work picture, then opens the sound track of audio_name (printing its
  // lines, with the DirectShow fallback). Throws TRunError with the reason
  // when frames cannot be read; a missing sound track is not a failure.
  void open_avi_input(const std::string& video_name, const std::string& audio_name);

  // The work picture of frame frame_number (info().first_frame up to
  // first_frame + frame_count - 1), never null. Throws TRunError "Cannot
  // decompress data" when the frame cannot be decoded; before a successful
  // open, one whose whole line is "get_avi_frame: pgf not initialized".
  const std::uint8_t* get_avi_frame(std::int32_t frame_number);

  // The two halves of get_avi_frame, for a reader that decodes ahead of the
  // coder. decode_avi_frame: frame frame_number into picture, a work picture
  // of work_picture_size() bytes whose border the caller keeps black; throws
  // as get_avi_frame does. It touches only the decoder, so one thread may
  // decode while another uses the rest of the source (the sound, the
  // preview), as long as no two decode at a time. show_preview: the "-play"
  // picture of a decoded work picture.
  void decode_avi_frame(std::int32_t frame_number, std::uint8_t* picture);
  void show_preview(const std::uint8_t* picture);
  // Frame frame_number as the coders take it, decoded straight into rgb: the
  // padded picture top row first, red-green-blue (what frame_to_rgb_flipped
  // makes of the work picture), its border kept black by the caller. Throws
  // and may run beside the rest of the source as decode_avi_frame does.
  void decode_coder_frame(std::int32_t frame_number, std::uint8_t* rgb);
  // Whether show_preview draws: "-play" on a terminal.
  bool shows_preview() const;

  // Releases the decoder, the work picture and the sound track; safe to call
  // whatever was opened, and more than once.
  void close_avi_input();

  const TMovieInfo& info() const { return info_; }
  std::int32_t work_picture_size() const { return work_picture_size_; }
  // Bytes of one decoded frame at the stream's bit depth, rows padded to 4 pixels.
  std::int32_t frame_byte_size() const { return frame_byte_size_; }
  // Bit count of the stream's format (24 where the container gives none).
  std::int32_t bits_per_pixel() const { return bits_per_pixel_; }
  // Rate and scale of the video stream (25 / 1 when it gives no rate).
  const TVideoClock& clock() const { return clock_; }

  TSoundSource& sound() { return *sound_; }
  bool has_sound() const { return sound_->has_sound(); }
  // Decided when the sound was opened: the track is read through the generic
  // source, because use_directshow asked for it or because the direct path
  // found no track.
  bool sound_through_stream_audio() const { return sound_through_stream_audio_; }

 private:
  void open_video_stream(const std::string& video_name);
  void choose_picture_size();
  void print_description();
  void assume_frame_rate_if_missing();
  void retime_frames();
  void size_work_picture();
  void open_sound(const std::string& video_name, const std::string& audio_name);
  // The movie's top row inside a work picture.
  std::ptrdiff_t top_row_offset() const;
  // The frame into the movie's rectangle, its top row at first_row.
  void decode_into(std::int32_t frame_number, std::uint8_t* first_row, std::ptrdiff_t stride, TPixelOrder order);

  const TRunSettings& settings_;
  std::ostream& console_;
  bool sound_through_stream_audio_ = false;
  std::unique_ptr<TVideoDecoder> decoder_;
  std::unique_ptr<TSoundSource> sound_;
  std::unique_ptr<TConsolePreview> preview_;
  TMovieInfo info_;
  TVideoClock clock_;
  std::optional<TFrameRetiming> retiming_;  // -r: the frames at the asked rate
  std::vector<std::uint8_t> work_picture_;
  std::int32_t work_picture_size_ = 0;
  std::int32_t frame_byte_size_ = 0;
  std::int32_t bits_per_pixel_ = 24;
  std::int32_t x_offset_ = 0;
  std::int32_t y_offset_ = 0;
};
