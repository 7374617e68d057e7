// quarvel's media input on Windows: the system's own services behind the
// interface of media_input.h.
//   - video: AVIFile with the installed decompressors; each decoded frame is
//     copied into a DIB section and converted to 24 bits by a GDI BitBlt into
//     a second one, the platform doing every pixel conversion; a movie made
//     smaller is stretched by GDI's halftone mode where that averages, and
//     averaged here over the area each pixel covers where it does not;
//   - sound of the movie (or of the "-w" file): AVIFile, with the Audio
//     Compression Manager decoding a compressed track to the PCM format it
//     suggests;
//   - the generic sound source ("-da" and the fallback): DirectShow's
//     multimedia streaming, which hands out PCM of whatever file its filters
//     can play;
//   - where AVIFile cannot open a movie, or has no decompressor for its
//     video: Media Foundation's source reader (media_foundation_input.h) for
//     the pictures, and for the movie's sound where AVIFile cannot open that.
// The services are started once, at the first open, and stopped at exit.
#include "input/media_input.h"
#include "input/media_foundation_input.h"

#include <windows.h>
#include <mmreg.h>
#include <msacm.h>
#include <vfw.h>
#include <amstream.h>
#include <austream.h>
#include <mmstream.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "input/media_fault_guard.h"
#include "input/mp3_padding.h"

