// Media Foundation's pictures of a movie, numbered as the video source
// counts frames: see media_foundation_input.h.
#include "input/media_foundation_input.h"

#include <mfapi.h>
#include <mferror.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "input/four_character_code.h"
#include "input/media_foundation_pictures.h"
#include "input/media_foundation_reader.h"
#include "input/mp4_edit_list.h"

class TMediaFoundationVideoState {
 public:
  std::wstring path;
  IMFSourceReader* reader = nullptr;
  TVideoStreamInfo info;
  TPictureLayout layout;
  std::string contents;
  bool avi_counting = false;
  bool jpeg = false;        // the stream stores JPEG pictures
  bool timed = false;       // first_time is known
  LONGLONG first_time = 0;  // of the first picture: frames are counted from it
  TRawPicture current;      // latest picture at or before the request
  TRawPicture pending;      // picture after the request, kept for later
  std::int64_t last_index = -1;
  bool ended = false;
  bool broken = false;
  bool from_start = true;

  ~TMediaFoundationVideoState() { close_reader_for_good(reader); }
  int open(const std::wstring& name, const TVideoStreamInfo* counted);
  bool decode_frame(std::int64_t n, std::uint8_t* first_row, std::ptrdiff_t stride, TPixelOrder order);

 private:
  HRESULT open_reader();
  void describe_native_type();
  HRESULT read_layout();
  bool next_picture(TRawPicture& into);
  bool seek_near(std::int64_t n);
  bool convert(const TRawPicture& p, std::uint8_t* first_row, std::ptrdiff_t stride, TPixelOrder order) const;
  double seconds_per_frame() const {
    return info.rate > 0 && info.scale > 0 ? static_cast<double>(info.scale) / static_cast<double>(info.rate)
                                           : 1.0 / 25;
  }
};

HRESULT TMediaFoundationVideoState::open_reader() {
  ended = broken = false;
  const DWORD video = static_cast<DWORD>(MF_SOURCE_READER_FIRST_VIDEO_STREAM);
  HRESULT r = open_stream_reader(path, video, reader);
  if (FAILED(r)) return r;
  if (contents.empty()) describe_native_type();
  // NV12 first, converted here as the Linux reader converts; YUY2 where a
  // decoder gives only that (JPEG decoders may). RGB32 is the system's own
  // conversion, taken only where neither is offered (Wine's reader has no
  // converter to RGB32 at all). Wine's JPEG pictures come through 4:2:0
  // whichever format is asked for: YUY2 would keep no more of their chroma.
  HRESULT first_refusal = S_OK;
  for (const GUID* subtype : {&MFVideoFormat_NV12, &MFVideoFormat_YUY2, &MFVideoFormat_RGB32}) {
    TComPtr<IMFMediaType> type;
    r = make_output_type(MFMediaType_Video, *subtype, type.out());
    if (SUCCEEDED(r)) r = reader->SetCurrentMediaType(video, nullptr, type.get());
    if (SUCCEEDED(r)) return read_layout();
    if (first_refusal == S_OK) first_refusal = r;
  }
  return first_refusal;
}

// The stream as the file stores it: codec, frame rate, pixel shape.
void TMediaFoundationVideoState::describe_native_type() {
  TComPtr<IMFMediaType> native;
  if (FAILED(reader->GetNativeMediaType(static_cast<DWORD>(MF_SOURCE_READER_FIRST_VIDEO_STREAM), 0, native.out()))) {
    contents = "no video stream Media Foundation can find";
    return;
  }
  GUID subtype{};
  native->GetGUID(MF_MT_SUBTYPE, &subtype);
  const std::uint32_t code = subtype_code(subtype);
  const std::string name = is_printable_code(code) ? four_characters(code) : "    ";
  std::memcpy(info.handler, name.data(), 4);
  jpeg = jpeg || code == MAKEFOURCC('M', 'J', 'P', 'G');
  contents = is_printable_code(code) ? name + " video" : "video of a codec Media Foundation does not name";
  UINT32 rate = 0, scale = 0;
  if (SUCCEEDED(MFGetAttributeRatio(native.get(), MF_MT_FRAME_RATE, &rate, &scale)) && rate > 0 && scale > 0) {
    info.rate = rate;
    info.scale = scale;
  }
  UINT32 aspect_num = 0, aspect_den = 0;
  if (SUCCEEDED(MFGetAttributeRatio(native.get(), MF_MT_PIXEL_ASPECT_RATIO, &aspect_num, &aspect_den)) &&
      aspect_num > 0 && aspect_den > 0 && aspect_num < 65536 && aspect_den < 65536) {
    info.sample_aspect_num = static_cast<std::int32_t>(aspect_num);
    info.sample_aspect_den = static_cast<std::int32_t>(aspect_den);
  }
}

