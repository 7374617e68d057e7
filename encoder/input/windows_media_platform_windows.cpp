// The Windows media input's shared services: see windows_media_platform.h.
#include "input/windows_media_platform.h"

#include <msacm.h>

#include <algorithm>
#include <cstring>

#include "input/media_fault_guard.h"

namespace {

// Stream formats are read into a buffer of this size, as the AVI reader
// always has; longer formats are cut (only their first fields are used).
constexpr LONG format_buffer_size = 2001;

// COM for the program's thread, then the AVIFile library; both released when
// the program ends, after every stream (which the converter closes first).
class TPlatformServices {
 public:
  // The fault handlers go in first, so that they already stand when COM and AVIFile start.
  // CoInitialize also succeeds with S_FALSE when the thread has COM already, and that call too
  // must be balanced; only a failed one must not be, which is what com_ready_ remembers.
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

}  // namespace

// The local static is built by the first call and torn down at program exit; later calls do
// nothing, so each entry point can call this freely.
void start_platform_services() { static TPlatformServices services; }

void release_stream(PAVISTREAM& stream) {
  if (stream != nullptr) AVIStreamRelease(stream);
  stream = nullptr;
}

// A negative r passes unchanged. Others are mapped below zero: 0 gives -1, 1 gives -2, and
// 0x7FFFFFFF gives the smallest int without overflowing.
int windows_failure_code(HRESULT r) { return r < 0 ? static_cast<int>(r) : -static_cast<int>(r & 0x7FFFFFFF) - 1; }

TAviStreamHeader stream_header_of(const AVISTREAMINFOA& si) {
  TAviStreamHeader h;
  h.handler = si.fccHandler;
  h.initial_frames = si.dwInitialFrames;
  h.scale = si.dwScale;
  h.rate = si.dwRate;
  h.start = si.dwStart;
  h.length = si.dwLength;
  h.suggested_buffer_size = si.dwSuggestedBufferSize;
  // The rectangle's LONG sides are narrowed to 16 bits, so 40000 would come out as -25536.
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

std::vector<std::uint8_t> read_stream_format(PAVISTREAM stream, std::size_t min_size) {
  LONG size = format_buffer_size;
  std::vector<std::uint8_t> format(static_cast<std::size_t>(size), 0);
  // size goes in as the buffer's capacity and comes back as the format's length. A failed read
  // counts as length 0, so the caller still gets min_size bytes and no sign of the failure.
  if (AVIStreamReadFormat(stream, 0, format.data(), &size) != 0) size = 0;
  // With min_size 40, a format of 18 bytes yields 40 bytes, and a reported length of 5000 yields
  // 2001.
  format.resize(std::max<std::size_t>(static_cast<std::size_t>(std::clamp<LONG>(size, 0, format_buffer_size)),
                                      min_size),
                0);
  return format;
}

std::wstring wide_name(const std::string& name) {
  // Length -1 makes the count include the terminating null: "abc" gives 4, and the last resize
  // cuts the result to 3. A name that cannot be converted gives an empty string.
  const int n = MultiByteToWideChar(CP_ACP, 0, name.c_str(), -1, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, name.c_str(), -1, wide.data(), n);
  wide.resize(static_cast<std::size_t>(n - 1));
  return wide;
}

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
  // Negated ACM results are small, such as -512 for ACMERR_NOTPOSSIBLE, while failed HRESULTs lie
  // near -2147000000, so this range keeps the two apart.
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
  // Without IGNORE_INSERTS a message holding %1 would look for arguments, and none are passed.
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
  // Released before r is checked, so both outcomes free the stream; si is a filled-in copy and
  // stays valid.
  release_stream(stream);
  if (r != 0) return std::nullopt;
  return stream_header_of(si);
}