namespace {

// The published identifiers the multimedia streaming service is reached by;
// kept here so no import library has to carry them.
constexpr GUID clsid_filter_graph = {0xE436EBB3, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
constexpr GUID iid_graph_builder = {0x56A868A9, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
constexpr GUID clsid_am_multimedia_stream = {0x49C47CE5, 0x9BA4, 0x11D0, {0x82, 0x12, 0x00, 0xC0, 0x4F, 0xC3, 0x2C, 0x45}};
constexpr GUID iid_am_multimedia_stream = {0xBEBE595C, 0x9A6F, 0x11D0, {0x8F, 0xDE, 0x00, 0xC0, 0x4F, 0xD9, 0x18, 0x9D}};
constexpr GUID purpose_primary_audio = {0xA35FF56B, 0x9FDA, 0x11D0, {0x8F, 0xDF, 0x00, 0xC0, 0x4F, 0xD9, 0x18, 0x9D}};
constexpr GUID iid_audio_media_stream = {0xF7537560, 0xA3BE, 0x11D0, {0x82, 0x12, 0x00, 0xC0, 0x4F, 0xC3, 0x2C, 0x45}};
constexpr GUID clsid_am_audio_data = {0xF2468580, 0xAF8A, 0x11D0, {0x82, 0x12, 0x00, 0xC0, 0x4F, 0xC3, 0x2C, 0x45}};
constexpr GUID iid_audio_data = {0x54C719C0, 0xAF60, 0x11D0, {0x82, 0x12, 0x00, 0xC0, 0x4F, 0xC3, 0x2C, 0x45}};

// A malformed header must not make the converter allocate without bound.
constexpr LONG largest_picture_side = 16384;
// Stream formats are read into a buffer of this size, as the AVI reader
// always has; longer formats are cut (only their first fields are used).
constexpr LONG format_buffer_size = 2001;

// COM for the program's thread, then the AVIFile library; both released when
// the program ends, after every stream (which the converter closes first).
class TPlatformServices {
 public:
  TPlatformServices() {
    install_media_fault_handlers();
    com_ready_ = SUCCEEDED(CoInitialize(nullptr));
    AVIFileInit();
  }
  ~TPlatformServices() {
    AVIFileExit();
    if (com_ready_) CoUninitialize();
  }

 private:
  bool com_ready_ = false;
};

void start_platform_services() { static TPlatformServices services; }

template <class T>
void release(T*& object) {
  if (object != nullptr) object->Release();
  object = nullptr;
}

void release_stream(PAVISTREAM& stream) {
  if (stream != nullptr) AVIStreamRelease(stream);
  stream = nullptr;
}

// A failure code for the caller, which tells failures by their sign.
int failure_code(HRESULT r) { return windows_failure_code(r); }

void put_code(char out[4], std::uint32_t code) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((code >> (8 * i)) & 0xFF);
}

// Bytes of one row of a device-independent bitmap: rows end on a 32-bit boundary.
LONG dib_row_bytes(LONG width, int bit_count) { return (width * bit_count + 31) / 32 * 4; }

// Colour table entries (and the three masks of BI_BITFIELDS) that follow a
// packed DIB's header, in bytes.
std::size_t colour_table_bytes(const BITMAPINFOHEADER& h) {
  std::size_t colours = h.biClrUsed;
  if (colours == 0 && h.biBitCount <= 8) colours = std::size_t{1} << h.biBitCount;
  if (colours > 256) colours = 256;
  std::size_t bytes = colours * sizeof(RGBQUAD);
  if (h.biCompression == BI_BITFIELDS) bytes += 3 * sizeof(DWORD);
  return bytes;
}

// The stream header as the AVI file stores it, from AVIFile's description.
TAviStreamHeader stream_header_of(const AVISTREAMINFOA& si) {
  TAviStreamHeader h;
  h.handler = si.fccHandler;
  h.initial_frames = si.dwInitialFrames;
  h.scale = si.dwScale;
  h.rate = si.dwRate;
  h.start = si.dwStart;
  h.length = si.dwLength;
  h.suggested_buffer_size = si.dwSuggestedBufferSize;
  h.frame_right = static_cast<std::int16_t>(si.rcFrame.right);
  h.frame_bottom = static_cast<std::int16_t>(si.rcFrame.bottom);
  return h;
}

TWaveFormat wave_format_of(const WAVEFORMATEX& f) {
  TWaveFormat w;
  w.format_tag = f.wFormatTag;
  w.channels = f.nChannels;
  w.samples_per_sec = f.nSamplesPerSec;
  w.avg_bytes_per_sec = f.nAvgBytesPerSec;
  w.block_align = f.nBlockAlign;
  w.bits_per_sample = f.wBitsPerSample;
  w.extra_size = f.cbSize;
  return w;
}

// Reads the stream's format into a buffer of at least min_size bytes (zeros
// after what the stream gives).
std::vector<std::uint8_t> read_stream_format(PAVISTREAM stream, std::size_t min_size) {
  LONG size = format_buffer_size;
  std::vector<std::uint8_t> format(static_cast<std::size_t>(size), 0);
  if (AVIStreamReadFormat(stream, 0, format.data(), &size) != 0) size = 0;
  format.resize(std::max<std::size_t>(static_cast<std::size_t>(std::clamp<LONG>(size, 0, format_buffer_size)),
                                      min_size),
                0);
  return format;
}

// Whether the system's halftone stretch averages the pixels it merges, as
// its contract says. Wine 8's drops them like COLORONCOLOR (a one-pixel
// checkerboard halved comes out black and white instead of grey), and a
// movie made smaller that way turns fine detail into noise. Asked once, with
// a 4x4 checkerboard stretched to 2x2.
bool halftone_averages() {
  static const bool averages = [] {
    bool grey = false;
    HDC source_dc = CreateCompatibleDC(nullptr);
    HDC target_dc = CreateCompatibleDC(nullptr);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    info.bmiHeader.biWidth = info.bmiHeader.biHeight = 4;
    void* source_bits = nullptr;
    void* target_bits = nullptr;
    HBITMAP source = CreateDIBSection(source_dc, &info, DIB_RGB_COLORS, &source_bits, nullptr, 0);
    info.bmiHeader.biWidth = info.bmiHeader.biHeight = 2;
    HBITMAP target = CreateDIBSection(target_dc, &info, DIB_RGB_COLORS, &target_bits, nullptr, 0);
    if (source_dc != nullptr && target_dc != nullptr && source != nullptr && target != nullptr &&
        source_bits != nullptr && target_bits != nullptr) {
      auto* bits = static_cast<std::uint8_t*>(source_bits);
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 12; ++x) bits[y * dib_row_bytes(4, 24) + x] = ((x / 3 + y) % 2) != 0 ? 255 : 0;
      HGDIOBJ old_source = SelectObject(source_dc, source);
      HGDIOBJ old_target = SelectObject(target_dc, target);
      SetStretchBltMode(target_dc, HALFTONE);
      SetBrushOrgEx(target_dc, 0, 0, nullptr);
      if (StretchBlt(target_dc, 0, 0, 2, 2, source_dc, 0, 0, 4, 4, SRCCOPY)) {
        GdiFlush();
        grey = true;
        const auto* out = static_cast<const std::uint8_t*>(target_bits);
        for (int y = 0; y < 2; ++y) {
          for (int x = 0; x < 6; ++x) {
            const int value = out[y * dib_row_bytes(2, 24) + x];
            grey = grey && value >= 64 && value <= 192;
          }
        }
      }
      SelectObject(source_dc, old_source);
      SelectObject(target_dc, old_target);
    }
    if (source != nullptr) DeleteObject(source);
    if (target != nullptr) DeleteObject(target);
    if (source_dc != nullptr) DeleteDC(source_dc);
    if (target_dc != nullptr) DeleteDC(target_dc);
    return grey;
  }();
  return averages;
}

// The source pixels one picture pixel covers along one side, each with the
// length of its overlap. Lengths are counted in units of 1/to of a source
// pixel, so that every overlap is a whole number and each picture pixel's
// weights add up to `from`.
struct TCoverage {
  std::vector<int> first;                 // of each picture pixel: its first entry below
  std::vector<std::pair<int, int>> parts;  // (source pixel, overlap)
};

TCoverage area_coverage(int from, int to) {
  TCoverage c;
  c.first.reserve(static_cast<std::size_t>(to) + 1);
  for (int x = 0; x < to; ++x) {
    c.first.push_back(static_cast<int>(c.parts.size()));
    // Picture pixel x spans [x * from, (x + 1) * from); source pixel i spans [i * to, (i + 1) * to).
    const std::int64_t begin = std::int64_t{x} * from, end = begin + from;
    for (std::int64_t i = begin / to; i * to < end && i < from; ++i) {
      const std::int64_t overlap = std::min(end, (i + 1) * to) - std::max(begin, i * to);
      if (overlap > 0) c.parts.emplace_back(static_cast<int>(i), static_cast<int>(overlap));
    }
  }
  c.first.push_back(static_cast<int>(c.parts.size()));
  return c;
}

// A bottom-up 24-bit picture of from_w x from_h scaled to to_w x to_h, each
// picture pixel the mean of the source area it covers (a box filter of the
// exact width), rounded; written top row first at first_row, rows stride apart.
void average_areas(const std::uint8_t* source, int from_w, int from_h, std::uint8_t* first_row, std::ptrdiff_t stride,
                   int to_w, int to_h) {
  const TCoverage across = area_coverage(from_w, to_w);
  const TCoverage down = area_coverage(from_h, to_h);
  const std::ptrdiff_t source_row = dib_row_bytes(from_w, 24);
  const std::uint64_t total = std::uint64_t(from_w) * std::uint64_t(from_h);
  std::vector<std::uint64_t> narrowed(static_cast<std::size_t>(to_w) * 3);  // one source row, narrowed
  std::vector<std::uint64_t> sums(static_cast<std::size_t>(to_w) * 3);
  for (int y = 0; y < to_h; ++y) {
    std::fill(sums.begin(), sums.end(), 0);
    for (int k = down.first[y]; k < down.first[y + 1]; ++k) {
      const auto [row, weight] = down.parts[static_cast<std::size_t>(k)];
      // Row `row` from the top is row from_h - 1 - row in memory.
      const std::uint8_t* line = source + (from_h - 1 - row) * source_row;
      for (int x = 0; x < to_w; ++x) {
        std::uint64_t b = 0, g = 0, r = 0;
        for (int j = across.first[x]; j < across.first[x + 1]; ++j) {
          const auto [column, part] = across.parts[static_cast<std::size_t>(j)];
          b += std::uint64_t(line[3 * column]) * part;
          g += std::uint64_t(line[3 * column + 1]) * part;
          r += std::uint64_t(line[3 * column + 2]) * part;
        }
        narrowed[3 * x] = b;
        narrowed[3 * x + 1] = g;
        narrowed[3 * x + 2] = r;
      }
      for (std::size_t i = 0; i < sums.size(); ++i) sums[i] += narrowed[i] * static_cast<std::uint64_t>(weight);
    }
    std::uint8_t* out = first_row + y * stride;
    for (std::size_t i = 0; i < sums.size(); ++i) out[i] = static_cast<std::uint8_t>((sums[i] + total / 2) / total);
  }
}

std::wstring wide_name(const std::string& name) {
  const int n = MultiByteToWideChar(CP_ACP, 0, name.c_str(), -1, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, name.c_str(), -1, wide.data(), n);
  wide.resize(static_cast<std::size_t>(n - 1));
  return wide;
}

}  // namespace

const int broken_stream_code = static_cast<int>(AVIERR_BADFORMAT);

