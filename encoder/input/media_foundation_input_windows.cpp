// Media Foundation's source reader (Windows 7 and later) behind the Windows
// media input: see media_foundation_input.h.
#include "input/media_foundation_input.h"

#include <windows.h>
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mfreadwrite.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

namespace {

// The largest picture side accepted from a media type (as for AVIFile's).
constexpr std::uint32_t largest_side = 16384;
// Media Foundation's clock counts 100-nanosecond units.
constexpr double clock_units_per_second = 1e7;
// Samples without data the reader may hand out in a row (stream ticks) before
// the stream is taken as ended: a broken file must not hold the run.
constexpr int most_empty_reads = 1000;

// The services, loaded from the system folder on first use: Media
// Foundation's platform (mfplat) and its source reader (mfreadwrite).
class TFoundationLibrary {
 public:
  using TStartup = HRESULT(WINAPI*)(ULONG, DWORD);
  using TCreateMediaType = HRESULT(WINAPI*)(IMFMediaType**);
  using TCreateReader = HRESULT(WINAPI*)(LPCWSTR, IMFAttributes*, IMFSourceReader**);

  TCreateMediaType create_media_type = nullptr;
  TCreateReader create_reader = nullptr;
  HRESULT started = E_FAIL;

  TFoundationLibrary() {
    platform_ = LoadLibraryExA("mfplat.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (platform_ == nullptr) platform_ = LoadLibraryA("mfplat.dll");
    reader_ = LoadLibraryExA("mfreadwrite.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (reader_ == nullptr) reader_ = LoadLibraryA("mfreadwrite.dll");
    if (platform_ == nullptr || reader_ == nullptr) {
      started = HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
      return;
    }
    auto startup = reinterpret_cast<TStartup>(reinterpret_cast<void*>(GetProcAddress(platform_, "MFStartup")));
    create_media_type =
        reinterpret_cast<TCreateMediaType>(reinterpret_cast<void*>(GetProcAddress(platform_, "MFCreateMediaType")));
    create_reader = reinterpret_cast<TCreateReader>(
        reinterpret_cast<void*>(GetProcAddress(reader_, "MFCreateSourceReaderFromURL")));
    if (startup == nullptr || create_media_type == nullptr || create_reader == nullptr) {
      started = HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
      return;
    }
    // Windows 7's interface version: the oldest system the program serves.
    started = startup(0x00020070, MFSTARTUP_LITE);
  }
  // Neither MFShutdown nor unloading at the program's end: the platform's
  // own threads may still run in the libraries then, and under Wine, whose
  // reader runs GStreamer, a shutdown at exit made the process crash after
  // its work was done (6 in 400 runs under load, against 1 in 400 without).
  // The process's end releases everything anyway.

 private:
  HMODULE platform_ = nullptr;
  HMODULE reader_ = nullptr;
};

// COM is the media input's (started before any open); the library is started
// at its first use.
TFoundationLibrary& foundation() {
  static TFoundationLibrary library;
  return library;
}

template <class T>
void release(T*& object) {
  if (object != nullptr) object->Release();
  object = nullptr;
}

// Releases a COM pointer at the end of a scope.
template <class T>
class TComPtr {
 public:
  TComPtr() = default;
  ~TComPtr() { release(p); }
  TComPtr(const TComPtr&) = delete;
  TComPtr& operator=(const TComPtr&) = delete;
  T** out() {
    release(p);
    return &p;
  }
  T* operator->() const { return p; }
  T* get() const { return p; }
  T* p = nullptr;
};

// Media Foundation's subtypes of the classic formats are their codes in a
// fixed GUID frame: the four-character code (video) or the wave format tag
// (sound) in the first field.
std::uint32_t subtype_code(const GUID& subtype) { return subtype.Data1; }

std::string four_characters(std::uint32_t code) {
  std::string s(4, ' ');
  for (int i = 0; i < 4; ++i) s[static_cast<std::size_t>(i)] = static_cast<char>((code >> (8 * i)) & 0xFF);
  return s;
}

// A damaged file can keep the platform's source waiting for data for ever
// (Wine's, now and then, on an MP4 cut short): the reader is made on a thread
// of its own and given up after this long. Opening takes well under a second.
constexpr DWORD longest_open_ms = 30000;

// One creation of a reader, shared by the caller and the thread that makes
// it, whichever finishes last.
struct TReaderCreation {
  std::mutex lock;
  bool abandoned = false;  // the caller gave up: the thread releases what it made
  IMFSourceReader* reader = nullptr;
  HRESULT result = E_FAIL;
};

HRESULT create_reader(const std::wstring& path, IMFSourceReader** reader) {
  TFoundationLibrary& library = foundation();
  if (FAILED(library.started)) return library.started;
  auto creation = std::make_shared<TReaderCreation>();
  HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (done == nullptr) return HRESULT_FROM_WIN32(GetLastError());
  HANDLE signal = nullptr;
  DuplicateHandle(GetCurrentProcess(), done, GetCurrentProcess(), &signal, 0, FALSE, DUPLICATE_SAME_ACCESS);
  try {
    std::thread([creation, signal, path, create = library.create_reader] {
      // Media Foundation's objects are free-threaded; the thread joins the
      // multithreaded apartment for the source's own COM objects and stays
      // in it (the readers made here live on).
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      IMFSourceReader* made = nullptr;
      const HRESULT r = create(path.c_str(), nullptr, &made);
      {
        std::lock_guard<std::mutex> guard(creation->lock);
        if (creation->abandoned) {
          release(made);
        } else {
          creation->reader = made;
          creation->result = r;
        }
      }
      SetEvent(signal);
      CloseHandle(signal);
    }).detach();
  } catch (const std::system_error&) {
    CloseHandle(signal);
    CloseHandle(done);
    return E_OUTOFMEMORY;
  }
  const bool finished = WaitForSingleObject(done, longest_open_ms) == WAIT_OBJECT_0;
  CloseHandle(done);
  std::lock_guard<std::mutex> guard(creation->lock);
  if (!finished && creation->result == E_FAIL && creation->reader == nullptr) {
    creation->abandoned = true;
    return HRESULT_FROM_WIN32(ERROR_TIMEOUT);
  }
  *reader = creation->reader;
  return creation->result;
}

// Seconds the presentation lasts, -1 when the source does not say.
double presentation_seconds(IMFSourceReader* reader) {
  PROPVARIANT value;
  PropVariantInit(&value);
  double seconds = -1.0;
  if (SUCCEEDED(reader->GetPresentationAttribute(MF_SOURCE_READER_MEDIASOURCE, MF_PD_DURATION, &value)) &&
      value.vt == VT_UI8 && value.uhVal.QuadPart > 0)
    seconds = static_cast<double>(value.uhVal.QuadPart) / clock_units_per_second;
  PropVariantClear(&value);
  return seconds;
}

// Releases a reader after shutting its media source down, so that the
// source stops its own work before the call returns rather than whenever its
// last reference goes.
void close_reader(IMFSourceReader*& reader) {
  if (reader == nullptr) return;
  IMFMediaSource* source = nullptr;
  if (SUCCEEDED(reader->GetServiceForStream(static_cast<DWORD>(MF_SOURCE_READER_MEDIASOURCE), GUID_NULL,
                                            IID_IMFMediaSource, reinterpret_cast<void**>(&source))) &&
      source != nullptr) {
    source->Shutdown();
    source->Release();
  }
  release(reader);
}

// How long a reader's last close waits for the platform to finish its
// teardown. Wine's source tears its GStreamer pipeline down on threads of its
// own after Shutdown; a process that ends while they still work is killed
// inside them now and then (a thread ended in the middle of free(): exit
// status 139 after the movie was complete, 3 in 900 runs under load, and 91 in
// 600 when the readers were left open to the end). With this wait: none in 600.
constexpr DWORD teardown_settle_ms = 100;

void close_reader_for_good(IMFSourceReader*& reader) {
  if (reader == nullptr) return;
  close_reader(reader);
  Sleep(teardown_settle_ms);
}

// A new reader of the file in place of the old one, reading only that
// stream: the others would queue their samples unread.
HRESULT open_stream_reader(const std::wstring& path, DWORD stream, IMFSourceReader*& reader) {
  close_reader(reader);
  HRESULT r = create_reader(path, &reader);
  if (FAILED(r)) {
    reader = nullptr;
    return r;
  }
  r = reader->SetStreamSelection(static_cast<DWORD>(MF_SOURCE_READER_ALL_STREAMS), FALSE);
  if (SUCCEEDED(r)) r = reader->SetStreamSelection(stream, TRUE);
  return r;
}

// A media type of that major type and subtype, for the reader to deliver.
HRESULT make_output_type(const GUID& major, const GUID& subtype, IMFMediaType** made) {
  HRESULT r = foundation().create_media_type(made);
  if (FAILED(r)) return r;
  r = (*made)->SetGUID(MF_MT_MAJOR_TYPE, major);
  if (SUCCEEDED(r)) r = (*made)->SetGUID(MF_MT_SUBTYPE, subtype);
  return r;
}

// The bytes of a sample, copied out of its buffers.
bool copy_sample(IMFSample* sample, std::vector<std::uint8_t>& out) {
  TComPtr<IMFMediaBuffer> buffer;
  if (FAILED(sample->ConvertToContiguousBuffer(buffer.out()))) return false;
  BYTE* data = nullptr;
  DWORD length = 0;
  if (FAILED(buffer->Lock(&data, nullptr, &length))) return false;
  out.insert(out.end(), data, data + length);
  buffer->Unlock();
  return true;
}

// ---------------------------------------------------------------------------
// The edit lists of MP4 and QuickTime files

std::uint64_t big_endian(const std::uint8_t* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
  return v;
}

// The boxes directly inside [begin, end): each one's type, payload start
// and payload end, handed to visit until it returns true.
template <class TVisit>
void for_each_box(const std::uint8_t* begin, const std::uint8_t* end, TVisit visit) {
  while (end - begin >= 8) {
    std::uint64_t size = big_endian(begin, 4);
    std::size_t header = 8;
    if (size == 1 && end - begin >= 16) {
      size = big_endian(begin + 8, 8);
      header = 16;
    } else if (size == 0) {
      size = static_cast<std::uint64_t>(end - begin);
    }
    if (size < header || size > static_cast<std::uint64_t>(end - begin)) return;
    if (visit(std::string(reinterpret_cast<const char*>(begin + 4), 4), begin + header, begin + size)) return;
    begin += size;
  }
}

// The edit list's start of an MP4 track: the media time (seconds) at which
// its presentation begins, and the empty time (seconds) presented before
// it. An edit list moves B-frame reordering and an encoder's priming out of view.
struct TTrackEdit {
  double media_start = 0;
  double delay = 0;
};

// The edit of the first track of that handler ("vide", "soun"); all zero
// without an edit list.
TTrackEdit track_edit(const std::vector<std::uint8_t>& moov, const char* handler) {
  double movie_scale = 0;
  TTrackEdit edit;
  for_each_box(moov.data(), moov.data() + moov.size(),
               [&](const std::string& type, const std::uint8_t* b, const std::uint8_t* e) {
                 if (type == "mvhd" && e - b >= 20)
                   movie_scale = static_cast<double>(big_endian(b + (b[0] == 1 ? 20 : 12), 4));
                 if (type != "trak") return false;
                 std::string kind;
                 double media_scale = 0, empty = 0, media_start = 0;
                 bool edited = false;
                 for_each_box(b, e, [&](const std::string& t, const std::uint8_t* tb, const std::uint8_t* te) {
                   if (t == "mdia") {
                     for_each_box(tb, te, [&](const std::string& m, const std::uint8_t* mb, const std::uint8_t* me) {
                       if (m == "hdlr" && me - mb >= 12) kind.assign(reinterpret_cast<const char*>(mb + 8), 4);
                       if (m == "mdhd" && me - mb >= 24)
                         media_scale = static_cast<double>(big_endian(mb + (mb[0] == 1 ? 20 : 12), 4));
                       return false;
                     });
                   }
                   if (t == "edts") {
                     for_each_box(tb, te, [&](const std::string& m, const std::uint8_t* mb, const std::uint8_t* me) {
                       if (m != "elst" || me - mb < 8) return false;
                       const int wide = mb[0] == 1 ? 8 : 4;
                       const std::uint64_t count = big_endian(mb + 4, 4);
                       const std::uint8_t* entry = mb + 8;
                       for (std::uint64_t k = 0; k < count && me - entry >= 2 * wide + 4; ++k, entry += 2 * wide + 4) {
                         const std::uint64_t duration = big_endian(entry, wide);
                         const std::uint64_t raw_time = big_endian(entry + wide, wide);
                         const bool is_empty = wide == 8 ? raw_time == ~std::uint64_t{0} : raw_time == 0xFFFFFFFFu;
                         if (is_empty) {
                           empty += static_cast<double>(duration);
                           continue;
                         }
                         media_start = static_cast<double>(raw_time);
                         edited = true;
                         break;
                       }
                       return true;
                     });
                   }
                   return false;
                 });
                 if (kind != handler || !edited || media_scale <= 0) return false;
                 edit.media_start = media_start / media_scale;
                 edit.delay = movie_scale > 0 ? empty / movie_scale : 0.0;
                 return true;
               });
  return edit;
}

// The time a stream's first sample is presented at, from the time the reader
// gave it. A reader that hands out an MP4 track's media times instead of its
// presentation times (Wine's, which starts a B-frame video late by its
// reordering delay and AAC sound by its priming) is corrected by the track's
// edit list; times already presented (at the edit's start, not its media
// time) stay as they are.
double presented_seconds(const std::wstring& path, const char* handler, double first_seconds) {
  std::ifstream file(path.c_str(), std::ios::binary);
  std::uint8_t head[16];
  std::vector<std::uint8_t> moov;
  while (moov.empty() && file.read(reinterpret_cast<char*>(head), 8)) {
    std::uint64_t size = big_endian(head, 4);
    std::uint64_t header = 8;
    if (size == 1) {
      if (!file.read(reinterpret_cast<char*>(head + 8), 8)) break;
      size = big_endian(head + 8, 8);
      header = 16;
    }
    if (size < header) break;
    if (std::memcmp(head + 4, "moov", 4) == 0) {
      if (size - header > (64u << 20)) break;
      moov.resize(static_cast<std::size_t>(size - header));
      if (!file.read(reinterpret_cast<char*>(moov.data()), static_cast<std::streamsize>(moov.size()))) moov.clear();
      break;
    }
    file.seekg(static_cast<std::streamoff>(size - header), std::ios::cur);
  }
  if (moov.empty()) return first_seconds;
  const TTrackEdit edit = track_edit(moov, handler);
  // Within a millisecond of the edit's media time: the reader gave media times.
  if (edit.media_start > 0 && std::fabs(first_seconds - edit.media_start) < 0.001)
    return first_seconds - edit.media_start + edit.delay;
  return first_seconds;
}

// ---------------------------------------------------------------------------
// Pictures

// One decoded picture, repacked top row first with no gaps: NV12 (a luma
// plane of width x height, then interleaved blue and red chroma at half the
// size in both directions), YUY2 (luma, blue chroma, luma, red chroma: chroma
// at half the width, every row its own) or RGB32 (blue, green, red, unused).
struct TRawPicture {
  std::vector<std::uint8_t> bytes;
  std::int64_t index = -1;
};

enum class TPixelFormat { nv12, yuy2, rgb32 };

struct TPictureLayout {
  TPixelFormat format = TPixelFormat::nv12;
  std::uint32_t frame_width = 0;  // the decoder's (possibly aligned) picture
  std::uint32_t frame_height = 0;
  std::int32_t default_stride = 0;  // 0: not given
  std::uint32_t crop_x = 0;         // the displayed part of it
  std::uint32_t crop_y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool full_range = false;  // luma and chroma over 0-255 rather than 16-235/240
};

// Bytes of one row, and rows, of the repacked picture (NV12: the chroma rows follow the luma ones).
std::size_t row_bytes_of(const TPictureLayout& l) {
  return l.format == TPixelFormat::nv12 ? l.frame_width
                                        : std::size_t{l.format == TPixelFormat::yuy2 ? 2u : 4u} * l.frame_width;
}
std::size_t rows_of(const TPictureLayout& l) {
  return l.format == TPixelFormat::nv12 ? l.frame_height + (l.frame_height + 1) / 2 : l.frame_height;
}
std::size_t picture_bytes(const TPictureLayout& l) { return row_bytes_of(l) * rows_of(l); }

std::uint8_t clamp_byte(int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

// Y'CbCr to blue, green, red as FFmpeg's conversion does it for the Linux
// reader, to the bit for 4:2:0 pictures: the BT.601 matrix (the pictures
// state none), limited range (luma 16-235) or full range for JPEG pictures,
// in the fixed point of its x86 path, which multiplies eight times the
// values by 16-bit coefficients and keeps the high half of each product.
// Each chroma sample serves the pixels it covers.
struct TYuvToRgb {
  int luma = 0, luma_offset = 0, red_v = 0, blue_u = 0, green_u = 0, green_v = 0;
  explicit TYuvToRgb(bool full_range) {
    if (full_range) {
      luma = 8192, red_v = 11485, blue_u = 14516, green_u = -2819, green_v = -5850;
    } else {
      luma = 9539, luma_offset = 128, red_v = 13075, blue_u = 16525, green_u = -3209, green_v = -6660;
    }
  }
  static int high_half(int a, int b) { return (a * b) >> 16; }
  void convert(int y, int u, int v, std::uint8_t* bgr) const {
    const int l = high_half(8 * y - luma_offset, luma);
    const int u8 = 8 * (u - 128), v8 = 8 * (v - 128);
    bgr[0] = clamp_byte(l + high_half(u8, blue_u));
    bgr[1] = clamp_byte(l + high_half(u8, green_u) + high_half(v8, green_v));
    bgr[2] = clamp_byte(l + high_half(v8, red_v));
  }
};

void convert_picture(const TRawPicture& p, const TPictureLayout& l, std::uint8_t* first_row, std::ptrdiff_t stride) {
  if (l.format == TPixelFormat::yuy2) {
    const TYuvToRgb matrix(l.full_range);
    for (std::uint32_t y = 0; y < l.height; ++y) {
      const std::uint8_t* in = p.bytes.data() + std::size_t{l.crop_y + y} * row_bytes_of(l);
      std::uint8_t* out = first_row + static_cast<std::ptrdiff_t>(y) * stride;
      for (std::uint32_t x = 0; x < l.width; ++x) {
        const std::uint32_t column = l.crop_x + x;
        const std::uint8_t* pair = in + column / 2 * 4;
        matrix.convert(in[2 * column], pair[1], pair[3], out + 3 * x);
      }
    }
    return;
  }
  if (l.format == TPixelFormat::nv12) {
    const TYuvToRgb matrix(l.full_range);
    const std::uint8_t* chroma_plane = p.bytes.data() + std::size_t{l.frame_width} * l.frame_height;
    for (std::uint32_t y = 0; y < l.height; ++y) {
      const std::uint32_t row = l.crop_y + y;
      const std::uint8_t* luma = p.bytes.data() + std::size_t{row} * l.frame_width;
      const std::uint8_t* chroma = chroma_plane + std::size_t{row / 2} * l.frame_width;
      std::uint8_t* out = first_row + static_cast<std::ptrdiff_t>(y) * stride;
      for (std::uint32_t x = 0; x < l.width; ++x) {
        const std::uint32_t column = l.crop_x + x;
        const std::uint32_t pair = column / 2 * 2;
        matrix.convert(luma[column], chroma[pair], chroma[pair + 1], out + 3 * x);
      }
    }
    return;
  }
  for (std::uint32_t y = 0; y < l.height; ++y) {
    const std::uint8_t* in = p.bytes.data() + (std::size_t{l.crop_y + y} * l.frame_width + l.crop_x) * 4;
    std::uint8_t* out = first_row + static_cast<std::ptrdiff_t>(y) * stride;
    for (std::uint32_t x = 0; x < l.width; ++x) std::memcpy(out + 3 * x, in + 4 * x, 3);
  }
}

// The picture of a sample, repacked; false when its buffer is smaller than
// the type says (never read past it).
bool repack_picture(IMFSample* sample, const TPictureLayout& l, TRawPicture& into) {
  TComPtr<IMFMediaBuffer> buffer;
  if (FAILED(sample->ConvertToContiguousBuffer(buffer.out()))) return false;
  const std::size_t row_bytes = row_bytes_of(l);
  const std::size_t rows = rows_of(l);
  into.bytes.resize(picture_bytes(l));
  // A two-dimensional buffer knows its own pitch (and where its top row is).
  TComPtr<IMF2DBuffer> planes;
  if (SUCCEEDED(buffer->QueryInterface(IID_IMF2DBuffer, reinterpret_cast<void**>(planes.out())))) {
    BYTE* top = nullptr;
    LONG pitch = 0;
    DWORD length = 0;
    if (SUCCEEDED(planes->Lock2D(&top, &pitch)) && SUCCEEDED(planes->GetContiguousLength(&length))) {
      const bool fits = static_cast<std::size_t>(std::abs(pitch)) >= row_bytes &&
                        static_cast<std::size_t>(length) >= rows * static_cast<std::size_t>(std::abs(pitch)) -
                                                                (static_cast<std::size_t>(std::abs(pitch)) - row_bytes);
      if (fits)
        for (std::size_t r = 0; r < rows; ++r)
          std::memcpy(into.bytes.data() + r * row_bytes, top + static_cast<std::ptrdiff_t>(r) * pitch, row_bytes);
      planes->Unlock2D();
      return fits;
    }
  }
  BYTE* data = nullptr;
  DWORD length = 0;
  if (FAILED(buffer->Lock(&data, nullptr, &length))) return false;
  // Only RGB pictures are stored bottom-up (a negative stride); of a YUV
  // picture the stride is its pitch whatever its sign.
  std::ptrdiff_t stride = l.default_stride != 0 ? l.default_stride : static_cast<std::ptrdiff_t>(row_bytes);
  if (l.format != TPixelFormat::rgb32) stride = std::abs(stride);
  const std::size_t pitch = static_cast<std::size_t>(std::abs(stride));
  const bool fits = pitch >= row_bytes && static_cast<std::size_t>(length) >= (rows - 1) * pitch + row_bytes;
  if (fits) {
    // Bottom-up: the top row is the last in memory.
    const BYTE* top = stride < 0 ? data + (rows - 1) * pitch : data;
    for (std::size_t r = 0; r < rows; ++r)
      std::memcpy(into.bytes.data() + r * row_bytes, top + static_cast<std::ptrdiff_t>(r) * stride, row_bytes);
  }
  buffer->Unlock();
  return fits;
}

}  // namespace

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
  bool decode_frame(std::int64_t n, std::uint8_t* first_row, std::ptrdiff_t stride);

 private:
  HRESULT open_reader();
  void describe_native_type();
  HRESULT read_layout();
  bool next_picture(TRawPicture& into);
  bool seek_near(std::int64_t n);
  bool convert(const TRawPicture& p, std::uint8_t* first_row, std::ptrdiff_t stride) const;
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

bool TMediaFoundationVideoState::convert(const TRawPicture& p, std::uint8_t* first_row, std::ptrdiff_t stride) const {
  if (p.bytes.size() < picture_bytes(layout)) return false;
  convert_picture(p, layout, first_row, stride);
  return true;
}

bool TMediaFoundationVideoState::decode_frame(std::int64_t n, std::uint8_t* first_row, std::ptrdiff_t stride) {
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
    if (current.index == n) return convert(current, first_row, stride);
    if (pending.index >= 0) {
      // The next picture lies past n: n is missing and repeats the one before it.
      if (current.index >= 0) return convert(current, first_row, stride);
      // Nothing before it: from the start the first picture stands for the
      // numbers before its own; after a seek that landed too late, start over.
      if (from_start) return convert(pending, first_row, stride);
      if (!seek_near(info.start)) return false;
      continue;
    }
    if (next_picture(pending)) continue;
    // The end: frames counted over the presentation's length may miss up to
    // half a second at the end, which repeat the last picture; an AVI that
    // ends before its own length is truncated.
    const std::int64_t slack = std::max<std::int64_t>(1, std::llround(0.5 / seconds_per_frame()));
    if (!broken && !avi_counting && current.index >= 0 && n - last_index <= slack)
      return convert(current, first_row, stride);
    return false;
  }
}

TMediaFoundationVideo::TMediaFoundationVideo() : state_(std::make_unique<TMediaFoundationVideoState>()) {}
TMediaFoundationVideo::~TMediaFoundationVideo() = default;
int TMediaFoundationVideo::open(const std::wstring& path, const TVideoStreamInfo* counted) {
  return state_->open(path, counted);
}
const TVideoStreamInfo& TMediaFoundationVideo::info() const { return state_->info; }
bool TMediaFoundationVideo::decode_frame(std::int64_t n, std::uint8_t* first_row, std::ptrdiff_t stride) {
  return state_->decode_frame(n, first_row, stride);
}
const std::string& TMediaFoundationVideo::contents() const { return state_->contents; }

// ---------------------------------------------------------------------------
// Sound

namespace {

// Names for the wave format tags of Media Foundation's sound subtypes that
// the converter's own table lacks.
std::string sound_codec_name(std::uint32_t tag) {
  switch (tag) {
    case 0x1610:
      return "AAC";
    case 0x0160:
    case 0x0161:
    case 0x0162:
    case 0x0163:
      return "WMA";
    case 0x0050:
      return "MPEG audio";
    case 0x0003:
      return "PCM float";
    case 0xF1AC:
      return "FLAC";
    case 0x6C61:
      return "ALAC";
    case 0x704F:
      return "Opus";
    default:
      return "";
  }
}

}  // namespace

class TMediaFoundationAudioState {
 public:
  std::wstring path;
  IMFSourceReader* reader = nullptr;
  TAudioStreamInfo info;
  double start_seconds = 0.0;
  std::vector<std::uint8_t> carry;  // PCM read ahead (the first block)
  bool ended = false;
  std::uint32_t wanted_rate = 0;  // asked for; 0: the track's own
  std::uint16_t wanted_channels = 0;

