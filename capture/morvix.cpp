// libmorvix.so: loaded with LD_PRELOAD in front of libdirectx. It exports the
// three DirectX entry points, reaches the real ones with dlsym(RTLD_NEXT, ...),
// and hands the host wrappers of every object. Its start-up runs as the
// library's constructor, its report as its destructor.
#include <dlfcn.h>

#include <exception>

#include "draw_wrappers.h"
#include "host_process.h"
#include "sound_capture.h"
#include "start_up.h"

namespace {

// Made on the heap and never destroyed by the C++ runtime: at exit the
// runtime's static destructors run before the library's destructor function,
// which still needs the log and the capture state for the report.
morvix::TCaptureLibrary* g_library = nullptr;
bool g_started = false;
bool g_reported = false;

using TDirectDrawCreate = HRESULT (*)(GUID*, LPDIRECTDRAW*, IUnknown*);
using TDirectSoundCreate = HRESULT (*)(LPCGUID, LPDIRECTSOUND*, IUnknown*);
using TDirectSoundEnumerateA = HRESULT (*)(LPDSENUMCALLBACKA, LPVOID);

// The next definition after this library: libdirectx's. RTLD_DEFAULT would
// find this library's own export again, since it is preloaded.
template <class TFunction>
TFunction real_function(const char* name) {
  return reinterpret_cast<TFunction>(dlsym(RTLD_NEXT, name));
}

__attribute__((constructor)) void morvix_load() {
  if (g_started) return;
  g_started = true;
  try {
    g_library = new morvix::TCaptureLibrary();
    g_library->cells = morvix::find_host_cells(g_library->cell_names, g_library->cell_addresses);
    // A process without the movie-name cell is no host player (a shell or a
    // `timeout` that inherited LD_PRELOAD): taking its arguments as movie and
    // capture names could overwrite the movie itself. The library stays
    // passive there: no log, no file, every call passed on.
    if (g_library->cells.movie_name == nullptr) return;
    morvix::library_start_up(*g_library, morvix::read_host_parameters());
  } catch (const std::exception&) {
    // Nothing is thrown into the host; it plays on without capture.
  }
}

__attribute__((destructor)) void morvix_unload() {
  if (g_reported || g_library == nullptr) return;
  g_reported = true;
  try {
    morvix::write_capture_report(*g_library);
  } catch (const std::exception&) {
  }
}

void log_result(HRESULT result) {
  if (g_library == nullptr) return;
  g_library->log.piece(" result=" + std::to_string(result));
  g_library->log.line(result == 0 ? ": No error" : ": Error occured");
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) HRESULT DirectDrawCreate(GUID* lpGUID, LPDIRECTDRAW* lplpDD,
                                                                IUnknown* pUnkOuter) {
  if (g_library != nullptr) g_library->log.line("User has requested the DirectDraw object");
  const auto real = real_function<TDirectDrawCreate>("DirectDrawCreate");
  const HRESULT result = real ? real(lpGUID, lplpDD, pUnkOuter) : DDERR_GENERIC;
  log_result(result);
  if (lplpDD == nullptr) return result;
  if (result != 0 || *lplpDD == nullptr || g_library == nullptr) {
    if (result != 0) *lplpDD = nullptr;
    return result;
  }
  try {
    *lplpDD = new morvix::MyIDirectDraw(*g_library, *lplpDD);
  } catch (const std::exception&) {
    (*lplpDD)->Release();
    *lplpDD = nullptr;
    return DDERR_OUTOFMEMORY;
  }
  return result;
}

__attribute__((visibility("default"))) HRESULT DirectSoundCreate(LPCGUID lpcGuid, LPDIRECTSOUND* ppDS,
                                                                 IUnknown* pUnkOuter) {
  if (g_library != nullptr) g_library->log.line("User has requested the DirectSound object");
  const auto real = real_function<TDirectSoundCreate>("DirectSoundCreate");
  const HRESULT result = real ? real(lpcGuid, ppDS, pUnkOuter) : DSERR_GENERIC;
  log_result(result);
  if (ppDS == nullptr) return result;
  if (result != 0 || *ppDS == nullptr || g_library == nullptr) {
    if (result != 0) *ppDS = nullptr;
    return result;
  }
  try {
    *ppDS = new morvix::MyIDirectSound(*g_library, *ppDS);
  } catch (const std::exception&) {
    (*ppDS)->Release();
    *ppDS = nullptr;
    return DSERR_OUTOFMEMORY;
  }
  return result;
}

__attribute__((visibility("default"))) HRESULT DirectSoundEnumerateA(LPDSENUMCALLBACKA lpDSEnumCallback,
                                                                     LPVOID lpContext) {
  const auto real = real_function<TDirectSoundEnumerateA>("DirectSoundEnumerateA");
  return real ? real(lpDSEnumCallback, lpContext) : DSERR_GENERIC;
}

}  // extern "C"
