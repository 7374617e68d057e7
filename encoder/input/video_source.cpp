// The video stream of the input movie, decoded into the work picture.
#include "input/video_source.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <limits>
#include <new>

#include "console/console_text.h"
#include "console/console_preview.h"
#include "input/media_input.h"
#include "input/frame_reader.h"

namespace {

std::string fixed2(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

std::string hex8(int code) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(code));
  return text;
}

std::int32_t padded_to(std::int32_t side, std::int32_t step) { return ((side - 1) / step + 1) * step; }

// a / b rounded to the nearest integer, halves up (a, b > 0).
std::int64_t rounded_quotient(std::int64_t a, std::int64_t b) { return (2 * a + b) / (2 * b); }

std::int32_t to_int32(std::int64_t v) {
  if (v > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (v < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

// The frame rate a movie is given when its stream states none.
constexpr std::int32_t assumed_frame_rate = 25;
// The fastest movie coded: 125 us a frame in the MVE timer.
constexpr std::int32_t max_frames_per_second = 1000;

}  // namespace

TPictureSize fitted_movie_size(std::int32_t width, std::int32_t height, std::int32_t sample_aspect_num,
                               std::int32_t sample_aspect_den) {
  if (padded_to(width, 16) <= largest_picture_width && padded_to(height, 8) <= largest_picture_height)
    return {width, height};
  if (sample_aspect_num <= 0 || sample_aspect_den <= 0) sample_aspect_num = sample_aspect_den = 1;
  // Integer arithmetic throughout, so that both platforms round alike. The
  // displayed width is width * num / den; the limit's shape is 640 : 480.
  const std::int64_t num = sample_aspect_num, den = sample_aspect_den;
  const std::int64_t w = width, h = height;
  const std::int64_t display_w = w * num;  // over den
  std::int64_t out_w = 0, out_h = 0;
  if (display_w * largest_picture_height >= largest_picture_width * h * den) {
    // Wider than 4:3: the width meets the limit.
    if (display_w >= largest_picture_width * den) {
      out_w = largest_picture_width;
      out_h = rounded_quotient(h * largest_picture_width * den, display_w);
    } else {
      out_w = rounded_quotient(display_w, den);
      out_h = h;
    }
  } else if (h >= largest_picture_height) {
    out_h = largest_picture_height;
    out_w = rounded_quotient(display_w * largest_picture_height, den * h);
  } else {
    out_w = rounded_quotient(display_w, den);
    out_h = h;
  }
  return {static_cast<std::int32_t>(std::clamp<std::int64_t>(out_w, 1, largest_picture_width)),
          static_cast<std::int32_t>(std::clamp<std::int64_t>(out_h, 1, largest_picture_height))};
}

TVideoSource::TVideoSource(const TRunSettings& settings, std::ostream& console)
    : settings_(settings), console_(console), sound_(std::make_unique<TSoundSource>(console)) {}

TVideoSource::~TVideoSource() { close_avi_input(); }

void TVideoSource::open_avi_input(const std::string& video_name, const std::string& audio_name) {
  close_avi_input();
  info_ = TMovieInfo{};
  open_video_stream(video_name);
  choose_picture_size();
  print_description();
  // A source that cannot hand out frames keeps no decoder.
  auto refuse = [this](const std::string& reason) {
    const std::string hint = decoder_->refusal_hint();
    decoder_.reset();
    throw TRunError(reason + hint);
  };
  if (info_.frames_per_second > max_frames_per_second) {
    // A frame time the MVE timer cannot count and no player can keep: a
    // broken header, not a movie. (Every buffer sized by the rate is bounded
    // by this too.)
    refuse("The video stream gives " + fixed2(info_.frames_per_second) + " frames per second; at most " +
           std::to_string(max_frames_per_second) + " can be coded.");
  }
  assume_frame_rate_if_missing();
  retime_frames();
  size_work_picture();
  decoder_->set_decoding_threads(input_decoding_threads(settings_.threads));
  if (!decoder_->open_decoder(info_.movie_width, info_.movie_height))
    refuse("Cannot open converter for this format. Try to re-compress your movie.");
  const std::int64_t size = std::int64_t{info_.padded_width} * info_.padded_height * 3;
  try {
    if (size > std::numeric_limits<std::int32_t>::max()) throw std::bad_alloc();
    work_picture_.assign(static_cast<std::size_t>(size), 0);  // the black border
  } catch (const std::bad_alloc&) {
    refuse("Cannot allocate output bitmap");
  }
  work_picture_size_ = static_cast<std::int32_t>(size);
  if (settings_.preview) preview_ = std::make_unique<TConsolePreview>(STDOUT_FILENO);
  open_sound(video_name, audio_name);
}

void TVideoSource::open_video_stream(const std::string& video_name) {
  decoder_ = std::make_unique<TVideoDecoder>();
  auto refuse = [this](int code) {
    const std::string hint = decoder_->refusal_hint();
    decoder_.reset();
    throw TRunError("Error opening video stream: " + hex8(code) + media_error_suffix(code) + hint);
  };
  int r = decoder_->open(video_name);
  if (r < 0) refuse(r);
  const TVideoStreamInfo& v = decoder_->info();
  // Frame numbers must stay countable: the driver adds the count to the start.
  if (v.start < 0 || v.length < 0 || v.start + v.length > std::numeric_limits<std::int32_t>::max())
    refuse(broken_stream_code);
  info_.first_frame = to_int32(v.start);
  info_.frame_count = to_int32(v.length);
  info_.movie_width = v.width;
  info_.movie_height = v.height;
  if (v.rate > 0 && v.scale > 0) {
    info_.frames_per_second = static_cast<double>(v.rate) / static_cast<double>(v.scale);
    info_.fps_rounded = to_int32(static_cast<std::int64_t>(std::nearbyint(info_.frames_per_second)));
    clock_ = TVideoClock{v.rate, v.scale, v.start_seconds};
  }
  clock_.start_seconds = v.start_seconds;
  bits_per_pixel_ = v.bit_count;
  // Rows padded to a multiple of 4 pixels, at the stream's own bit depth.
  frame_byte_size_ = to_int32((std::int64_t{v.width} + 3) / 4 * v.height * v.bit_count / 2);
}

void TVideoSource::choose_picture_size() {
  if (!settings_.fit_picture) return;
  const TVideoStreamInfo& v = decoder_->info();
  const TPictureSize size = fitted_movie_size(v.width, v.height, v.sample_aspect_num, v.sample_aspect_den);
  info_.movie_width = size.width;
  info_.movie_height = size.height;
}

void TVideoSource::print_description() {
  const TVideoStreamInfo& v = decoder_->info();
  const bool has_rate = v.rate > 0 && v.scale > 0;
  // Without a rate the frames are counted at the assumed one.
  const double seconds = has_rate ? static_cast<double>(v.length) * v.scale / v.rate
                                  : static_cast<double>(v.length) / assumed_frame_rate;
  console_ << "Input video stream info:\n";
  console_ << "    first frame: " << v.start << "   " << v.length << " frames  (" << fixed2(seconds)
           << " seconds)\n";
  console_ << "    width: " << v.width << "   height: " << v.height << "\n";
  if (info_.movie_width != v.width || info_.movie_height != v.height)
    console_ << "    scaled to: " << info_.movie_width << "x" << info_.movie_height << "\n";
  if (has_rate) console_ << "    framerate: " << fixed2(static_cast<double>(v.rate) / v.scale) << " fps";
  console_ << "    picture format: ";
  console_.write(v.handler, 4);
  console_ << "    bits per pixel: " << v.bit_count << "\n";
  if (!v.reader.empty()) console_ << "    read through: " << v.reader << "\n";
}

void TVideoSource::assume_frame_rate_if_missing() {
  if (info_.fps_rounded > 0) return;
  // The timer, the sound chunks and the rate control all need a rate; they
  // all get the same one.
  console_ << "Warning: The video stream gives no frame rate; " << assumed_frame_rate
           << " frames per second are assumed.\n";
  info_.frames_per_second = assumed_frame_rate;
  info_.fps_rounded = assumed_frame_rate;
  clock_ = TVideoClock{assumed_frame_rate, 1, clock_.start_seconds};
}

// -r: the movie gets the asked rate, its frames dropped or repeated at their
// times; the frame numbers handed in from here on count at the new rate, and
// the sound, which is opened after this, is cut into chunks of that rate.
void TVideoSource::retime_frames() {
  retiming_.reset();
  if (!(settings_.frame_rate > 0)) return;
  const TFrameRetiming r = frame_retiming(clock_.rate, clock_.scale, info_.frame_count, settings_.frame_rate);
  retiming_ = r;
  info_.frames_per_second = static_cast<double>(r.rate) / static_cast<double>(r.scale);
  info_.fps_rounded = to_int32(static_cast<std::int64_t>(std::nearbyint(info_.frames_per_second)));
  info_.frame_count = to_int32(r.frame_count());
  clock_ = TVideoClock{r.rate, r.scale, clock_.start_seconds};
  console_ << "    frame rate changed to: " << fixed2(info_.frames_per_second) << " fps   " << info_.frame_count
           << " frames\n";
}

void TVideoSource::size_work_picture() {
  const std::int32_t w = info_.movie_width;
  const std::int32_t h = info_.movie_height;
  info_.padded_width = padded_to(w, 16);
  info_.padded_height = padded_to(h, 8);
  x_offset_ = (info_.padded_width - w) / 2;
  y_offset_ = (info_.padded_height - h) / 2;
}

void TVideoSource::open_sound(const std::string& video_name, const std::string& audio_name) {
  if (settings_.no_sound) {
    console_ << "Ignoring soundtrack.\n";
    return;
  }
  if (audio_name != video_name) console_ << "Soundtrack from " << quoted_name(audio_name) << "\n";
  sound_through_stream_audio_ = settings_.use_directshow;
  if (sound_through_stream_audio_) console_ << "Using DirectShow for audio input.\n";
  sound_->set_wanted_format({static_cast<std::uint32_t>(settings_.sound_rate),
                             static_cast<std::uint16_t>(settings_.sound_channels)});
  TSoundOpen result = sound_->open_sound_track(video_name, audio_name, info_, clock_, sound_through_stream_audio_);
  if (!sound_through_stream_audio_ && result == TSoundOpen::not_found) {
    console_ << "Trying DirectShow for audio input.\n";
    // From here on the sound is read through the generic source for the whole run.
    sound_through_stream_audio_ = true;
    sound_->open_sound_track(video_name, audio_name, info_, clock_, true);
  }
  if (!sound_->has_sound()) console_ << "No soundtrack.\n";
}

std::ptrdiff_t TVideoSource::top_row_offset() const {
  // The movie's top row lies y_offset rows below the picture's top, which is
  // the last row in memory of the bottom-up work picture.
  const std::ptrdiff_t row_bytes = std::ptrdiff_t{info_.padded_width} * 3;
  return (std::ptrdiff_t{info_.padded_height} - 1 - y_offset_) * row_bytes + std::ptrdiff_t{x_offset_} * 3;
}

void TVideoSource::decode_into(std::int32_t frame_number, std::uint8_t* first_row, std::ptrdiff_t stride,
                               TPixelOrder order) {
  if (!decoder_ || work_picture_.empty()) throw TRunError("get_avi_frame: pgf not initialized", "");
  const std::int64_t source_frame =
      retiming_ ? info_.first_frame + retiming_->source_frame(std::int64_t{frame_number} - info_.first_frame)
                : frame_number;
  if (!decoder_->decode_frame(source_frame, first_row, stride, order)) throw TRunError("Cannot decompress data");
}

void TVideoSource::decode_avi_frame(std::int32_t frame_number, std::uint8_t* picture) {
  const std::ptrdiff_t row_bytes = std::ptrdiff_t{info_.padded_width} * 3;
  decode_into(frame_number, picture + top_row_offset(), -row_bytes, TPixelOrder::blue_green_red);
}

void TVideoSource::decode_coder_frame(std::int32_t frame_number, std::uint8_t* rgb) {
  // Top-down: the movie's top row lies y_offset rows below the picture's first.
  const std::ptrdiff_t row_bytes = std::ptrdiff_t{info_.padded_width} * 3;
  decode_into(frame_number, rgb + y_offset_ * row_bytes + std::ptrdiff_t{x_offset_} * 3, row_bytes,
              TPixelOrder::red_green_blue);
}

bool TVideoSource::shows_preview() const { return preview_ && settings_.preview && preview_->active(); }

void TVideoSource::show_preview(const std::uint8_t* picture) {
  if (!shows_preview()) return;
  const std::ptrdiff_t row_bytes = std::ptrdiff_t{info_.padded_width} * 3;
  preview_->show(picture + top_row_offset(), info_.movie_width, info_.movie_height, -row_bytes);
}

const std::uint8_t* TVideoSource::get_avi_frame(std::int32_t frame_number) {
  decode_avi_frame(frame_number, work_picture_.data());
  show_preview(work_picture_.data());
  return work_picture_.data();
}

void TVideoSource::close_avi_input() {
  if (sound_) sound_->close_sound();
  decoder_.reset();
  preview_.reset();
  work_picture_.clear();
  work_picture_.shrink_to_fit();
  work_picture_size_ = 0;
}