  ~TMediaFoundationAudioState() { close_reader_for_good(reader); }
  int open(const std::wstring& name);
  int decode_more(std::vector<std::uint8_t>& out);
  bool restart();

 private:
  HRESULT open_reader(bool describe);
  int read_block(std::vector<std::uint8_t>& out, LONGLONG* time);
};

HRESULT TMediaFoundationAudioState::open_reader(bool describe) {
  ended = false;
  const DWORD audio = static_cast<DWORD>(MF_SOURCE_READER_FIRST_AUDIO_STREAM);
  HRESULT r = open_stream_reader(path, audio, reader);
  if (FAILED(r)) return r;
  TComPtr<IMFMediaType> native;
  r = reader->GetNativeMediaType(audio, 0, native.out());
  if (FAILED(r)) return r;
  GUID subtype{};
  native->GetGUID(MF_MT_SUBTYPE, &subtype);
  const UINT32 channels = MFGetAttributeUINT32(native.get(), MF_MT_AUDIO_NUM_CHANNELS, 0);
  const UINT32 rate = MFGetAttributeUINT32(native.get(), MF_MT_AUDIO_SAMPLES_PER_SECOND, 0);
  const UINT32 bits = MFGetAttributeUINT32(native.get(), MF_MT_AUDIO_BITS_PER_SAMPLE, 0);
  if (channels == 0 || rate == 0 || channels > 64) return MF_E_INVALIDMEDIATYPE;
  if (describe) {
    TWaveFormat& source = info.source;
    source.format_tag = static_cast<std::uint16_t>(subtype_code(subtype) <= 0xFFFF ? subtype_code(subtype) : 0);
    source.channels = static_cast<std::uint16_t>(channels);
    source.samples_per_sec = rate;
    source.bits_per_sample = static_cast<std::uint16_t>(std::min<UINT32>(bits, 0xFFFF));
    source.block_align = static_cast<std::uint16_t>(MFGetAttributeUINT32(native.get(), MF_MT_AUDIO_BLOCK_ALIGNMENT, 0));
    source.avg_bytes_per_sec = MFGetAttributeUINT32(native.get(), MF_MT_AUDIO_AVG_BYTES_PER_SECOND, 0);
    info.codec_name = sound_codec_name(source.format_tag);
  }
  // What the MVE sound carries: 8-bit PCM stays 8-bit, everything else 16
  // bits; more than two channels mixed down to stereo; the track's own rate
  // unless it is faster than an MVE header can state.
  const bool pcm8 = subtype == MFAudioFormat_PCM && bits == 8;
  TWaveFormat target;
  target.format_tag = wave_format_pcm;
  target.channels = wanted_channels != 0 ? wanted_channels : static_cast<std::uint16_t>(std::min<UINT32>(channels, 2));
  target.samples_per_sec = wanted_rate != 0                   ? wanted_rate
                           : rate > largest_mve_sample_rate ? resampled_sample_rate
                                                            : rate;
  target.bits_per_sample = pcm8 ? 8 : 16;
  target.block_align = static_cast<std::uint16_t>(target.channels * target.bits_per_sample / 8);
  target.avg_bytes_per_sec = target.samples_per_sec * target.block_align;
  TComPtr<IMFMediaType> type;
  r = make_output_type(MFMediaType_Audio, MFAudioFormat_PCM, type.out());
  if (SUCCEEDED(r)) r = type->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, target.channels);
  if (SUCCEEDED(r)) r = type->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, target.samples_per_sec);
  if (SUCCEEDED(r)) r = type->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, target.bits_per_sample);
  if (SUCCEEDED(r)) r = type->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, target.block_align);
  if (SUCCEEDED(r)) r = type->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, target.avg_bytes_per_sec);
  if (SUCCEEDED(r)) r = reader->SetCurrentMediaType(audio, nullptr, type.get());
  if (FAILED(r)) return r;
  // What the reader agreed to deliver is what is handed out.
  TComPtr<IMFMediaType> current;
  r = reader->GetCurrentMediaType(audio, current.out());
  if (FAILED(r)) return r;
  GUID current_subtype{};
  current->GetGUID(MF_MT_SUBTYPE, &current_subtype);
  target.channels = static_cast<std::uint16_t>(MFGetAttributeUINT32(current.get(), MF_MT_AUDIO_NUM_CHANNELS, 0));
  target.samples_per_sec = MFGetAttributeUINT32(current.get(), MF_MT_AUDIO_SAMPLES_PER_SECOND, 0);
  target.bits_per_sample =
      static_cast<std::uint16_t>(MFGetAttributeUINT32(current.get(), MF_MT_AUDIO_BITS_PER_SAMPLE, 0));
  if (current_subtype != MFAudioFormat_PCM || target.channels < 1 || target.channels > 2 ||
      (target.bits_per_sample != 8 && target.bits_per_sample != 16) || target.samples_per_sec == 0 ||
      target.samples_per_sec > largest_mve_sample_rate)
    return MF_E_INVALIDMEDIATYPE;
  target.block_align = static_cast<std::uint16_t>(target.channels * target.bits_per_sample / 8);
  target.avg_bytes_per_sec = target.samples_per_sec * target.block_align;
  if (describe) {
    info.target = target;
  } else if (std::memcmp(&target, &info.target, sizeof target) != 0) {
    return MF_E_INVALIDMEDIATYPE;  // a restart must deliver what the first open did
  }
  return S_OK;
}

