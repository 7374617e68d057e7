// What the Windows media input's readers share of the system's services:
// COM and AVIFile started once, COM objects and AVI streams released, the
// failure codes handed to the callers, the formats AVIFile describes.
#pragma once

#include <windows.h>
#include <mmreg.h>
#include <vfw.h>

#include <cstdint>
#include <string>
#include <vector>

#include "input/media_input.h"

// A malformed header must not make the converter allocate without bound.
constexpr LONG largest_picture_side = 16384;

// COM for the program's thread, then the AVIFile library, with the fault
// handlers of media_fault_guard.h; once, before the first call into them.
void start_platform_services();

template <class T>
void release(T*& object) {
  if (object != nullptr) object->Release();
  object = nullptr;
}

void release_stream(PAVISTREAM& stream);

// A failure code for the callers, which tell failures by their sign (an
// HRESULT, or a negative code for another result).
int windows_failure_code(HRESULT r);

// The stream header as the AVI file stores it, from AVIFile's description.
TAviStreamHeader stream_header_of(const AVISTREAMINFOA& si);
TWaveFormat wave_format_of(const WAVEFORMATEX& f);
// Reads the stream's format into a buffer of at least min_size bytes (zeros
// after what the stream gives).
std::vector<std::uint8_t> read_stream_format(PAVISTREAM stream, std::size_t min_size);

// The name in the system's wide characters.
std::wstring wide_name(const std::string& name);