HRESULT TMediaFoundationVideoState::read_layout() {
  const DWORD video = static_cast<DWORD>(MF_SOURCE_READER_FIRST_VIDEO_STREAM);
  TComPtr<IMFMediaType> type;
  HRESULT r = reader->GetCurrentMediaType(video, type.out());
  if (FAILED(r)) return r;
  GUID subtype{};
  r = type->GetGUID(MF_MT_SUBTYPE, &subtype);
  if (FAILED(r)) return r;
  TPictureLayout l;
  if (subtype == MFVideoFormat_NV12)
    l.format = TPixelFormat::nv12;
  else if (subtype == MFVideoFormat_YUY2)
    l.format = TPixelFormat::yuy2;
  else if (subtype == MFVideoFormat_RGB32)
    l.format = TPixelFormat::rgb32;
  else
    return MF_E_INVALIDMEDIATYPE;
  UINT32 w = 0, h = 0;
  r = MFGetAttributeSize(type.get(), MF_MT_FRAME_SIZE, &w, &h);
  if (FAILED(r)) return r;
  if (w == 0 || h == 0 || w > largest_side || h > largest_side) return MF_E_INVALIDMEDIATYPE;
  l.width = w;
  l.height = h;
  // NV12 and YUY2 pair pixels: an odd width is stored with one column more.
  l.frame_width = l.format != TPixelFormat::rgb32 ? (w + 1) / 2 * 2 : w;
  l.frame_height = h;
  UINT32 stride = 0;
  if (SUCCEEDED(type->GetUINT32(MF_MT_DEFAULT_STRIDE, &stride))) l.default_stride = static_cast<std::int32_t>(stride);
  MFVideoArea area{};
  UINT32 area_size = 0;
  // The displayed part of a decoder's aligned picture (1920 x 1088 shows 1080 rows).
  if (SUCCEEDED(
          type->GetBlob(MF_MT_MINIMUM_DISPLAY_APERTURE, reinterpret_cast<UINT8*>(&area), sizeof area, &area_size)) &&
      area_size == sizeof area && area.Area.cx > 0 && area.Area.cy > 0 && area.OffsetX.value >= 0 &&
      area.OffsetY.value >= 0 &&
      static_cast<std::uint32_t>(area.OffsetX.value) + static_cast<std::uint32_t>(area.Area.cx) <= w &&
      static_cast<std::uint32_t>(area.OffsetY.value) + static_cast<std::uint32_t>(area.Area.cy) <= h) {
    l.crop_x = static_cast<std::uint32_t>(area.OffsetX.value);
    l.crop_y = static_cast<std::uint32_t>(area.OffsetY.value);
    l.width = static_cast<std::uint32_t>(area.Area.cx);
    l.height = static_cast<std::uint32_t>(area.Area.cy);
  }
  // JPEG pictures are full range where the type does not say otherwise.
  const UINT32 usual_range = jpeg ? MFNominalRange_0_255 : MFNominalRange_16_235;
  l.full_range = MFGetAttributeUINT32(type.get(), MF_MT_VIDEO_NOMINAL_RANGE, usual_range) == MFNominalRange_0_255;
  // The movie keeps the size it was described with.
  if (info.width > 0 &&
      (l.width != static_cast<std::uint32_t>(info.width) || l.height != static_cast<std::uint32_t>(info.height)))
    return MF_E_INVALIDMEDIATYPE;
  layout = l;
  return S_OK;
}

int TMediaFoundationVideoState::open(const std::wstring& name, const TVideoStreamInfo* counted) {
  path = name;
  // The AVI's own code tells JPEG pictures where the reader names only what it decodes to.
  jpeg = counted != nullptr && _strnicmp(counted->handler, "MJPG", 4) == 0;
  HRESULT r = open_reader();
  if (FAILED(r)) return windows_failure_code(r);
  const double seconds = presentation_seconds(reader);
  info.width = static_cast<std::int32_t>(layout.width);
  info.height = static_cast<std::int32_t>(layout.height);
  info.bit_count = 24;
  info.reader = media_foundation_reader_name;
  if (counted != nullptr) {
    // An AVI keeps the counting AVIFile gives it, as the Linux reader keeps
    // the stream header's.
    if (counted->width != info.width || counted->height != info.height)
      return windows_failure_code(MF_E_INVALIDMEDIATYPE);
    avi_counting = true;
    info.start = counted->start;
    info.length = counted->length;
    info.rate = counted->rate;
    info.scale = counted->scale;
    info.is_avi = true;
    info.start_seconds = counted->start_seconds;
    info.bit_count = counted->bit_count;
    std::memcpy(info.handler, counted->handler, 4);
  }
  // The first picture gives the stream's start on the file's clock.
  if (!next_picture(pending)) return windows_failure_code(broken ? MF_E_INVALID_STREAM_DATA : MF_E_END_OF_STREAM);
  if (!avi_counting) {
    info.start = 0;
    info.start_seconds = presented_seconds(path, "vide", static_cast<double>(first_time) / clock_units_per_second);
    // Frames are counted at the nominal rate over the presentation's length,
    // as the Linux reader counts them over the stream's.
    info.length = seconds > 0 ? std::llround(seconds / seconds_per_frame()) : 0;
    info.length = std::max<std::int64_t>(info.length, 1);
  }
  pending.index = last_index = info.start;
  return 0;
}

