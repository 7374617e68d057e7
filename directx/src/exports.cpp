// The three entry points of the platform.
#include <new>

#include "directx_draw.h"
#include "directx_sound.h"

extern "C" {

// The out pointer is cleared before the remaining checks, so a caller that overlooks an error code
// finds null there rather than a stale address.
HRESULT DirectDrawCreate(GUID*, LPDIRECTDRAW* lplpDD, IUnknown* pUnkOuter) {
  if (!lplpDD) return DDERR_INVALIDPARAMS;
  *lplpDD = nullptr;
  if (pUnkOuter) return DDERR_NOAGGREGATION;
  // The nothrow form turns a failed allocation of the object into null, which becomes an error
  // code for the C caller.
  auto* draw = new (std::nothrow) directx::TRealDirectDraw();
  if (!draw) return DDERR_OUTOFMEMORY;
  *lplpDD = draw;
  return DD_OK;
}

HRESULT DirectSoundCreate(LPCGUID, LPDIRECTSOUND* ppDS, IUnknown* pUnkOuter) {
  if (!ppDS) return DSERR_INVALIDPARAM;
  *ppDS = nullptr;
  if (pUnkOuter) return DSERR_NOAGGREGATION;
  auto* sound = new (std::nothrow) directx::TRealDirectSound();
  if (!sound) return DSERR_OUTOFMEMORY;
  *ppDS = sound;
  return DS_OK;
}

// One device: the default one, announced with a null GUID.
HRESULT DirectSoundEnumerateA(LPDSENUMCALLBACKA lpDSEnumCallback, LPVOID lpContext) {
  if (!lpDSEnumCallback) return DSERR_INVALIDPARAM;
  // The callback's answer is ignored, since there is no second device to go on to.
  lpDSEnumCallback(nullptr, "Primary Sound Driver", "", lpContext);
  return DS_OK;
}

HWND directx_window(void) { return nullptr; }

}
