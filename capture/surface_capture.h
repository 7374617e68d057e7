// Module MyDDSurf: the surface wrapper. It records each frame presented on the
// primary surface (by a Blt onto it, or by a Lock/Unlock of it), tells the host
// that every surface is 5-5-5, and writes the frames to the AVI file or to
// numbered bitmap files.
#pragma once

#include <string>

#include "capture_library.h"
#include "pass_through.h"

namespace morvix {

class MyIDirectDrawSurface final : public TPassDirectDrawSurface {
 public:
  MyIDirectDrawSurface(TCaptureLibrary& library, IDirectDrawSurface* real, bool is_primary,
                       std::int32_t surface_width, std::int32_t surface_height);
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE Blt(LPRECT lpDestRect, LPDIRECTDRAWSURFACE lpDDSrcSurface, LPRECT lpSrcRect, DWORD dwFlags,
              LPDDBLTFX lpDDBltFx) override;
  HRESULT STDMETHODCALLTYPE GetPixelFormat(LPDDPIXELFORMAT lpDDPixelFormat) override;
  HRESULT STDMETHODCALLTYPE Lock(LPRECT lpDestRect, LPDDSURFACEDESC lpDDSurfaceDesc, DWORD dwFlags, HANDLE hEvent) override;
  HRESULT STDMETHODCALLTYPE SetPalette(LPDIRECTDRAWPALETTE lpDDPalette) override;
  HRESULT STDMETHODCALLTYPE Unlock(LPVOID lpSurfaceData) override;

  bool primary;
  std::int32_t width;
  std::int32_t height;

 private:
  ~MyIDirectDrawSurface() = default;
  void write_frame_bitmap(const std::uint8_t* bottom_row, bool progress_dots);
  TCaptureLibrary& library_;
};

// A surface wrapper's real surface; anything else (null, a real surface) unchanged.
IDirectDrawSurface* unwrap_surface(TCaptureLibrary& library, IDirectDrawSurface* surface);

}  // namespace morvix
