// Media Foundation's source reader as the Windows readers of
// media_foundation_input.h open, read and close it: the services loaded on
// first use, a reader made on a thread of its own with a time limit, the
// bytes of a sample.
#pragma once

#include <windows.h>
#include <mfidl.h>
#include <mfreadwrite.h>

#include <cstdint>
#include <string>
#include <vector>

#include "input/windows_media_platform.h"

// The largest picture side accepted from a media type (as for AVIFile's).
constexpr std::uint32_t largest_side = 16384;
// Media Foundation's clock counts 100-nanosecond units.
constexpr double clock_units_per_second = 1e7;
// Samples without data the reader may hand out in a row (stream ticks) before
// the stream is taken as ended: a broken file must not hold the run.
constexpr int most_empty_reads = 1000;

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
inline std::uint32_t subtype_code(const GUID& subtype) { return subtype.Data1; }

inline std::string four_characters(std::uint32_t code) {
  std::string s(4, ' ');
  for (int i = 0; i < 4; ++i) s[static_cast<std::size_t>(i)] = static_cast<char>((code >> (8 * i)) & 0xFF);
  return s;
}

// Seconds the presentation lasts, -1 when the source does not say.
double presentation_seconds(IMFSourceReader* reader);
// Shuts the reader's media source down and releases the reader, then waits
// for the platform's teardown: the last close of a reader.
void close_reader_for_good(IMFSourceReader*& reader);
// A new reader of the file in place of the old one, reading only that
// stream: the others would queue their samples unread.
HRESULT open_stream_reader(const std::wstring& path, DWORD stream, IMFSourceReader*& reader);
// A media type of that major type and subtype, for the reader to deliver.
HRESULT make_output_type(const GUID& major, const GUID& subtype, IMFMediaType** made);
// The bytes of a sample, copied out of its buffers.
bool copy_sample(IMFSample* sample, std::vector<std::uint8_t>& out);