int TMediaFoundationAudioState::read_block(std::vector<std::uint8_t>& out, LONGLONG* time) {
  const DWORD audio = static_cast<DWORD>(MF_SOURCE_READER_FIRST_AUDIO_STREAM);
  for (int empty = 0; !ended && empty < most_empty_reads; ++empty) {
    DWORD stream = 0, flags = 0;
    LONGLONG at = 0;
    TComPtr<IMFSample> sample;
    HRESULT r = reader->ReadSample(audio, 0, &stream, &flags, &at, sample.out());
    if (FAILED(r) || (flags & MF_SOURCE_READERF_ERROR)) {
      ended = true;
      return windows_failure_code(FAILED(r) ? r : E_FAIL);
    }
    // A change of format midway would change what the bytes mean.
    if (flags & MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED) {
      ended = true;
      return windows_failure_code(MF_E_INVALIDMEDIATYPE);
    }
    if (flags & MF_SOURCE_READERF_ENDOFSTREAM) ended = true;
    if (sample.get() == nullptr) continue;
    const std::size_t before = out.size();
    if (!copy_sample(sample.get(), out)) {
      ended = true;
      return windows_failure_code(E_FAIL);
    }
    // Whole samples only.
    const std::size_t align = std::max<std::uint16_t>(info.target.block_align, 1);
    out.resize(before + (out.size() - before) / align * align);
    if (out.size() == before) continue;
    if (time != nullptr) *time = at;
    return static_cast<int>(out.size() - before);
  }
  ended = true;
  return 0;
}