std::string media_error_text(int code) {
  // AVIFile's own codes first (the system has no text for them), then the
  // system's text for a COM result; ACM results are passed on negated.
  switch (static_cast<HRESULT>(code)) {
    case AVIERR_FILEOPEN: return "Cannot open the file";
    case AVIERR_FILEREAD: return "Cannot read the file";
    case AVIERR_NODATA: return "No stream of this kind in the file";
    case AVIERR_BADFORMAT: return "Invalid data found when processing input";
    case AVIERR_UNSUPPORTED: return "Unsupported file or stream";
    case AVIERR_NOCOMPRESSOR: return "No installed codec for the stream";
    case AVIERR_MEMORY: return "Out of memory";
    default: break;
  }
  if (code < 0 && code > -1000) {
    switch (-code) {
      case ACMERR_NOTPOSSIBLE: return "No installed codec can convert the sound";
      case MMSYSERR_NODRIVER: return "No installed codec for the sound";
      case MMSYSERR_INVALPARAM: return "Invalid sound format";
      case MMSYSERR_READERROR: return "The track cannot be read";
      default: return "";
    }
  }
  char text[512] = {};
  if (FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, static_cast<DWORD>(code),
                     0, text, sizeof text, nullptr) == 0)
    return "";
  std::string s = text;
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '.')) s.pop_back();
  return s;
}

std::optional<TAviStreamHeader> read_avi_stream_header(const std::string& path, const char kind[4], int number) {
  start_platform_services();
  const TMediaCallGuard guard(path);
  PAVISTREAM stream = nullptr;
  DWORD type = mmioFOURCC(kind[0], kind[1], kind[2], kind[3]);
  if (AVIStreamOpenFromFileA(&stream, path.c_str(), type, number, OF_READ, nullptr) != 0) return std::nullopt;
  AVISTREAMINFOA si{};
  HRESULT r = AVIStreamInfoA(stream, &si, sizeof si);
  release_stream(stream);
  if (r != 0) return std::nullopt;
  return stream_header_of(si);
}

// ---------------------------------------------------------------------------
// Video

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
  // The second reader, for a movie AVIFile cannot open or decode; it fills
  // the full-size work bitmap, and everything after that is shared.
  std::unique_ptr<TMediaFoundationVideo> foundation;
  std::string refusal_hint;

  ~TVideoDecoderState();
  int open(const std::string& name);
  bool open_decoder(std::int32_t width, std::int32_t height);
  bool decode_frame(std::int64_t n, std::uint8_t* first_row, std::ptrdiff_t stride);

 private:
  bool open_frame_decompressor();
  int open_through_media_foundation(const std::string& name, const TVideoStreamInfo* counted, int avifile_code);
  bool copy_decoded(const BITMAPINFOHEADER* packed);
  bool deliver_work_picture(std::uint8_t* first_row, std::ptrdiff_t stride);
};

TVideoDecoderState::~TVideoDecoderState() {
  if (decoded_bitmap != nullptr) DeleteObject(decoded_bitmap);
  if (work_bitmap != nullptr) DeleteObject(work_bitmap);
  if (decoded_dc != nullptr) DeleteDC(decoded_dc);
  if (work_dc != nullptr) DeleteDC(work_dc);
  if (frames != nullptr) AVIStreamGetFrameClose(frames);
  release_stream(stream);
}

int TVideoDecoderState::open(const std::string& name) {
  start_platform_services();
  HRESULT r = AVIStreamOpenFromFileA(&stream, name.c_str(), streamtypeVIDEO, 0, OF_READ, nullptr);
  if (r != 0) {
    stream = nullptr;
    return open_through_media_foundation(name, nullptr, failure_code(r));
  }
  AVISTREAMINFOA si{};
  r = AVIStreamInfoA(stream, &si, sizeof si);
  if (r != 0) return failure_code(r);
  std::vector<std::uint8_t> format = read_stream_format(stream, sizeof(BITMAPINFOHEADER));
  BITMAPINFOHEADER bih;
  std::memcpy(&bih, format.data(), sizeof bih);
  first_sample = si.dwStart;
  sample_count = si.dwLength;
  const int depth = bih.biBitCount;
  read_directly = (bih.biCompression == BI_RGB || bih.biCompression == BI_BITFIELDS) &&
                  (depth == 8 || depth == 16 || depth == 24 || depth == 32) && bih.biSize >= sizeof bih &&
                  bih.biSize + colour_table_bytes(bih) <= format.size();
  if (read_directly) {
    // A negative height marks top-down rows; GDI's copy turns them the right way up.
    packed_header_bytes = bih.biSize + colour_table_bytes(bih);
    const LONG rows = bih.biHeight < 0 ? -bih.biHeight : bih.biHeight;
    if (bih.biWidth <= 0 || bih.biWidth > largest_picture_side || rows <= 0 || rows > largest_picture_side)
      return failure_code(AVIERR_BADFORMAT);
    packed_frame.assign(packed_header_bytes + static_cast<std::size_t>(dib_row_bytes(bih.biWidth, depth)) * rows, 0);
    std::memcpy(packed_frame.data(), format.data(), packed_header_bytes);
    auto* header = reinterpret_cast<BITMAPINFOHEADER*>(packed_frame.data());
    header->biSizeImage = 0;
  }

  // The frame rectangle gives the movie's size; a file that leaves it empty
  // has the size in its picture format.
  LONG width = si.rcFrame.right;
  LONG height = si.rcFrame.bottom;
  if (width <= 0 || height <= 0) {
    width = bih.biWidth;
    height = bih.biHeight < 0 ? -bih.biHeight : bih.biHeight;
  }
  if (width <= 0 || height <= 0 || width > largest_picture_side || height > largest_picture_side)
    return failure_code(AVIERR_BADFORMAT);
  info.width = width;
  info.height = height;
  info.bit_count = bih.biBitCount != 0 ? bih.biBitCount : 24;
  // AVIFile describes no pixel shape (neither AVISTREAMINFO nor the bitmap
  // header carries one, and the OpenDML aspect chunk is not handed out):
  // the pixels are taken as square.
  info.sample_aspect_num = info.sample_aspect_den = 1;
  info.start = si.dwStart;
  info.length = si.dwLength;
  info.rate = si.dwRate;
  info.scale = si.dwScale;
  info.is_avi = true;
  // Sample n of an AVI stream lies at n * scale / rate seconds on the clock
  // all streams of the file share.
  info.start_seconds = si.dwRate != 0 ? static_cast<double>(si.dwStart) * si.dwScale / si.dwRate : 0.0;
  // The four-character code as the file names the handler; uncompressed
  // pictures, which carry none, are described as FFmpeg names them ("raw ").
  std::uint32_t handler = si.fccHandler;
  if (!is_printable_code(handler)) handler = bih.biCompression;
  if (!is_printable_code(handler)) handler = mmioFOURCC('r', 'a', 'w', ' ');
  put_code(info.handler, handler);
  // Compressed pictures that no installed decompressor delivers are decoded
  // by Media Foundation, counted as AVIFile counts them.
  if (!read_directly && !open_frame_decompressor()) return open_through_media_foundation(name, &info, 0);
  return 0;
}