bool TMediaFoundationVideoState::next_picture(TRawPicture& into) {
  const DWORD video = static_cast<DWORD>(MF_SOURCE_READER_FIRST_VIDEO_STREAM);
  for (int empty = 0; !ended && empty < most_empty_reads; ++empty) {
    DWORD stream = 0, flags = 0;
    LONGLONG time = 0;
    TComPtr<IMFSample> sample;
    HRESULT r = reader->ReadSample(video, 0, &stream, &flags, &time, sample.out());
    if (FAILED(r) || (flags & MF_SOURCE_READERF_ERROR)) {
      broken = ended = true;
      return false;
    }
    if ((flags & MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED) && FAILED(read_layout())) {
      broken = ended = true;
      return false;
    }
    if (flags & MF_SOURCE_READERF_ENDOFSTREAM) ended = true;
    if (sample.get() == nullptr) continue;
    if (!repack_picture(sample.get(), layout, into)) {
      broken = ended = true;
      return false;
    }
    if (!timed) {
      timed = true;
      first_time = time;
    }
    // Nearest frame number: times of other containers jitter by a tick.
    into.index = info.start +
                 std::llround(static_cast<double>(time - first_time) / clock_units_per_second / seconds_per_frame());
    if (into.index <= last_index) into.index = last_index + 1;
    last_index = into.index;
    return true;
  }
  ended = true;
  return false;
}

bool TMediaFoundationVideoState::seek_near(std::int64_t n) {
  current.index = pending.index = -1;
  // Near the start the reader is opened afresh and read forward: that holds
  // on every system. Farther in, the reader seeks to the key frame before n.
  if (n - info.start > 64) {
    PROPVARIANT position;
    PropVariantInit(&position);
    position.vt = VT_I8;
    position.hVal.QuadPart = first_time + static_cast<LONGLONG>(static_cast<double>(n - info.start) *
                                                                seconds_per_frame() * clock_units_per_second);
    if (SUCCEEDED(reader->SetCurrentPosition(GUID_NULL, position))) {
      ended = broken = false;
      from_start = false;
      // The times after a seek still count from the first picture's.
      last_index = std::numeric_limits<std::int64_t>::min() / 2;
      return true;
    }
  }
  if (FAILED(open_reader())) return false;
  from_start = true;
  last_index = -1;
  return true;
}

bool TMediaFoundationVideoState::convert(const TRawPicture& p, std::uint8_t* first_row, std::ptrdiff_t stride,
                                         TPixelOrder order) const {
  if (p.bytes.size() < picture_bytes(layout)) return false;
  convert_picture(p, layout, first_row, stride, order);
  return true;
}

bool TMediaFoundationVideoState::decode_frame(std::int64_t n, std::uint8_t* first_row, std::ptrdiff_t stride,
                                              TPixelOrder order) {
  if (reader == nullptr || n < info.start || n >= info.start + info.length) return false;
  const std::int64_t known = std::max(current.index, pending.index);
  if (known >= 0 && (n < current.index || n > known + 64)) {
    if (!seek_near(n)) return false;
  }
  for (;;) {
    if (pending.index >= 0 && pending.index <= n) {
      std::swap(current, pending);
      pending.index = -1;
      continue;
    }
    if (current.index == n) return convert(current, first_row, stride, order);
    if (pending.index >= 0) {
      // The next picture lies past n: n is missing and repeats the one before it.
      if (current.index >= 0) return convert(current, first_row, stride, order);
      // Nothing before it: from the start the first picture stands for the
      // numbers before its own; after a seek that landed too late, start over.
      if (from_start) return convert(pending, first_row, stride, order);
      if (!seek_near(info.start)) return false;
      continue;
    }
    if (next_picture(pending)) continue;
    // The end: frames counted over the presentation's length may miss up to
    // half a second at the end, which repeat the last picture; an AVI that
    // ends before its own length is truncated.
    const std::int64_t slack = std::max<std::int64_t>(1, std::llround(0.5 / seconds_per_frame()));
    if (!broken && !avi_counting && current.index >= 0 && n - last_index <= slack)
      return convert(current, first_row, stride, order);
    return false;
  }
}

TMediaFoundationVideo::TMediaFoundationVideo() : state_(std::make_unique<TMediaFoundationVideoState>()) {}
TMediaFoundationVideo::~TMediaFoundationVideo() = default;
int TMediaFoundationVideo::open(const std::wstring& path, const TVideoStreamInfo* counted) {
  return state_->open(path, counted);
}
const TVideoStreamInfo& TMediaFoundationVideo::info() const { return state_->info; }
bool TMediaFoundationVideo::decode_frame(std::int64_t n, std::uint8_t* first_row, std::ptrdiff_t stride,
                                         TPixelOrder order) {
  return state_->decode_frame(n, first_row, stride, order);
}
const std::string& TMediaFoundationVideo::contents() const { return state_->contents; }