int TMediaFoundationAudioState::open(const std::wstring& name) {
  path = name;
  HRESULT r = open_reader(true);
  if (FAILED(r)) return windows_failure_code(r);
  info.reader = media_foundation_reader_name;
  info.needs_conversion =
      info.source.format_tag != wave_format_pcm || info.source.bits_per_sample != info.target.bits_per_sample ||
      info.source.channels != info.target.channels || info.source.samples_per_sec != info.target.samples_per_sec;
  info.duration_seconds = presentation_seconds(reader);
  info.length_samples =
      info.duration_seconds > 0 ? std::llround(info.duration_seconds * info.source.samples_per_sec) : 0;
  info.can_seek = true;
  // The first block tells when the track starts; it is kept for the first read.
  LONGLONG time = 0;
  const int n = read_block(carry, &time);
  if (n <= 0) return windows_failure_code(n < 0 ? n : MF_E_END_OF_STREAM);
  start_seconds = presented_seconds(path, "soun", static_cast<double>(time) / clock_units_per_second);
  return 0;
}

int TMediaFoundationAudioState::decode_more(std::vector<std::uint8_t>& out) {
  if (!carry.empty()) {
    out.insert(out.end(), carry.begin(), carry.end());
    const int n = static_cast<int>(carry.size());
    carry.clear();
    return n;
  }
  if (reader == nullptr) return 0;
  return read_block(out, nullptr);
}