int TVideoDecoderState::open_through_media_foundation(const std::string& name, const TVideoStreamInfo* counted,
                                                      int avifile_code) {
  auto reader = std::make_unique<TMediaFoundationVideo>();
  const int r = reader->open(wide_name(name), counted);
  if (r == 0) {
    info = reader->info();
    foundation = std::move(reader);
    release_stream(stream);
    note_movie_read_through_media_foundation(name);
    return 0;
  }
  // Neither reader: the refusal says what the file holds and how to re-code it.
  char code[16];
  std::snprintf(code, sizeof code, "%08X", static_cast<unsigned>(r));
  const std::size_t dot = name.find_last_of('.');
  const std::size_t folder_end = name.find_last_of("\\/:");
  const bool has_extension = dot != std::string::npos && (folder_end == std::string::npos || dot > folder_end);
  const std::string stem = has_extension ? name.substr(0, dot) : name;
  // The codec as Media Foundation names it, else as the AVI file does.
  std::string codec = reader->contents();
  if (codec.empty() && counted != nullptr) codec = std::string(counted->handler, 4) + " video";
  refusal_hint = " Contents: " + describe_movie_container(name) + (codec.empty() ? "" : " with " + codec) +
                 "; neither AVIFile nor Media Foundation reads it here (Media Foundation: " + code +
                 media_error_suffix(r) + "). Re-code it to an AVI quarvel.exe reads: ffmpeg -i \"" + name +
                 "\" -c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le \"" + stem + ".rgb.avi\"";
  return avifile_code;
}

bool TVideoDecoderState::open_decoder(std::int32_t width, std::int32_t height) {
  if (width <= 0 || height <= 0 || width > largest_picture_side || height > largest_picture_side) return false;
  picture_width = width;
  picture_height = height;
  if (!read_directly && !foundation && frames == nullptr) return false;

  decoded_dc = CreateCompatibleDC(nullptr);
  work_dc = CreateCompatibleDC(nullptr);
  if (decoded_dc == nullptr || work_dc == nullptr) return false;
  const bool made_smaller = picture_width != info.width || picture_height != info.height;
  // Media Foundation's pictures arrive at full size in the work bitmap.
  stretch_by_halftone = made_smaller && !foundation && halftone_averages();
  BITMAPINFO work{};
  work.bmiHeader.biSize = sizeof work.bmiHeader;
  work.bmiHeader.biWidth = stretch_by_halftone ? picture_width : info.width;
  work.bmiHeader.biHeight = stretch_by_halftone ? picture_height : info.height;
  work.bmiHeader.biPlanes = 1;
  work.bmiHeader.biBitCount = 24;
  work.bmiHeader.biCompression = BI_RGB;
  work_bitmap = CreateDIBSection(work_dc, &work, DIB_RGB_COLORS, &work_bits, nullptr, 0);
  if (work_bitmap == nullptr || work_bits == nullptr) return false;
  if (stretch_by_halftone) {
    // The default stretch mode drops rows and columns. Halftone stretching
    // takes the brush origin into account, so it is set right after the
    // mode, as the mode requires.
    if (SetStretchBltMode(work_dc, HALFTONE) == 0 || !SetBrushOrgEx(work_dc, 0, 0, nullptr)) return false;
  }
  return true;
}

bool TVideoDecoderState::open_frame_decompressor() {
  // The decompressor is asked for uncompressed frames at the stream's own
  // bit depth; the conversion to 24 bits is GDI's.
  BITMAPINFOHEADER requested{};
  requested.biSize = sizeof requested;
  requested.biWidth = info.width;
  requested.biHeight = info.height;
  requested.biPlanes = 1;
  requested.biBitCount = static_cast<WORD>(info.bit_count);
  requested.biCompression = BI_RGB;
  requested.biSizeImage = static_cast<DWORD>((info.width + 3) / 4 * info.height * info.bit_count / 2);
  frames = AVIStreamGetFrameOpen(stream, &requested);
  // Some systems look for a decompressor even for uncompressed frames, and
  // some decompressors deliver only their own depth; GDI converts whatever
  // comes, so 24 bits and then the decompressor's own choice are asked for too.
  if (frames == nullptr && requested.biBitCount != 24) {
    requested.biBitCount = 24;
    requested.biSizeImage = static_cast<DWORD>(dib_row_bytes(info.width, 24) * info.height);
    frames = AVIStreamGetFrameOpen(stream, &requested);
  }
  if (frames == nullptr) frames = AVIStreamGetFrameOpen(stream, nullptr);
  return frames != nullptr;
}

bool TVideoDecoderState::copy_decoded(const BITMAPINFOHEADER* packed) {
  const std::uint8_t* bits = reinterpret_cast<const std::uint8_t*>(packed) + packed->biSize + colour_table_bytes(*packed);
  if (decoded_bitmap == nullptr) {
    // Made from the frame's own header and colour table, so an 8-bit frame
    // keeps its palette.
    decoded_bitmap = CreateDIBSection(decoded_dc, reinterpret_cast<const BITMAPINFO*>(packed), DIB_RGB_COLORS,
                                      &decoded_bits, nullptr, 0);
    if (decoded_bitmap == nullptr || decoded_bits == nullptr) return false;
    const LONG rows = packed->biHeight < 0 ? -packed->biHeight : packed->biHeight;
    decoded_bytes = static_cast<std::size_t>(dib_row_bytes(packed->biWidth, packed->biBitCount)) *
                    static_cast<std::size_t>(rows);
  }
  // Rows of the decoded frame end on 32-bit boundaries; copying exactly that
  // much never reads past the decompressor's frame nor writes past the bitmap.
  std::memcpy(decoded_bits, bits, decoded_bytes);
  return true;
}

