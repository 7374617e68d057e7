// Modules MyDDraw and MyDDPal: the DirectDraw object and palette wrappers.
#pragma once

#include <string>

#include "capture_library.h"
#include "pass_through.h"

namespace morvix {

// The wrapper's number and name: "MyIDirectDraw(1)".
struct TWrapperName {
  std::int32_t number;
  std::string name;
};
TWrapperName next_wrapper_name(TCaptureLibrary& library, const char* class_name);

class MyIDirectDraw final : public TPassDirectDraw {
 public:
  MyIDirectDraw(TCaptureLibrary& library, IDirectDraw* real);
  ULONG Release() override;
  HRESULT CreatePalette(DWORD dwFlags, LPPALETTEENTRY lpColorTable, LPDIRECTDRAWPALETTE* lplpDDPalette,
                        IUnknown* pUnkOuter) override;
  HRESULT CreateSurface(LPDDSURFACEDESC lpDDSurfaceDesc, LPDIRECTDRAWSURFACE* lplpDDSurface,
                        IUnknown* pUnkOuter) override;

  std::int32_t number;
  std::string name;

 private:
  ~MyIDirectDraw() = default;
  TCaptureLibrary& library_;
};

class MyIDirectDrawPalette final : public TPassDirectDrawPalette {
 public:
  MyIDirectDrawPalette(TCaptureLibrary& library, IDirectDrawPalette* real);
  ULONG Release() override;

  std::int32_t number;
  std::string name;

 private:
  ~MyIDirectDrawPalette() = default;
  TCaptureLibrary& library_;
};

// A palette wrapper's real palette; anything else (null, a real palette) unchanged.
IDirectDrawPalette* unwrap_palette(TCaptureLibrary& library, IDirectDrawPalette* palette);

}  // namespace morvix
