/*
 * Carries out the creation calls for DirectDraw and DirectSound: log the request, call the
 * system's function, log its result, then swap the real object for a wrapper. Sound enumeration
 * creates no object and is only forwarded.
 */
#include "entry_points.h"

#include <exception>

#include "draw_wrappers.h"
#include "sound_capture.h"

namespace morvix {

namespace {

// Completes one log line in two steps: a result of 0 reads " result=0: No error", while failure
// codes print as negative decimals.
void log_result(TCaptureLibrary* library, HRESULT result) {
  if (library == nullptr) return;
  library->log.piece(" result=" + std::to_string(result));
  library->log.line(result == 0 ? ": No error" : ": Error occured");
}

// The real object in `*place` handed to the host as a new wrapper; the
// result stays the system's unless the wrapper cannot be made.
template <class TWrapper, class TInterface>
HRESULT wrap(TCaptureLibrary* library, HRESULT result, TInterface** place, HRESULT out_of_memory) {
  if (place == nullptr) return result;
  // With a null library a successful call leaves the real object in place, so the host works with
  // it directly.
  if (result != 0 || *place == nullptr || library == nullptr) {
    if (result != 0) *place = nullptr;
    return result;
  }
  // The assignment happens only after construction succeeds, so the handler still finds the real
  // object in *place and can release it.
  try {
    *place = new TWrapper(*library, *place);
  } catch (const std::exception&) {
    (*place)->Release();
    *place = nullptr;
    return out_of_memory;
  }
  return result;
}

}  // namespace

HRESULT create_direct_draw(TCaptureLibrary* library, TDirectDrawCreate real, GUID* lpGUID, LPDIRECTDRAW* lplpDD,
                           IUnknown* pUnkOuter) {
  if (library != nullptr) library->log.line("User has requested the DirectDraw object");
  const HRESULT result = real ? real(lpGUID, lplpDD, pUnkOuter) : DDERR_GENERIC;
  // Logged before wrapping, so this line is finished when the wrapper's constructor writes its
  // own; an out-of-memory result from wrap is therefore not in the log.
  log_result(library, result);
  return wrap<MyIDirectDraw>(library, result, lplpDD, DDERR_OUTOFMEMORY);
}

HRESULT create_direct_sound(TCaptureLibrary* library, TDirectSoundCreate real, LPCGUID lpcGuid, LPDIRECTSOUND* ppDS,
                            IUnknown* pUnkOuter) {
  if (library != nullptr) library->log.line("User has requested the DirectSound object");
  const HRESULT result = real ? real(lpcGuid, ppDS, pUnkOuter) : DSERR_GENERIC;
  log_result(library, result);
  return wrap<MyIDirectSound>(library, result, ppDS, DSERR_OUTOFMEMORY);
}

HRESULT enumerate_direct_sound(TDirectSoundEnumerateA real, LPDSENUMCALLBACKA lpDSEnumCallback, LPVOID lpContext) {
  return real ? real(lpDSEnumCallback, lpContext) : DSERR_GENERIC;
}

}  // namespace morvix
