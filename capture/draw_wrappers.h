// Modules MyDDraw and MyDDPal: the DirectDraw object and palette wrappers.
#pragma once

#include <string>

#include "capture_library.h"
#include "pass_through.h"

namespace morvix {

// The next wrapper number and the wrapper's name for the log.
TWrapperName next_wrapper_name(TCaptureLibrary& library, const char* class_name);

class MyIDirectDraw final : public TPassDirectDraw {
 public:
  MyIDirectDraw(TCaptureLibrary& library, IDirectDraw* real);
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE CreatePalette(DWORD dwFlags, LPPALETTEENTRY lpColorTable, LPDIRECTDRAWPALETTE* lplpDDPalette,
                        IUnknown* pUnkOuter) override;
  HRESULT STDMETHODCALLTYPE CreateSurface(LPDDSURFACEDESC lpDDSurfaceDesc, LPDIRECTDRAWSURFACE* lplpDDSurface,
                        IUnknown* pUnkOuter) override;


 private:
  ~MyIDirectDraw() = default;
  TCaptureLibrary& library_;
};

class MyIDirectDrawPalette final : public TPassDirectDrawPalette {
 public:
  MyIDirectDrawPalette(TCaptureLibrary& library, IDirectDrawPalette* real);
  ULONG STDMETHODCALLTYPE Release() override;


 private:
  ~MyIDirectDrawPalette() = default;
  TCaptureLibrary& library_;
};

// A palette wrapper's real palette; anything else (null, a real palette) unchanged.
IDirectDrawPalette* unwrap_palette(TCaptureLibrary& library, IDirectDrawPalette* palette);

}  // namespace morvix