bool TVideoDecoderState::decode_frame(std::int64_t n, std::uint8_t* first_row, std::ptrdiff_t stride) {
  if (work_bitmap == nullptr || n < 0 || n > 0x7FFFFFFF) return false;
  if (foundation) {
    // Bottom-up like the bitmaps GDI fills.
    const std::ptrdiff_t row = dib_row_bytes(info.width, 24);
    if (!foundation->decode_frame(n, static_cast<std::uint8_t*>(work_bits) + (info.height - 1) * row, -row))
      return false;
    ++decoded;
    return deliver_work_picture(first_row, stride);
  }
  const BITMAPINFOHEADER* packed = nullptr;
  if (read_directly) {
    // Wine's AVIFile stops the program on a read outside the stream.
    if (n < first_sample || n >= first_sample + sample_count) return false;
    LONG bytes = 0, samples = 0;
    std::uint8_t* bits = packed_frame.data() + packed_header_bytes;
    if (AVIStreamRead(stream, static_cast<LONG>(n), 1, bits, static_cast<LONG>(packed_frame.size() - packed_header_bytes),
                      &bytes, &samples) != 0 ||
        samples != 1)
      return false;
    packed = reinterpret_cast<const BITMAPINFOHEADER*>(packed_frame.data());
  } else {
    if (frames == nullptr) return false;
    packed = static_cast<const BITMAPINFOHEADER*>(AVIStreamGetFrame(frames, static_cast<LONG>(n)));
    if (packed == nullptr) return false;
  }
  ++decoded;
  if (!copy_decoded(packed)) return false;
  HGDIOBJ old_decoded = SelectObject(decoded_dc, decoded_bitmap);
  HGDIOBJ old_work = SelectObject(work_dc, work_bitmap);
  const BOOL copied = stretch_by_halftone ? StretchBlt(work_dc, 0, 0, picture_width, picture_height, decoded_dc, 0,
                                                       0, info.width, info.height, SRCCOPY)
                                          : BitBlt(work_dc, 0, 0, info.width, info.height, decoded_dc, 0, 0, SRCCOPY);
  GdiFlush();
  SelectObject(decoded_dc, old_decoded);
  SelectObject(work_dc, old_work);
  // A palettised stream may change its colours with the next frame.
  if (packed->biBitCount == 8) {
    DeleteObject(decoded_bitmap);
    decoded_bitmap = nullptr;
    decoded_bits = nullptr;
  }
  if (!copied) return false;
  return deliver_work_picture(first_row, stride);
}

// The work bitmap (full size, or the picture's size when GDI stretched it)
// into the caller's picture, made smaller where it is not yet.
bool TVideoDecoderState::deliver_work_picture(std::uint8_t* first_row, std::ptrdiff_t stride) {
  const auto* full = static_cast<const std::uint8_t*>(work_bits);
  if (!stretch_by_halftone && (picture_width != info.width || picture_height != info.height)) {
    average_areas(full, info.width, info.height, first_row, stride, picture_width, picture_height);
    return true;
  }
  // The 24-bit bitmap is bottom-up: the movie's top row is its last.
  const std::ptrdiff_t work_row = dib_row_bytes(picture_width, 24);
  const auto* work = static_cast<const std::uint8_t*>(work_bits);
  for (int y = 0; y < picture_height; ++y)
    std::memcpy(first_row + y * stride, work + (picture_height - 1 - y) * work_row,
                static_cast<std::size_t>(picture_width) * 3);
  return true;
}

// Every call into the services stands under a guard naming the file it reads.
TVideoDecoder::TVideoDecoder() : state_(std::make_unique<TVideoDecoderState>()) {}
TVideoDecoder::~TVideoDecoder() {
  const TMediaCallGuard guard(state_->file_name);
  state_.reset();
}
int TVideoDecoder::open(const std::string& path) {
  start_platform_services();
  state_->file_name = path;
  const TMediaCallGuard guard(path);
  return state_->open(path);
}
const TVideoStreamInfo& TVideoDecoder::info() const { return state_->info; }
bool TVideoDecoder::open_decoder(std::int32_t width, std::int32_t height) {
  const TMediaCallGuard guard(state_->file_name);
  return state_->open_decoder(width, height);
}
bool TVideoDecoder::decode_frame(std::int64_t n, std::uint8_t* first_row, std::ptrdiff_t stride) {
  const TMediaCallGuard guard(state_->file_name);
  return state_->decode_frame(n, first_row, stride);
}
std::int64_t TVideoDecoder::frames_decoded() const { return state_->decoded; }
// AVIFile seeks by itself (to the key frame before a request); nothing is counted here.
std::int64_t TVideoDecoder::seeks() const { return 0; }
std::string TVideoDecoder::refusal_hint() const { return state_->refusal_hint; }

// ---------------------------------------------------------------------------
// Sound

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

TAudioDecoderState::~TAudioDecoderState() {
  if (header_prepared) {
    // The header goes back with the sizes it was prepared with.
    header.cbSrcLength = static_cast<DWORD>(header.dwSrcUser);
    header.cbDstLength = static_cast<DWORD>(header.dwDstUser);
    acmStreamUnprepareHeader(conversion, &header, 0);
  }
  if (conversion != nullptr) acmStreamClose(conversion, 0);
  release_stream(stream);
  release(sample);
  release(audio_data);
  release(audio);
  release(media);
  release(multimedia);
}

int TAudioDecoderState::open(const std::string& name, bool first_stream) {
  start_platform_services();
  through_directshow = !first_stream;
  return through_directshow ? open_multimedia_stream(name) : open_avi_track(name);
}

int TAudioDecoderState::open_avi_track(const std::string& name) {
  HRESULT r = AVIStreamOpenFromFileA(&stream, name.c_str(), streamtypeAUDIO, 0, OF_READ, nullptr);
  if (r != 0) {
    stream = nullptr;
    if (movie_read_through_media_foundation(name)) {
      auto reader = std::make_unique<TMediaFoundationAudio>();
      if (reader->open(wide_name(name)) != 0) return failure_code(r);
      info = reader->info();
      track_start_seconds = reader->start_seconds();
      foundation = std::move(reader);
      return 0;
    }
    return failure_code(r);
  }
  r = AVIStreamInfoA(stream, &stream_info, sizeof stream_info);
  if (r != 0) return failure_code(r);
  source_format = read_stream_format(stream, sizeof(WAVEFORMATEX));
  WAVEFORMATEX f;
  std::memcpy(&f, source_format.data(), sizeof f);
  // A PCM format may end before its extra-size field; it has no extra bytes.
  if (f.wFormatTag == WAVE_FORMAT_PCM) f.cbSize = 0;
  std::memcpy(source_format.data(), &f, sizeof f);
  info.source = wave_format_of(f);
  // The ACM's name for the format, for tags the converter has no name of its own for.
  ACMFORMATTAGDETAILSA details{};
  details.cbStruct = sizeof details;
  details.dwFormatTag = f.wFormatTag;
  if (acmFormatTagDetailsA(nullptr, &details, ACM_FORMATTAGDETAILSF_FORMATTAG) == 0) info.codec_name = details.szFormatTag;
  info.avi = stream_header_of(stream_info);
  info.length_samples = stream_info.dwLength;
  if (stream_info.dwRate != 0)
    track_start_seconds = static_cast<double>(stream_info.dwStart) * stream_info.dwScale / stream_info.dwRate;
  info.duration_seconds = stream_info.dwRate != 0 ? static_cast<double>(stream_info.dwLength) *
                                                        stream_info.dwScale / stream_info.dwRate
                                                  : -1.0;
  info.can_seek = true;
  return 0;
}

