// libmorvix.so: loaded with LD_PRELOAD in front of libdirectx. It exports the
// three DirectX entry points, reaches the real ones with dlsym(RTLD_NEXT, ...),
// and hands the host wrappers of every object. Its start-up runs as the
// library's constructor, its report as its destructor.
#include <dlfcn.h>

#include <exception>

#include "entry_points.h"
#include "host_process.h"
#include "start_up.h"

namespace {

// Made on the heap and never destroyed by the C++ runtime: at exit the
// runtime's static destructors run before the library's destructor function,
// which still needs the log and the capture state for the report.
morvix::TCaptureLibrary* g_library = nullptr;
bool g_started = false;
bool g_reported = false;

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

}  // namespace

extern "C" {

__attribute__((visibility("default"))) HRESULT DirectDrawCreate(GUID* lpGUID, LPDIRECTDRAW* lplpDD,
                                                                IUnknown* pUnkOuter) {
  return morvix::create_direct_draw(g_library, real_function<morvix::TDirectDrawCreate>("DirectDrawCreate"), lpGUID,
                                    lplpDD, pUnkOuter);
}

__attribute__((visibility("default"))) HRESULT DirectSoundCreate(LPCGUID lpcGuid, LPDIRECTSOUND* ppDS,
                                                                 IUnknown* pUnkOuter) {
  return morvix::create_direct_sound(g_library, real_function<morvix::TDirectSoundCreate>("DirectSoundCreate"),
                                     lpcGuid, ppDS, pUnkOuter);
}

__attribute__((visibility("default"))) HRESULT DirectSoundEnumerateA(LPDSENUMCALLBACKA lpDSEnumCallback,
                                                                     LPVOID lpContext) {
  return morvix::enumerate_direct_sound(
      real_function<morvix::TDirectSoundEnumerateA>("DirectSoundEnumerateA"), lpDSEnumCallback, lpContext);
}

}  // extern "C"
