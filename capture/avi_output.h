// Module avi of morvix: the one capture file (AVI, or WAVE in bitmap mode),
// with the lazily created video and audio streams, and the last error text.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bitmap_files.h"
#include "general.h"
#include "riff_writer.h"

namespace morvix {

class TAviOutput {
 public:
  TAviOutput(TCaptureLog& log, TCaptureCounters& counters) : log_(log), counters_(counters) {}
  ~TAviOutput();
  TAviOutput(const TAviOutput&) = delete;
  TAviOutput& operator=(const TAviOutput&) = delete;

  // 0 on success; on failure the error text names the file.
  std::int32_t open_capture_file(const std::string& name);
  void close_capture_file();
  void show_capture_error() const;
  // Frame N = frame_counter goes to position N - 1; without data only the
  // stream is made (and its format set when asked).
  std::int32_t write_video_frame(const TFrameHeader& header, const std::uint8_t* data, std::int32_t size,
                                 bool format_change);
  std::int32_t write_sound_block(const std::uint8_t* data, std::int32_t length);
  // Has effect only before the video stream is made.
  void set_frame_delay(std::uint32_t microseconds) { frame_delay_ = microseconds; }
  std::uint32_t frame_delay() const { return frame_delay_; }

  bool file_open() const { return capture_file_ != nullptr; }
  const std::string& error_message() const { return error_message_; }
  // Tests lower the size at which a new RIFF begins (OpenDML).
  void set_riff_limit(std::uint64_t bytes) { riff_limit_ = bytes; }
  // The movie being played: the capture file is never opened over it.
  void keep_file(const TFileIdentity& movie) { movie_ = movie; }
  // Bitmap mode: `frames` bitmap files were written when a write failure (the
  // system's error number `error`) ended the recording; the sound file is
  // closed with what it holds.
  void stop_recording(std::int32_t frames, int error);

  // Sound format, written by the sound capture at CreateSoundBuffer.
  std::int32_t sample_rate = 22050;
  std::int32_t block_align = 4;
  std::array<std::uint8_t, 16> saved_wave_format{};

 private:
  // Closes the file; when a write failed (or `cut_short`, for the reason
  // `cause`), it is completed with what reached the disk, and the counters
  // keep what it holds.
  void end_recording(bool cut_short, std::int32_t bitmap_frames = -1, int cause = 0);
  void log_bitmaps_kept(std::int32_t frames, int error);
  // A frame of another size than the video stream's, placed into a frame of
  // the stream's size as the host shows pictures, centred on its screen.
  const std::uint8_t* fitted_frame(const TFrameHeader& header, const std::uint8_t* data, std::int32_t& size);

  TCaptureLog& log_;
  TCaptureCounters& counters_;
  std::unique_ptr<TMediaFile> capture_file_;
  int video_stream_ = -1;
  int audio_stream_ = -1;
  // The video stream's frame size: every frame written has it.
  std::int32_t video_width_ = 0;
  std::int32_t video_height_ = 0;
  std::vector<std::uint8_t> fitted_;
  bool size_change_logged_ = false;
  std::uint32_t frame_delay_ = kDefaultFrameDelay;
  std::uint64_t riff_limit_ = kOpenDmlRiffLimit;
  TFileIdentity movie_;
  std::string capture_name_;
  std::string error_message_;
  bool format_missing_logged_ = false;
};

}  // namespace morvix