int TAudioDecoderState::open_multimedia_stream(const std::string& name) {
  // The filter graph only proves that DirectShow is there.
  IUnknown* graph = nullptr;
  HRESULT r = CoCreateInstance(clsid_filter_graph, nullptr, CLSCTX_INPROC_SERVER, iid_graph_builder,
                               reinterpret_cast<void**>(&graph));
  if (FAILED(r)) {
    info.service_missing = true;  // the generic source says so on its console
    return failure_code(r);
  }
  release(graph);
  r = CoCreateInstance(clsid_am_multimedia_stream, nullptr, CLSCTX_INPROC_SERVER, iid_am_multimedia_stream,
                       reinterpret_cast<void**>(&multimedia));
  if (FAILED(r)) return failure_code(r);
  // No graph thread of its own: every sample is updated on this thread.
  r = multimedia->Initialize(STREAMTYPE_READ, AMMSF_NOGRAPHTHREAD, nullptr);
  if (FAILED(r)) return failure_code(r);
  r = multimedia->AddMediaStream(nullptr, &purpose_primary_audio, 0, &media);
  if (FAILED(r)) return failure_code(r);
  r = media->QueryInterface(iid_audio_media_stream, reinterpret_cast<void**>(&audio));
  if (FAILED(r)) return failure_code(r);
  const std::wstring wide = wide_name(name);
  r = multimedia->OpenFile(wide.c_str(), AMMSF_RUN);
  if (FAILED(r)) return failure_code(r);
  WAVEFORMATEX f{};
  r = audio->GetFormat(&f);
  if (FAILED(r)) return failure_code(r);
  info.source = wave_format_of(f);
  // Kept for a conversion to the rate and channels asked for (-ar, -ac).
  f.cbSize = 0;
  source_format.assign(reinterpret_cast<const std::uint8_t*>(&f), reinterpret_cast<const std::uint8_t*>(&f) + sizeof f);
  // A format that is not PCM is left to the caller to refuse (it has the message).
  if (f.wFormatTag != WAVE_FORMAT_PCM || f.nAvgBytesPerSec == 0) return 0;
  sample_buffer.assign(f.nAvgBytesPerSec, 0);
  r = CoCreateInstance(clsid_am_audio_data, nullptr, CLSCTX_INPROC_SERVER, iid_audio_data,
                       reinterpret_cast<void**>(&audio_data));
  if (FAILED(r)) return failure_code(r);
  r = audio_data->SetBuffer(static_cast<DWORD>(sample_buffer.size()), sample_buffer.data(), 0);
  if (FAILED(r)) return failure_code(r);
  r = audio_data->SetFormat(&f);
  if (FAILED(r)) return failure_code(r);
  r = audio->CreateSample(audio_data, 0, &sample);
  if (FAILED(r)) return failure_code(r);
  STREAM_TIME duration = 0;
  info.duration_seconds = SUCCEEDED(multimedia->GetDuration(&duration)) ? duration * 1e-7 : -1.0;
  info.length_samples = info.duration_seconds > 0 ? static_cast<std::int64_t>(info.duration_seconds * f.nSamplesPerSec) : 0;
  DWORD flags = 0;
  STREAM_TYPE type{};
  service_can_seek = SUCCEEDED(multimedia->GetInformation(&flags, &type)) && (flags & MMSSF_SUPPORTSEEK) != 0;
  if (const std::optional<TMp3Padding> padding = read_mp3_padding(name);
      padding && padding->sample_rate == f.nSamplesPerSec) {
    lead_in_left = padding->leading;
    stated_samples_left = padding->length;
  }
  // Before the first read every position can be reached, by dropping what lies before it.
  info.can_seek = true;
  return 0;
}

std::optional<TAudioDecoderFailure> TAudioDecoderState::open_decoder(const TSoundRequest& wanted) {
  TAudioDecoderStep step = TAudioDecoderStep::pcm_format;
  const WAVEFORMATEX* src = reinterpret_cast<const WAVEFORMATEX*>(source_format.data());
  // A rate or channel count asked for (-ar, -ac) that the track does not
  // have: the ACM converts to it, PCM (DirectShow's included) as well.
  const bool other_format = (wanted.sample_rate != 0 && wanted.sample_rate != info.source.samples_per_sec) ||
                            (wanted.channels != 0 && wanted.channels != info.source.channels);
  if (foundation) {
    // Media Foundation delivers PCM of its own: the format asked for, or the
    // one chosen at open.
    if (!other_format) return std::nullopt;
    const int r = foundation->reopen_as(wanted.sample_rate, wanted.channels);
    if (r != 0) return TAudioDecoderFailure{r, TAudioDecoderStep::conversion};
    info = foundation->info();
    track_start_seconds = foundation->start_seconds();
    return std::nullopt;
  }
  const bool stored_as_pcm = info.source.format_tag == WAVE_FORMAT_PCM;
  if ((through_directshow || stored_as_pcm) && !(stored_as_pcm && other_format)) {
    // PCM is handed on as it is stored (or as DirectShow delivers it; what is
    // not PCM there the caller refuses).
    info.target = info.source;
    info.needs_conversion = false;
    target.wFormatTag = info.source.format_tag;
  } else {
    // Only what is prescribed is fixed (the tag, and the rate and channels
    // asked for): the ACM chooses the rest.
    target = WAVEFORMATEX{};
    target.wFormatTag = WAVE_FORMAT_PCM;
    DWORD fixed = ACM_FORMATSUGGESTF_WFORMATTAG;
    if (wanted.sample_rate != 0) {
      target.nSamplesPerSec = wanted.sample_rate;
      fixed |= ACM_FORMATSUGGESTF_NSAMPLESPERSEC;
    }
    if (wanted.channels != 0) {
      target.nChannels = wanted.channels;
      fixed |= ACM_FORMATSUGGESTF_NCHANNELS;
    }
    MMRESULT m = acmFormatSuggest(nullptr, const_cast<WAVEFORMATEX*>(src), &target, sizeof target, fixed);
    if (m != 0) return TAudioDecoderFailure{-static_cast<int>(m), step};
    step = TAudioDecoderStep::decoder;
    m = acmStreamOpen(&conversion, nullptr, const_cast<WAVEFORMATEX*>(src), &target, nullptr, 0, 0,
                      ACM_STREAMOPENF_NONREALTIME);
    if (m != 0) {
      conversion = nullptr;
      return TAudioDecoderFailure{-static_cast<int>(m), step};
    }
    info.target = wave_format_of(target);
    info.target.extra_size = 0;
    info.needs_conversion = true;
  }
  if (through_directshow && !info.needs_conversion) return std::nullopt;
  step = TAudioDecoderStep::conversion;
  // One second of the track as stored: (rate div scale) samples of its block
  // alignment; DirectShow's second of PCM.
  const DWORD align = std::max<DWORD>(info.source.block_align, 1);
  const DWORD per_second = through_directshow    ? info.source.samples_per_sec
                           : stream_info.dwScale != 0 ? stream_info.dwRate / stream_info.dwScale
                                                      : 0;
  samples_per_read = static_cast<LONG>(std::clamp<DWORD>(per_second, 1, 1u << 20));
  source.assign(std::clamp<std::size_t>(std::size_t{per_second} * align, align, 64u << 20), 0);
  samples_per_read = static_cast<LONG>(source.size() / align);
  source_held = 0;
  read_position = static_cast<LONG>(stream_info.dwStart);
  end_reached = false;
  if (!info.needs_conversion) return std::nullopt;
  pcm.assign(std::clamp<std::size_t>(std::size_t{2} * target.nAvgBytesPerSec, 4096, 64u << 20), 0);
  header = ACMSTREAMHEADER{};
  header.cbStruct = sizeof header;
  header.pbSrc = source.data();
  header.cbSrcLength = static_cast<DWORD>(source.size());
  header.dwSrcUser = header.cbSrcLength;
  header.pbDst = pcm.data();
  header.cbDstLength = static_cast<DWORD>(pcm.size());
  header.dwDstUser = header.cbDstLength;
  MMRESULT m = acmStreamPrepareHeader(conversion, &header, 0);
  if (m != 0) return TAudioDecoderFailure{-static_cast<int>(m), step};
  header_prepared = true;
  if (through_directshow) return std::nullopt;
  // A track AVIFile cannot read is no track: Wine's AVIFile gives nothing of
  // MP3 stored in packets, and the caller then tries DirectShow, which can.
  if (read_avi_samples() == 0) return TAudioDecoderFailure{-static_cast<int>(MMSYSERR_READERROR), step};
  return std::nullopt;
}

