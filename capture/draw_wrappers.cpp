/*
 * Stands between the host and the real DirectDraw object, so that palettes and surfaces created
 * through it also reach the host as wrappers. Each creation call goes to the real object first,
 * and its result in the host's pointer is then replaced by a wrapper around it. Palette wrappers
 * register themselves in the library's live_palettes for as long as they exist, and unwrap_palette
 * consults that set to get back to the real palette.
 */
#include "draw_wrappers.h"

#include <new>

#include "surface_capture.h"

namespace morvix {

// The counter is shared by the classes named here and is raised before use: a first DirectDraw
// object is "MyIDirectDraw(1)", and a palette made next is "MyIDirectDrawPalette(2)".
TWrapperName next_wrapper_name(TCaptureLibrary& library, const char* class_name) {
  // Numbers are never reused, so every wrapper in the log has its own name.
  const std::int32_t number = ++library.counters.object_count;
  return {number, std::string(class_name) + "(" + std::to_string(number) + ")"};
}

MyIDirectDraw::MyIDirectDraw(TCaptureLibrary& library, IDirectDraw* real)
    : TPassDirectDraw(real, next_wrapper_name(library, "MyIDirectDraw")), library_(library) {
  library_.log.line(name + ": Stub object created");
}

ULONG STDMETHODCALLTYPE MyIDirectDraw::Release() {
  // The host holds one reference to the wrapper: it ends here whatever the
  // real object's count, and the surfaces and palettes made through it live on.
  const ULONG count = inner->Release();
  library_.log.line(name + ": Stub Destroyed");
  delete this;
  return count;
}

HRESULT STDMETHODCALLTYPE MyIDirectDraw::CreatePalette(DWORD dwFlags, LPPALETTEENTRY lpColorTable,
                                     LPDIRECTDRAWPALETTE* lplpDDPalette, IUnknown* pUnkOuter) {
  const HRESULT result = inner->CreatePalette(dwFlags, lpColorTable, lplpDDPalette, pUnkOuter);
  if (lplpDDPalette == nullptr) return result;
  // A failed call leaves null in the host's pointer, never a stale value.
  if (result != DD_OK || *lplpDDPalette == nullptr) {
    *lplpDDPalette = nullptr;
    return result;
  }
  MyIDirectDrawPalette* wrapper = new (std::nothrow) MyIDirectDrawPalette(library_, *lplpDDPalette);
  // Without a wrapper the real palette would be unreachable for the host, so its reference is
  // given back before the failure is reported.
  if (wrapper == nullptr) {
    (*lplpDDPalette)->Release();
    *lplpDDPalette = nullptr;
    return DDERR_OUTOFMEMORY;
  }
  *lplpDDPalette = wrapper;
  return result;
}

HRESULT STDMETHODCALLTYPE MyIDirectDraw::CreateSurface(LPDDSURFACEDESC lpDDSurfaceDesc, LPDIRECTDRAWSURFACE* lplpDDSurface,
                                     IUnknown* pUnkOuter) {
  const HRESULT result = inner->CreateSurface(lpDDSurfaceDesc, lplpDDSurface, pUnkOuter);
  if (lplpDDSurface == nullptr) return result;
  if (result != DD_OK || *lplpDDSurface == nullptr || lpDDSurfaceDesc == nullptr) {
    *lplpDDSurface = nullptr;
    return result;
  }
  // The fields are read as they stand, whether or not the flags declare them valid.
  const bool primary = (lpDDSurfaceDesc->ddsCaps.dwCaps & DDSCAPS_PRIMARYSURFACE) != 0;
  // The wrapper keeps no descriptor: whether the surface is primary and its size are taken out
  // here, once, at creation.
  MyIDirectDrawSurface* wrapper = new (std::nothrow) MyIDirectDrawSurface(
      library_, *lplpDDSurface, primary, static_cast<std::int32_t>(lpDDSurfaceDesc->dwWidth),
      static_cast<std::int32_t>(lpDDSurfaceDesc->dwHeight));
  if (wrapper == nullptr) {
    (*lplpDDSurface)->Release();
    *lplpDDSurface = nullptr;
    return DDERR_OUTOFMEMORY;
  }
  *lplpDDSurface = wrapper;
  return result;
}

MyIDirectDrawPalette::MyIDirectDrawPalette(TCaptureLibrary& library, IDirectDrawPalette* real)
    : TPassDirectDrawPalette(real, next_wrapper_name(library, "MyIDirectDrawPalette")), library_(library) {
  library_.log.line(name + ": Stub object created");
  library_.live_palettes.insert(this);
}

ULONG STDMETHODCALLTYPE MyIDirectDrawPalette::Release() {
  const ULONG count = inner->Release();
  library_.log.line(name + ": Stub Destroyed");
  // Must leave the set before the memory is freed: a real palette later allocated at the same
  // address would otherwise be taken for a wrapper and cast wrongly.
  library_.live_palettes.erase(this);
  delete this;
  return count;
}

IDirectDrawPalette* unwrap_palette(TCaptureLibrary& library, IDirectDrawPalette* palette) {
  // Membership in the set is what makes the downcast valid; the pointer is only compared, not
  // dereferenced, until it is found.
  if (palette != nullptr && library.live_palettes.count(palette) != 0)
    return static_cast<MyIDirectDrawPalette*>(palette)->inner;
  return palette;
}

}  // namespace morvix
