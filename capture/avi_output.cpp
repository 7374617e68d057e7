/*
 * Writes captured frames and sound blocks into one media file and reports how the recording ended.
 * The file is opened first; each stream is then created by the first write that needs it, and a
 * negative stream index marks one not made yet. Writes take their positions from the shared
 * counters: the caller advances the frame counter, while the sound byte count is advanced here.
 * Closing, destruction and errors that leave no room all lead to one ending routine, which
 * discards or completes the file and releases it. Without an open file, writes succeed and do
 * nothing.
 */
#include "avi_output.h"

#include <algorithm>
#include <cstring>

#include "host_process.h"

namespace morvix {

namespace {
// The cast to unsigned keeps a negative code at 8 digits: -1 gives "Error=FFFFFFFF", while
// widening it directly to 64 bits would give sixteen digits.
std::string error_code_text(std::int32_t code) { return "Error=" + hex_text(static_cast<std::uint32_t>(code), 8); }

// Results after which the file cannot take more: the disk or the file size
// limit refused bytes, or the format's sizes are used up.
bool file_cannot_grow(std::int32_t code) { return code == AVIERR_FILEWRITE || code == AVIERR_BADSIZE; }
}  // namespace

// Ending the recording uses the log and the counters, which are held by reference, so both must
// outlive this object. TCaptureLibrary ensures it by declaring them before its avi member.
TAviOutput::~TAviOutput() { close_capture_file(); }

std::int32_t TAviOutput::open_capture_file(const std::string& name) {
  // While a file is open, a second call changes nothing and reports success, even for another
  // name.
  if (capture_file_ != nullptr) return AVIERR_OK;
  std::int32_t error = AVIERR_OK;
  bool refused = false;
  capture_file_ = create_media_file(name, error, riff_limit_, movie_, &refused);
  if (capture_file_ == nullptr) {
    // Kept whole, however long the name: the box shows the full path.
    error_message_ = "Cannot create output file:\n" + name;
    if (refused) log_.line("Output file " + name + " is the movie being played: it is not recorded over");
    return error;
  }
  capture_name_ = name;
  video_stream_ = -1;
  audio_stream_ = -1;
  return AVIERR_OK;
}

void TAviOutput::close_capture_file() { end_recording(false); }

void TAviOutput::stop_recording(std::int32_t frames, int error) {
  // Set before end_recording(), because its branch for a sound file that never got a stream
  // returns without touching the counters; the other branches replace these values with what was
  // really kept.
  counters_.recording_stopped = true;
  counters_.frames_recorded = frames;
  if (capture_file_ != nullptr)
    end_recording(true, frames, error);
  else
    log_bitmaps_kept(frames, error);
}

void TAviOutput::log_bitmaps_kept(std::int32_t frames, int error) {
  log_.line("Recording stopped, the output cannot be written (" + std::string(std::strerror(error)) + "): " +
            std::to_string(frames) + " bitmaps kept");
}

// Has three outcomes: a file without media is discarded, a bitmap-mode sound file without an audio
// stream is discarded, and anything else is closed and reported. A negative bitmap_frames means
// the caller has no count of its own, so the frame counter is used. A repeated call returns at
// once, since each outcome releases the file.
void TAviOutput::end_recording(bool cut_short, std::int32_t bitmap_frames, int cause) {
  if (capture_file_ == nullptr) return;
  const bool bitmaps = is_wave_name(capture_name_);
  if (!bitmaps && !capture_file_->holds_media()) {
    // Nothing a player could show: the file is not put in its name's place,
    // and an earlier recording of that name stays.
    log_.line("Nothing recorded: " + capture_name_ + " is not written");
    // The file's own error number wins over the caller's cause. It has to be read here, as the
    // file object is gone after the reset below.
    const int error = capture_file_->write_errno() != 0 ? capture_file_->write_errno() : cause;
    capture_file_->discard();
    capture_file_.reset();
    video_stream_ = -1;
    audio_stream_ = -1;
    if (cut_short) {
      counters_.recording_stopped = true;
      counters_.frames_recorded = 0;
      counters_.sound_recorded = 0;
      log_.line("Recording stopped, the output cannot be written (" +
                std::string(error != 0 ? std::strerror(error) : "the file has reached its largest size") +
                "): nothing recorded");
    }
    return;
  }
  // In AVI mode this only logs the lack of sound and goes on to close the file, whose video is
  // still worth keeping.
  if (audio_stream_ < 0) {
    // No sound format ever reached a stream: a sound file or an audio stream
    // without one is something no player opens, so none is left.
    log_.line("No sound recorded: " + capture_name_ + (bitmaps ? " removed" : " has no audio stream"));
    if (bitmaps) {
      const int error = capture_file_->write_errno() != 0 ? capture_file_->write_errno() : cause;
      capture_file_->discard();
      capture_file_.reset();
      video_stream_ = -1;
      if (cut_short) log_bitmaps_kept(bitmap_frames >= 0 ? bitmap_frames : counters_.frame_counter, error);
      return;
    }
  }
  const std::int32_t result = capture_file_->close();
  if (!capture_file_->kept_as().empty())
    log_.line("Recording kept as " + capture_file_->kept_as() + ": " + capture_name_ + " cannot be replaced");
  // Read after close(), so that an error number recorded while the file was being completed also
  // turns an ordinary close into a stopped recording.
  const int error = capture_file_->write_errno() != 0 ? capture_file_->write_errno() : cause;
  if (cut_short || error != 0) {
    // The file was completed with what reached the disk; the report tells
    // what it holds, not what was handed over. In bitmap mode the frames are
    // the bitmaps written so far.
    const TMediaTotals kept = capture_file_->totals();
    counters_.recording_stopped = true;
    // An explicit bitmap count wins, then the frame counter; an AVI reports the frames the file
    // holds, capped to fit the 32-bit counter.
    counters_.frames_recorded =
        bitmaps ? (bitmap_frames >= 0 ? bitmap_frames : counters_.frame_counter)
                : static_cast<std::int32_t>(std::min<std::int64_t>(kept.video_frames, INT32_MAX));
    counters_.sound_recorded = kept.sound_bytes;
    const std::string reason = error != 0 ? std::strerror(error) : "the file has reached its largest size";
    const std::string what = bitmaps ? std::to_string(counters_.frames_recorded) + " bitmaps and " + capture_name_ +
                                           " keep "
                                     : capture_name_ + " keeps " + std::to_string(kept.video_frames) + " frames and ";
    if (result == AVIERR_OK)
      log_.line("Recording stopped, the output cannot be written (" + reason + "): " + what +
                std::to_string(kept.sound_bytes) + " sound bytes");
    else
      log_.line("Recording stopped, the output cannot be written (" + reason + "): " + capture_name_ +
                " cannot be completed");
  } else if (result != AVIERR_OK) {
    // Reached only when closing failed without an error number and nobody had cut the recording
    // short; the counters then stay as they were.
    error_message_ = "Cannot write output file. " + error_code_text(result);
    log_.line(error_message_);
  }
  capture_file_.reset();
  video_stream_ = -1;
  audio_stream_ = -1;
}

void TAviOutput::show_capture_error() const { show_message_box("Error", error_message_, TBoxIcon::error); }

// Frame numbers start at 1 and stream positions at 0, so the caller must have advanced
// frame_counter before calling: the first frame, counter 1, goes to position 0.
std::int32_t TAviOutput::write_video_frame(const TFrameHeader& header, const std::uint8_t* data,
                                           std::int32_t size, bool format_change) {
  if (capture_file_ == nullptr) return AVIERR_OK;
  const std::int32_t frame = counters_.frame_counter;
  const auto info_header = header.info_header();
  if (video_stream_ < 0) {
    TStreamInfo info;
    info.type = kStreamTypeVideo;
    info.flags = AVISTREAMINFO_FORMATCHANGES;
    info.quality = 10000;
    // Rate divided by scale gives frames per second: 1000000 / 66728 is about 14.99. The delay is
    // read only here, so changing it later does not affect an existing stream.
    info.scale = frame_delay_;
    info.rate = 1000000;
    info.frame_right = header.width;
    info.frame_bottom = header.height;
    info.default_format.assign(info_header.begin(), info_header.end());
    const std::int32_t e = capture_file_->create_stream(info, video_stream_);
    if (e != AVIERR_OK) {
      video_stream_ = -1;
      error_message_ = "Cannot add video stream into AVI file. " + error_code_text(e);
      // end_recording() releases capture_file_, so the method must return without touching it
      // again; the same holds after the other calls below.
      if (file_cannot_grow(e)) end_recording(true);
      return e;
    }
    video_width_ = header.width;
    video_height_ = header.height;
  }
  std::int32_t result = AVIERR_OK;
  if (format_change) {
    log_.line("Frame " + std::to_string(frame) + ": palette changed");
    const std::int32_t e = capture_file_->set_format(video_stream_, frame - 1, info_header.data(), info_header.size());
    if (e == AVIERR_OK) {
      video_width_ = header.width;
      video_height_ = header.height;
    } else {
      error_message_ = "Cannot set frame format. " + error_code_text(e);
      log_.line(error_message_);
      result = e;
      if (file_cannot_grow(e)) {
        end_recording(true);
        return e;
      }
    }
  }
  if (data == nullptr) return result;
  // fitted_frame() also changes size through its reference, so the write below gets a pointer and
  // a length that belong together.
  if (header.width != video_width_ || header.height != video_height_) data = fitted_frame(header, data, size);
  const std::int32_t e = capture_file_->write(video_stream_, frame - 1, 1, data, size, true);
  if (e != AVIERR_OK) {
    error_message_ = "Cannot write frame data. " + error_code_text(e);
    log_.line(std::to_string(frame) + ": " + error_message_);
    if (file_cannot_grow(e)) end_recording(true);
    return e;
  }
  return AVIERR_OK;
}

// The returned pointer refers to fitted_ and stays valid only until the next call refills that
// buffer.
const std::uint8_t* TAviOutput::fitted_frame(const TFrameHeader& header, const std::uint8_t* data,
                                             std::int32_t& size) {
  if (!size_change_logged_) {
    log_.line("Frame " + std::to_string(counters_.frame_counter) + ": picture of " + std::to_string(header.width) +
              "x" + std::to_string(header.height) + " placed into the recording's frames of " +
              std::to_string(video_width_) + "x" + std::to_string(video_height_));
    size_change_logged_ = true;
  }
  const std::int64_t out_row = std::int64_t{video_width_} * 2;
  // Pixels take two bytes each. Clearing the whole buffer leaves zeros wherever the picture does
  // not reach, and removes what the previous frame left.
  fitted_.assign(static_cast<std::size_t>(out_row * video_height_), 0);
  // Where the host puts a picture of w x h on its 640 x 480 screen: its left
  // edge at (640 - w) / 2, its bottom row at h / 2 + 239; rows are bottom-up.
  const std::int64_t dx = (640 - std::int64_t{header.width}) / 2 - (640 - std::int64_t{video_width_}) / 2;
  // Rows are centred too: a picture 240 high in a stream 480 high gives dy = 240 - 120 = 120, so
  // its rows 0 to 239 land in rows 120 to 359.
  const std::int64_t dy = std::int64_t{video_height_} / 2 - std::int64_t{header.height} / 2;
  const std::int64_t in_row = std::int64_t{header.width} * 2;
  // Clips the columns to those visible in the stream's frame. A 640-wide picture in a 320-wide
  // stream has dx = -160, so columns 160 to 479 are copied to 0 to 319; a 320-wide one in a
  // 640-wide stream has dx = 160 and is copied whole.
  const std::int64_t first_col = std::max<std::int64_t>(0, -dx);
  const std::int64_t last_col = std::min<std::int64_t>(header.width, video_width_ - dx);
  // When the data is shorter than the header's geometry needs, nothing is copied and the frame
  // stays zeroed, instead of reading past the end of the data.
  if (first_col < last_col && in_row * header.height <= size) {
    for (std::int64_t r = 0; r < header.height; ++r) {
      const std::int64_t out_r = r + dy;
      if (out_r < 0 || out_r >= video_height_) continue;
      std::memcpy(fitted_.data() + out_r * out_row + (first_col + dx) * 2, data + r * in_row + first_col * 2,
                  static_cast<std::size_t>((last_col - first_col) * 2));
    }
  }
  size = static_cast<std::int32_t>(fitted_.size());
  return fitted_.data();
}

std::int32_t TAviOutput::write_sound_block(const std::uint8_t* data, std::int32_t length) {
  if (capture_file_ == nullptr) return AVIERR_OK;
  // A format without block alignment cannot give sample positions; count bytes then.
  const std::int64_t align = std::max<std::int32_t>(block_align, 1);
  if (audio_stream_ < 0) {
    // Sound without a format cannot be played: its blocks are not recorded
    // (nor counted) until the host gives one; the stream is made then.
    if (!valid_wave_format(saved_wave_format.data(), saved_wave_format.size())) {
      if (!format_missing_logged_) {
        error_message_ = "Cannot set frame format. " + error_code_text(AVIERR_BADFORMAT);
        log_.line(error_message_);
        format_missing_logged_ = true;
      }
      return AVIERR_BADFORMAT;
    }
    TStreamInfo info;
    info.type = kStreamTypeAudio;
    info.quality = 10000;
    info.scale = static_cast<std::uint32_t>(align);
    // Dividing rate by scale gives samples per second: 22050 Hz with an alignment of 4 stores
    // 88200 over 4. The product is formed in 64 bits and clamped to 1 at least and the 32-bit
    // maximum at most.
    info.rate = static_cast<std::uint32_t>(
        std::clamp<std::int64_t>(std::int64_t{sample_rate} * align, 1, 0xFFFFFFFFll));
    info.sample_size = static_cast<std::uint32_t>(align);
    const std::int32_t e = capture_file_->create_stream(info, audio_stream_);
    if (e != AVIERR_OK) {
      audio_stream_ = -1;
      error_message_ = "Cannot add audio stream into AVI file. " + error_code_text(e);
      if (file_cannot_grow(e)) end_recording(true);
      return e;
    }
    const std::int32_t f = capture_file_->set_format(audio_stream_, 0, saved_wave_format.data(), saved_wave_format.size());
    if (f != AVIERR_OK) {
      error_message_ = "Cannot set frame format. " + error_code_text(f);
      log_.line(error_message_);
      if (file_cannot_grow(f)) end_recording(true);
      return f;
    }
  }
  if (data == nullptr) return AVIERR_OK;
  // Positions count samples, not bytes: after 88200 bytes with an alignment of 4, the next block
  // starts at sample 22050.
  const auto position = static_cast<std::int32_t>(std::min<std::int64_t>(counters_.sound_bytes / align, INT32_MAX));
  const auto samples = static_cast<std::int32_t>(length / align);
  const std::int32_t e = capture_file_->write(audio_stream_, position, samples, data, length, false);
  if (e != AVIERR_OK) {
    error_message_ = "Cannot write sound data. " + error_code_text(e);
    log_.line(std::to_string(counters_.sound_bytes) + ": " + error_message_);
  }
  // Also after a failed write, so that later sound keeps its place in time.
  counters_.sound_bytes += length;
  // Checked last, so that sound_bytes already includes this block when the recording is ended.
  if (file_cannot_grow(e)) end_recording(true);
  return e;
}

}  // namespace morvix