// The next second of the track into the (empty) source buffer; 0 at its end.
int TAudioDecoderState::read_avi_samples() {
  // Past its end a stream must not be asked at all: Wine's AVIFile stops the
  // program on such a read instead of failing it.
  const std::int64_t end = std::int64_t{stream_info.dwStart} + stream_info.dwLength;
  if (end_reached || read_position < static_cast<LONG>(stream_info.dwStart) || read_position >= end) {
    end_reached = true;
    return 0;
  }
  const LONG wanted = static_cast<LONG>(std::min<std::int64_t>(samples_per_read, end - read_position));
  if (info.source.format_tag != WAVE_FORMAT_PCM) {
    // Compressed packets one at a time, each asked for with its exact size:
    // Wine's AVIFile reads a packet stream (MP3) up to the end of the buffer
    // it is given, past the end of the stream, where it stops the program.
    std::size_t held = 0;
    for (LONG k = 0; k < wanted; ++k) {
      LONG size = 0;
      if (AVIStreamRead(stream, read_position, 1, nullptr, 0, &size, nullptr) != 0 || size <= 0) break;
      if (held + static_cast<std::size_t>(size) > source.size()) {
        if (held > 0) break;
        ++read_position;  // a packet larger than a second of sound cannot be held: skipped
        continue;
      }
      LONG bytes = 0, samples = 0;
      if (AVIStreamRead(stream, read_position, 1, source.data() + held, size, &bytes, &samples) != 0 || samples != 1)
        break;
      held += static_cast<std::size_t>(std::clamp<LONG>(bytes, 0, size));
      ++read_position;
    }
    if (held == 0) end_reached = true;
    source_held = held;
    return static_cast<int>(held);
  }
  LONG bytes = 0, samples = 0;
  HRESULT r = AVIStreamRead(stream, read_position, wanted, source.data(),
                            static_cast<LONG>(source.size()), &bytes, &samples);
  if (r != 0 || samples <= 0 || bytes <= 0) {
    end_reached = true;
    return 0;
  }
  read_position += samples;
  source_held = static_cast<std::size_t>(std::min<LONG>(bytes, static_cast<LONG>(source.size())));
  return static_cast<int>(source_held);
}

// DirectShow's next PCM into the (empty) source buffer, for a conversion; 0 at its end.
int TAudioDecoderState::read_multimedia_samples() {
  std::vector<std::uint8_t> got;
  decode_stated_sound(got);
  source_held = std::min(got.size(), source.size());
  std::copy_n(got.begin(), source_held, source.begin());
  return static_cast<int>(source_held);
}

int TAudioDecoderState::decode_converted(std::vector<std::uint8_t>& out) {
  for (;;) {
    if (source_held == 0 && (through_directshow ? read_multimedia_samples() : read_avi_samples()) == 0) return 0;
    header.cbSrcLength = static_cast<DWORD>(source_held);
    header.cbDstLength = static_cast<DWORD>(pcm.size());
    MMRESULT m = acmStreamConvert(conversion, &header, restart_conversion ? ACM_STREAMCONVERTF_START : 0);
    restart_conversion = false;
    if (m != 0) {
      // The block is dropped: the rest of this chunk is silence and the next
      // read goes on after it (trying it again would fail the same way).
      source_held = 0;
      return -static_cast<int>(m);
    }
    const std::size_t used = std::min<std::size_t>(header.cbSrcLengthUsed, source_held);
    std::memmove(source.data(), source.data() + used, source_held - used);
    source_held -= used;
    const std::size_t made = std::min<std::size_t>(header.cbDstLengthUsed, pcm.size());
    if (made > 0) {
      out.insert(out.end(), pcm.begin(), pcm.begin() + static_cast<std::ptrdiff_t>(made));
      return static_cast<int>(made);
    }
    // A codec that takes nothing and gives nothing would hold these bytes
    // for ever: they cannot be decoded.
    if (used == 0) source_held = 0;
  }
}

