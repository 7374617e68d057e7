// Media Foundation's source reader (Windows 7 and later) behind the Windows
// media input: see media_foundation_reader.h.
#include "input/media_foundation_reader.h"
#include "input/media_foundation_input.h"

#include <mfapi.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

namespace {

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

}  // namespace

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

void close_reader_for_good(IMFSourceReader*& reader) {
  if (reader == nullptr) return;
  close_reader(reader);
  Sleep(teardown_settle_ms);
}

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

HRESULT make_output_type(const GUID& major, const GUID& subtype, IMFMediaType** made) {
  HRESULT r = foundation().create_media_type(made);
  if (FAILED(r)) return r;
  r = (*made)->SetGUID(MF_MT_MAJOR_TYPE, major);
  if (SUCCEEDED(r)) r = (*made)->SetGUID(MF_MT_SUBTYPE, subtype);
  return r;
}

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
