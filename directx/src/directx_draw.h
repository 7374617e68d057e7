// The real DirectDraw objects of libdirectx.
#pragma once

#include <memory>
#include <vector>

#include "directx.h"

namespace directx {

class TRealPalette final : public IDirectDrawPalette {
 public:
  // Reads 16 entries from the caller's table when caps has DDPCAPS_4BIT, otherwise 256, so the
  // table must be at least that long.
  TRealPalette(DWORD caps, const PALETTEENTRY* entries);
  // Our own palette behind a pointer, or null for a foreign or dead one.
  static TRealPalette* from(IDirectDrawPalette* p);
  // Borrowed pointer into the palette, valid while a reference is held. The array has 256 slots
  // even for a 16-entry palette, so a byte index stays inside it.
  const PALETTEENTRY* entries() const { return entries_; }

  DIRECTX_IUNKNOWN_SLOTS(DIRECTX_DECLARE_OVERRIDE_SLOT)
  DIRECTX_IDIRECTDRAWPALETTE_SLOTS(DIRECTX_DECLARE_OVERRIDE_SLOT)

 private:
  // Private, so that the object ends through Release and has to be created with new.
  ~TRealPalette();
  ULONG references_ = 1;
  DWORD caps_;
  DWORD count_;
  PALETTEENTRY entries_[256];
};

class TRealSurface final : public IDirectDrawSurface {
 public:
  TRealSurface(int width, int height, const DDPIXELFORMAT& format, DWORD caps, bool primary);
  static TRealSurface* from(IDirectDrawSurface* s);
  // Shared with the creating TRealDirectDraw, so the flag can still be cleared if that object has
  // already gone.
  void set_primary_flag(std::shared_ptr<bool> flag) { owner_primary_ = std::move(flag); }

  DIRECTX_IUNKNOWN_SLOTS(DIRECTX_DECLARE_OVERRIDE_SLOT)
  DIRECTX_IDIRECTDRAWSURFACE_SLOTS(DIRECTX_DECLARE_OVERRIDE_SLOT)

 private:
  ~TRealSurface();
  void describe(DDSURFACEDESC& d) const;
  bool rect_of(const RECT* r, RECT& out) const;
  void fill(const RECT& r, DWORD colour);
  void copy_from(const TRealSurface& source, const RECT& from, const RECT& to);
  void present();

  ULONG references_ = 1;
  int width_;
  int height_;
  int bytes_per_pixel_ = 2;
  // Bytes from one row to the next; can exceed width_ * bytes_per_pixel_ because of padding.
  int pitch_ = 0;
  DDPIXELFORMAT format_;
  DWORD caps_;
  bool primary_;
  bool locked_ = false;
  std::vector<std::uint8_t> memory_;
  TRealPalette* palette_ = nullptr;  // one reference held while attached
  bool has_source_key_ = false;
  bool has_dest_key_ = false;
  DDCOLORKEY source_key_{};
  DDCOLORKEY dest_key_{};
  std::shared_ptr<bool> owner_primary_;  // cleared when the primary surface goes
};

class TRealDirectDraw final : public IDirectDraw {
 public:
  TRealDirectDraw();
  DIRECTX_IUNKNOWN_SLOTS(DIRECTX_DECLARE_OVERRIDE_SLOT)
  DIRECTX_IDIRECTDRAW_SLOTS(DIRECTX_DECLARE_OVERRIDE_SLOT)

 private:
  ~TRealDirectDraw();
  ULONG references_ = 1;
  int mode_width_ = 640;
  int mode_height_ = 480;
  // Read when a surface is created; existing surfaces keep their size and format.
  DWORD mode_bits_ = 16;
  DWORD cooperative_level_ = 0;
  std::shared_ptr<bool> primary_alive_;
};

}  // namespace directx