int TAudioDecoderState::decode_from_multimedia_stream(std::vector<std::uint8_t>& out) {
  if (sample == nullptr || stream_ended) return 0;
  // Cleared first, so an update that delivers nothing cannot repeat the last sound.
  audio_data->SetActual(0);
  stream_read = true;
  HRESULT r = sample->Update(0, nullptr, nullptr, 0);
  if (FAILED(r)) {
    stream_ended = true;
    return 0;
  }
  // The update that reports the end still delivers what the sample holds.
  if (r == MS_S_ENDOFSTREAM) stream_ended = true;
  DWORD length = 0, actual = 0;
  BYTE* data = nullptr;
  if (FAILED(audio_data->GetInfo(&length, &data, &actual)) || data == nullptr) return 0;
  actual = std::min<DWORD>(actual, static_cast<DWORD>(sample_buffer.size()));
  out.insert(out.end(), data, data + actual);
  if (actual == 0) stream_ended = true;
  return static_cast<int>(actual);
}

// What decode appends, less its first `left` samples of align bytes (counted
// down as they go).
template <class Decode>
int TAudioDecoderState::decode_dropping(std::vector<std::uint8_t>& out, std::int64_t& left, std::int64_t align,
                                        Decode decode) {
  align = std::max<std::int64_t>(align, 1);
  for (;;) {
    const std::size_t first_new = out.size();
    const int n = decode(out);
    if (n <= 0 || left == 0) return n;
    const std::int64_t dropped = std::min<std::int64_t>(left * align, n) / align * align;
    out.erase(out.begin() + static_cast<std::ptrdiff_t>(first_new),
              out.begin() + static_cast<std::ptrdiff_t>(first_new + static_cast<std::size_t>(dropped)));
    left -= dropped / align;
    if (dropped < align) left = 0;  // less than a sample left in a block: nothing more to drop
    if (n - dropped > 0) return static_cast<int>(n - dropped);
  }
}

int TAudioDecoderState::decode_more(std::vector<std::uint8_t>& out) {
  return decode_dropping(out, skip_left, info.target.block_align,
                         [this](std::vector<std::uint8_t>& o) { return decode_aligned(o); });
}

int TAudioDecoderState::decode_aligned(std::vector<std::uint8_t>& out) {
  const std::int64_t align = std::max<std::int64_t>(info.target.block_align, 1);
  if (!aligned) {
    aligned = true;
    if (has_time_origin) {
      const std::int64_t lead =
          static_cast<std::int64_t>(std::llround((track_start_seconds - time_origin) * info.target.samples_per_sec));
      if (lead > 0) silence_left = lead;
      if (lead < 0) drop_left = -lead;
    }
  }
  if (silence_left > 0) {
    // At most a second at a time: a hostile start time cannot size a buffer.
    const std::int64_t samples = std::min<std::int64_t>(silence_left, std::max<std::uint32_t>(info.target.samples_per_sec, 1));
    silence_left -= samples;
    out.insert(out.end(), static_cast<std::size_t>(samples * align), info.target.bits_per_sample == 8 ? 128 : 0);
    return static_cast<int>(samples * align);
  }
  return decode_dropping(out, drop_left, info.target.block_align,
                         [this](std::vector<std::uint8_t>& o) { return decode_track(o); });
}

// The multimedia stream's sound (in the format it delivers) less what the
// file says lies before and after its sound.
int TAudioDecoderState::decode_stated_sound(std::vector<std::uint8_t>& out) {
  const std::size_t first_new = out.size();
  const std::int64_t align = std::max<std::int64_t>(info.source.block_align, 1);
  const int n = decode_dropping(out, lead_in_left, align,
                                [this](std::vector<std::uint8_t>& o) { return decode_from_multimedia_stream(o); });
  if (n <= 0 || stated_samples_left < 0) return n;
  const std::int64_t kept = std::min<std::int64_t>(n, stated_samples_left * align) / align * align;
  out.resize(first_new + static_cast<std::size_t>(kept));
  stated_samples_left -= kept / align;
  return static_cast<int>(kept);
}

int TAudioDecoderState::decode_track(std::vector<std::uint8_t>& out) {
  if (foundation) return foundation->decode_more(out);
  if (info.needs_conversion) return decode_converted(out);
  if (through_directshow) return decode_stated_sound(out);
  if (source_held == 0 && read_avi_samples() == 0) return 0;
  out.insert(out.end(), source.begin(), source.begin() + static_cast<std::ptrdiff_t>(source_held));
  const int n = static_cast<int>(source_held);
  source_held = 0;
  return n;
}

bool TAudioDecoderState::seek_to_sample(std::int64_t sample_number) {
  sample_number = std::max<std::int64_t>(sample_number, 0);
  if (through_directshow && stream_read) {
    // The start is behind: only the service itself can go back.
    if (!service_can_seek || multimedia == nullptr) return false;
    // The position is a time on the movie's clock from here on.
    aligned = true;
    silence_left = drop_left = skip_left = lead_in_left = 0;
    stated_samples_left = -1;
    const std::int64_t rate = std::max<std::uint32_t>(info.target.samples_per_sec, 1);
    // Stream time counts 100-nanosecond units.
    multimedia->Seek(static_cast<STREAM_TIME>(sample_number * 10000000 / rate));
    stream_ended = false;
    source_held = 0;
    return true;
  }
  // The track from its start again, what lies before the sample dropped as it
  // is decoded: exact for every codec and every way a track counts its
  // samples (the ACM's packets, a stream that cannot seek), and the same
  // sound as the FFmpeg input gives.
  aligned = false;
  silence_left = drop_left = 0;
  skip_left = sample_number;
  if (foundation) return foundation->restart();
  if (!through_directshow) {
    read_position = static_cast<LONG>(stream_info.dwStart);
    source_held = 0;
    end_reached = false;
    restart_conversion = info.needs_conversion;
  }
  return true;
}

TAudioDecoder::TAudioDecoder() : state_(std::make_unique<TAudioDecoderState>()) {}
TAudioDecoder::~TAudioDecoder() {
  const TMediaCallGuard guard(state_->file_name);
  state_.reset();
}
int TAudioDecoder::open(const std::string& path, bool first_stream) {
  start_platform_services();
  state_->file_name = path;
  const TMediaCallGuard guard(path);
  return state_->open(path, first_stream);
}
std::optional<TAudioDecoderFailure> TAudioDecoder::open_decoder(const TSoundRequest& wanted) {
  const TMediaCallGuard guard(state_->file_name);
  return state_->open_decoder(wanted);
}
const TAudioStreamInfo& TAudioDecoder::info() const { return state_->info; }
int TAudioDecoder::decode_more(std::vector<std::uint8_t>& out) {
  const TMediaCallGuard guard(state_->file_name);
  return state_->decode_more(out);
}
bool TAudioDecoder::seek_to_sample(std::int64_t sample) {
  const TMediaCallGuard guard(state_->file_name);
  return state_->seek_to_sample(sample);
}
void TAudioDecoder::set_time_origin(double seconds) {
  state_->has_time_origin = true;
  state_->time_origin = seconds;
}
