// Media Foundation's source reader as the Windows media input's second
// reader, for the movies AVIFile cannot read: MP4, MKV, WMV, MOV, and AVIs
// whose codec has no installed decompressor (MJPEG, XVID). Pictures come as
// NV12 (or RGB32 where only that is offered) and are converted here to
// 24-bit blue-green-red as the Linux reader converts them; sound comes as
// 8- or 16-bit PCM at the track's own rate.
//
// Media Foundation is loaded when first asked for, not imported: on a system
// without it (Windows N editions without the media pack) every open fails
// with a code and the program runs on AVIFile alone.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "input/media_input.h"

// The name the stream descriptions give this reader.
inline constexpr const char* media_foundation_reader_name = "Media Foundation";

class TMediaFoundationVideoState;

// The first video stream of a file, frames numbered as the video source
// counts them: at the stream's nominal rate from its first picture, or, for
// an AVI that AVIFile described, by the AVI's own counting.
class TMediaFoundationVideo {
 public:
  TMediaFoundationVideo();
  ~TMediaFoundationVideo();
  TMediaFoundationVideo(const TMediaFoundationVideo&) = delete;
  TMediaFoundationVideo& operator=(const TMediaFoundationVideo&) = delete;

  // Opens the file and reads its first picture. 0, or a negative failure code.
  // counted: the stream as AVIFile describes it (start, length, rate, scale,
  // handler), which then stands for what the reader would give; null for the
  // reader's own description.
  int open(const std::wstring& path, const TVideoStreamInfo* counted);
  const TVideoStreamInfo& info() const;
  // Frame n as a 24-bit picture of info().width x height, its pixels in that
  // order, its top row at first_row, rows stride bytes apart. False outside
  // the stream or when the file cannot be decoded there.
  bool decode_frame(std::int64_t n, std::uint8_t* first_row, std::ptrdiff_t stride, TPixelOrder order);
  // What a failed open found out about the file: its container and, where
  // the reader got that far, its video codec ("an MP4 file with HEVC video").
  const std::string& contents() const;

 private:
  std::unique_ptr<TMediaFoundationVideoState> state_;
};

class TMediaFoundationAudioState;

// The first sound stream of a file as PCM.
class TMediaFoundationAudio {
 public:
  TMediaFoundationAudio();
  ~TMediaFoundationAudio();
  TMediaFoundationAudio(const TMediaFoundationAudio&) = delete;
  TMediaFoundationAudio& operator=(const TMediaFoundationAudio&) = delete;

  // Opens the track, chooses its PCM and reads its first block. 0, or a
  // negative failure code. Fills info() (source, target, codec name,
  // duration, length; reader named).
  int open(const std::wstring& path);
  // Opens the track again to deliver PCM of that rate and channel count
  // (0: the track's own) instead. 0, or a negative failure code.
  int reopen_as(std::uint32_t sample_rate, std::uint16_t channels);
  const TAudioStreamInfo& info() const;
  // When the track's first sound plays, in seconds on the file's clock.
  double start_seconds() const;
  // Appends the next PCM to out: the bytes appended, 0 at the end of the
  // track, a negative code once when the reader failed (then the end).
  int decode_more(std::vector<std::uint8_t>& out);
  // Back to the start of the track.
  bool restart();

 private:
  std::unique_ptr<TMediaFoundationAudioState> state_;
};

// The kind of a movie file, by the signature its first bytes carry: "an AVI
// file", "an MP4 file", ... ; "no known movie format" when none is known.
std::string describe_movie_container(const std::string& path);

// The sound of a movie whose pictures Media Foundation reads is read by it
// too where AVIFile cannot open that sound; other sound files keep the
// DirectShow fallback. The video input notes the movie, the sound input asks.
void note_movie_read_through_media_foundation(const std::string& path);
bool movie_read_through_media_foundation(const std::string& path);