bool TMediaFoundationAudioState::restart() {
  carry.clear();
  return SUCCEEDED(open_reader(false));
}

TMediaFoundationAudio::TMediaFoundationAudio() : state_(std::make_unique<TMediaFoundationAudioState>()) {}
TMediaFoundationAudio::~TMediaFoundationAudio() = default;
int TMediaFoundationAudio::open(const std::wstring& path) { return state_->open(path); }
int TMediaFoundationAudio::reopen_as(std::uint32_t sample_rate, std::uint16_t channels) {
  state_->wanted_rate = sample_rate;
  state_->wanted_channels = channels;
  state_->carry.clear();
  return state_->open(state_->path);
}
const TAudioStreamInfo& TMediaFoundationAudio::info() const { return state_->info; }
double TMediaFoundationAudio::start_seconds() const { return state_->start_seconds; }
int TMediaFoundationAudio::decode_more(std::vector<std::uint8_t>& out) { return state_->decode_more(out); }
bool TMediaFoundationAudio::restart() { return state_->restart(); }

// ---------------------------------------------------------------------------

std::string describe_movie_container(const std::string& path) {
  unsigned char head[16] = {};
  std::ifstream file(path, std::ios::binary);
  file.read(reinterpret_cast<char*>(head), sizeof head);
  const auto at = [&](std::size_t offset, const char* text) {
    return std::memcmp(head + offset, text, std::strlen(text)) == 0;
  };
  if (file.gcount() < 12) return "no known movie format";
  if (at(0, "RIFF") && at(8, "AVI ")) return "an AVI file";
  if (at(0, "RIFF") && at(8, "WAVE")) return "a WAVE file";
  if (at(4, "ftyp")) return at(8, "qt  ") ? "a QuickTime (MOV) file" : "an MP4 file";
  if (at(4, "moov") || at(4, "mdat") || at(4, "wide")) return "a QuickTime (MOV) file";
  if (head[0] == 0x1A && head[1] == 0x45 && head[2] == 0xDF && head[3] == 0xA3) return "a Matroska (MKV/WebM) file";
  if (head[0] == 0x30 && head[1] == 0x26 && head[2] == 0xB2 && head[3] == 0x75) return "an ASF (WMV/WMA) file";
  if (head[0] == 0x00 && head[1] == 0x00 && head[2] == 0x01 && head[3] == 0xBA) return "an MPEG program stream";
  if (head[0] == 0x47) return "an MPEG transport stream";
  if (at(0, "FLV")) return "a Flash video file";
  if (at(0, "OggS")) return "an Ogg file";
  return "no known movie format";
}

namespace {
std::set<std::string>& movies_read_through_media_foundation() {
  static std::set<std::string> movies;
  return movies;
}
}  // namespace

void note_movie_read_through_media_foundation(const std::string& path) {
  movies_read_through_media_foundation().insert(path);
}

bool movie_read_through_media_foundation(const std::string& path) {
  return movies_read_through_media_foundation().count(path) != 0;
}

int windows_failure_code(HRESULT r) { return r < 0 ? static_cast<int>(r) : -static_cast<int>(r & 0x7FFFFFFF) - 1; }

bool is_printable_code(std::uint32_t code) {
  for (int i = 0; i < 4; ++i) {
    const unsigned c = (code >> (8 * i)) & 0xFF;
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}
