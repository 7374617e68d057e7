// morvix.dll: imported by the host in place of DDRAW.dll and DSOUND.DLL. It
// exports the three DirectX entry points, reaches the real ones in the
// system's own DLLs, and hands the host wrappers of every object.
//
// Nothing runs under the loader lock but what the loader allows: DllMain only
// queues the start-up as an asynchronous procedure call to the loading thread.
// The loader runs queued calls when it has finished and released its lock,
// before the program's entry point, so the movie name is in the host's cell
// before the host's own code reads it, as with the original library. A host
// that loads the library later gets the start-up at its first call of an
// export. The report is written at unload with kernel32's file calls only,
// which the loader allows.
#include <windows.h>

#include <exception>
#include <string>

#include "entry_points.h"
#include "host_process.h"
#include "start_up.h"

namespace {

HMODULE g_self = nullptr;
INIT_ONCE g_start_once = INIT_ONCE_STATIC_INIT;
// Made on the heap and never destroyed: the report at unload still needs it
// after the C++ runtime's static destructors have run.
morvix::TCaptureLibrary* g_library = nullptr;
// When a copy of this DLL under another name (ddraw.dll and dsound.dll in a
// host's folder) was loaded first, that copy records and this one forwards.
HMODULE g_recording_copy = nullptr;
bool g_reported = false;

// The one recording copy of the process, found by a mapping named after the
// process that holds the recording copy's module handle.
HMODULE claim_recording() {
  const std::string name = "Local\\morvix.recording." + std::to_string(GetCurrentProcessId());
  const HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(HMODULE),
                                            name.c_str());
  if (mapping == nullptr) return nullptr;
  const bool first = GetLastError() != ERROR_ALREADY_EXISTS;
  auto* slot = static_cast<HMODULE*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(HMODULE)));
  if (slot == nullptr) return nullptr;
  if (first) *slot = g_self;
  const HMODULE owner = *slot;
  // The mapping lives as long as the process: the handle is kept open on purpose.
  UnmapViewOfFile(slot);
  return owner == g_self ? nullptr : owner;
}

BOOL CALLBACK start_up_once(PINIT_ONCE, PVOID, PVOID*) {
  try {
    g_recording_copy = claim_recording();
    if (g_recording_copy != nullptr) return TRUE;
    g_library = new morvix::TCaptureLibrary();
    g_library->cells = morvix::find_host_cells(g_library->cell_names, g_library->cell_addresses);
    morvix::library_start_up(*g_library, morvix::read_host_parameters());
  } catch (const std::exception&) {
    // Nothing is thrown into the host; it plays on without capture.
  }
  return TRUE;
}

void start_up() { InitOnceExecuteOnce(&g_start_once, start_up_once, nullptr, nullptr); }

void CALLBACK start_up_call(ULONG_PTR) { start_up(); }

void write_report() {
  if (g_reported || g_library == nullptr) return;
  g_reported = true;
  try {
    morvix::write_capture_report(*g_library);
  } catch (const std::exception&) {
  }
}

// The system's DLL by its full path in the system folder: a copy of this
// library named ddraw.dll beside the host would otherwise find itself.
HMODULE system_library(const char* file) {
  char folder[MAX_PATH];
  const UINT length = GetSystemDirectoryA(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return nullptr;
  const HMODULE module = LoadLibraryA((std::string(folder, length) + "\\" + file).c_str());
  return module == g_self ? nullptr : module;
}

template <class TFunction>
TFunction real_function(const char* file, const char* name) {
  // Loaded once, at the first call, far from the loader lock; never freed.
  static const HMODULE draw = system_library("ddraw.dll");
  static const HMODULE sound = system_library("dsound.dll");
  const HMODULE module = std::string(file) == "ddraw.dll" ? draw : sound;
  return module ? reinterpret_cast<TFunction>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}

// The recording copy's export of the same name.
template <class TFunction>
TFunction recording_copy_function(const char* name) {
  return reinterpret_cast<TFunction>(reinterpret_cast<void*>(GetProcAddress(g_recording_copy, name)));
}

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    g_self = self;
    DisableThreadLibraryCalls(self);
    QueueUserAPC(start_up_call, GetCurrentThread(), 0);
  } else if (reason == DLL_PROCESS_DETACH) {
    write_report();
  }
  return TRUE;
}

HRESULT WINAPI DirectDrawCreate(GUID* lpGUID, LPDIRECTDRAW* lplpDD, IUnknown* pUnkOuter) {
  start_up();
  if (g_recording_copy != nullptr)
    return morvix::create_direct_draw(nullptr, recording_copy_function<morvix::TDirectDrawCreate>("DirectDrawCreate"),
                                      lpGUID, lplpDD, pUnkOuter);
  return morvix::create_direct_draw(
      g_library, real_function<morvix::TDirectDrawCreate>("ddraw.dll", "DirectDrawCreate"), lpGUID, lplpDD, pUnkOuter);
}

HRESULT WINAPI DirectSoundCreate(LPCGUID lpcGuid, LPDIRECTSOUND* ppDS, IUnknown* pUnkOuter) {
  start_up();
  if (g_recording_copy != nullptr)
    return morvix::create_direct_sound(
        nullptr, recording_copy_function<morvix::TDirectSoundCreate>("DirectSoundCreate"), lpcGuid, ppDS, pUnkOuter);
  return morvix::create_direct_sound(
      g_library, real_function<morvix::TDirectSoundCreate>("dsound.dll", "DirectSoundCreate"), lpcGuid, ppDS, pUnkOuter);
}

HRESULT WINAPI DirectSoundEnumerateA(LPDSENUMCALLBACKA lpDSEnumCallback, LPVOID lpContext) {
  start_up();
  if (g_recording_copy != nullptr)
    return morvix::enumerate_direct_sound(
        recording_copy_function<morvix::TDirectSoundEnumerateA>("DirectSoundEnumerateA"), lpDSEnumCallback, lpContext);
  return morvix::enumerate_direct_sound(
      real_function<morvix::TDirectSoundEnumerateA>("dsound.dll", "DirectSoundEnumerateA"), lpDSEnumCallback,
      lpContext);
}

}  // extern "C"
