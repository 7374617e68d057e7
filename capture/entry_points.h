// The three exports' work, shared by the Linux and Windows libraries: each
// platform file finds the system's real functions and keeps the library
// object; the log lines and the wrapping are done here.
#pragma once

#include <directx.h>

#include "capture_library.h"

namespace morvix {

using TDirectDrawCreate = HRESULT(STDMETHODCALLTYPE*)(GUID*, LPDIRECTDRAW*, IUnknown*);
using TDirectSoundCreate = HRESULT(STDMETHODCALLTYPE*)(LPCGUID, LPDIRECTSOUND*, IUnknown*);
using TDirectSoundEnumerateA = HRESULT(STDMETHODCALLTYPE*)(LPDSENUMCALLBACKA, LPVOID);

// `library` is null where the library stays passive: every call is passed on.
// A missing real function answers with the generic error.
HRESULT create_direct_draw(TCaptureLibrary* library, TDirectDrawCreate real, GUID* lpGUID, LPDIRECTDRAW* lplpDD,
                           IUnknown* pUnkOuter);
HRESULT create_direct_sound(TCaptureLibrary* library, TDirectSoundCreate real, LPCGUID lpcGuid, LPDIRECTSOUND* ppDS,
                            IUnknown* pUnkOuter);
HRESULT enumerate_direct_sound(TDirectSoundEnumerateA real, LPDSENUMCALLBACKA lpDSEnumCallback, LPVOID lpContext);

}  // namespace morvix
