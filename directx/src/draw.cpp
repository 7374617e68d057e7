// The real DirectDraw objects: a display mode, software surfaces with memory
// and pitch, palettes.  Calls this library does not support answer
// DDERR_UNSUPPORTED; every pointer a caller hands in is checked against the
// registry of live objects before it is used, so a foreign or stale pointer
// gives DDERR_INVALIDOBJECT instead of a crash.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_set>
#include <vector>

#include "directx_draw.h"
#include "directx_internal.h"

namespace directx {
namespace {

constexpr HRESULT DDERR_ALREADYINITIALIZED = directx_result(0x88760005u);
constexpr HRESULT DDERR_NOCOLORKEY = directx_result(0x887600D7u);
constexpr HRESULT DDERR_PRIMARYSURFACEALREADYEXISTS = directx_result(0x88760234u);
constexpr DWORD DDCKEY_DESTBLT = 0x2;
constexpr DWORD DDCKEY_SRCBLT = 0x8;
// Longest side of an off-screen surface. At 4 bytes a pixel a row is then at most 65536 bytes,
// which keeps the int pitch far from overflow.
constexpr long kMaxSide = 16384;
// 256 MiB, tested after the side limit: 8192 x 8192 x 4 bytes is exactly this and passes, while
// 16384 x 16384 x 4 is 1 GiB and is refused.
constexpr long long kMaxSurfaceBytes = 256ll << 20;

std::mutex registry_mutex;
// A function-local static is built at first use, so the set exists whatever order static objects
// are initialised in. The three helpers below take registry_mutex before touching it.
std::unordered_set<const void*>& live_objects() {
  static std::unordered_set<const void*> set;
  return set;
}
void register_object(const void* p) {
  std::lock_guard<std::mutex> lock(registry_mutex);
  live_objects().insert(p);
}
void unregister_object(const void* p) {
  std::lock_guard<std::mutex> lock(registry_mutex);
  live_objects().erase(p);
}
// Compares the address and never reads through p, which is why a pointer to a destroyed or foreign
// object can be asked about.
bool is_live(const void* p) {
  std::lock_guard<std::mutex> lock(registry_mutex);
  return live_objects().count(p) != 0;
}

// Any depth other than 8 or 16 gets the 32-bit masks, so the depth must already have passed
// supported_depth or come from a fixed list such as the one in EnumDisplayModes.
DDPIXELFORMAT format_for_bits(DWORD bits) {
  DDPIXELFORMAT f{};
  f.dwSize = sizeof(DDPIXELFORMAT);
  f.dwRGBBitCount = bits;
  if (bits == 8) {
    f.dwFlags = DDPF_RGB | DDPF_PALETTEINDEXED8;
  } else if (bits == 16) {  // a 16-bit display is 5-6-5
    f.dwFlags = DDPF_RGB;
    f.dwRBitMask = 0xF800;
    f.dwGBitMask = 0x07E0;
    f.dwBBitMask = 0x001F;
  } else {
    f.dwFlags = DDPF_RGB;
    f.dwRBitMask = 0xFF0000;
    f.dwGBitMask = 0x00FF00;
    f.dwBBitMask = 0x0000FF;
  }
  return f;
}

// Off-screen surfaces may be 8-bit indexed, 5-6-5, 5-5-5 or 32-bit with red in bits 16 to 23. The
// masks have to match exactly; 24-bit and FourCC formats are refused.
bool supported_format(const DDPIXELFORMAT& f) {
  if (f.dwFlags & DDPF_FOURCC) return false;
  if (f.dwFlags & DDPF_PALETTEINDEXED8) return f.dwRGBBitCount == 8;
  if (!(f.dwFlags & DDPF_RGB)) return false;
  if (f.dwRGBBitCount == 16) return (f.dwRBitMask == 0xF800 && f.dwGBitMask == 0x07E0 && f.dwBBitMask == 0x001F) ||
                                    (f.dwRBitMask == 0x7C00 && f.dwGBitMask == 0x03E0 && f.dwBBitMask == 0x001F);
  if (f.dwRGBBitCount == 32) return f.dwRBitMask == 0xFF0000 && f.dwGBitMask == 0xFF00 && f.dwBBitMask == 0xFF;
  return false;
}

bool supported_depth(DWORD bits) { return bits == 8 || bits == 16 || bits == 32; }

}  // namespace

// ---------------------------------------------------------------------------
// Palette
// ---------------------------------------------------------------------------
TRealPalette::TRealPalette(DWORD caps, const PALETTEENTRY* entries) : caps_(caps) {
  // DDPCAPS_4BIT decides, even if DDPCAPS_8BIT is set as well. count_ then bounds each later
  // GetEntries and SetEntries.
  count_ = (caps & DDPCAPS_4BIT) ? 16 : 256;
  // Clears all 256 slots first, so that with 16 entries the other 240 are zero rather than
  // uninitialised when a picture is shown through entries().
  std::memset(entries_, 0, sizeof(entries_));
  std::memcpy(entries_, entries, sizeof(PALETTEENTRY) * count_);
  register_object(this);
}
TRealPalette::~TRealPalette() { unregister_object(this); }
TRealPalette* TRealPalette::from(IDirectDrawPalette* p) {
  // The registry is asked before the cast, so p is never dereferenced here. No reference is added:
  // a caller that keeps the result must call AddRef itself.
  return p && is_live(p) ? static_cast<TRealPalette*>(p) : nullptr;
}

HRESULT TRealPalette::QueryInterface(REFIID riid, LPVOID* ppvObj) {
  if (!ppvObj) return DDERR_INVALIDPARAMS;
  if (riid == IID_IUnknown || riid == IID_IDirectDrawPalette) {
    // The pointer handed out carries its own reference, which the caller gives back with Release.
    AddRef();
    *ppvObj = static_cast<IDirectDrawPalette*>(this);
    return DD_OK;
  }
  *ppvObj = nullptr;
  return E_NOINTERFACE;
}
ULONG TRealPalette::AddRef() { return ++references_; }
ULONG TRealPalette::Release() {
  // The count is kept in a local because references_ no longer exists after delete this.
  const ULONG left = --references_;
  if (left == 0) delete this;
  return left;
}
HRESULT TRealPalette::GetCaps(LPDWORD lpdwCaps) {
  if (!lpdwCaps) return DDERR_INVALIDPARAMS;
  *lpdwCaps = caps_;
  return DD_OK;
}
HRESULT TRealPalette::GetEntries(DWORD, DWORD dwBase, DWORD dwNumEntries, LPPALETTEENTRY lpEntries) {
  // The start is checked first, so count_ - dwBase cannot wrap. With 256 entries and a base of 250
  // at most 6 may be read; adding base and count instead could overflow for a huge count.
  if (!lpEntries || dwBase >= count_ || dwNumEntries > count_ - dwBase) return DDERR_INVALIDPARAMS;
  std::memcpy(lpEntries, entries_ + dwBase, sizeof(PALETTEENTRY) * dwNumEntries);
  return DD_OK;
}
HRESULT TRealPalette::Initialize(LPDIRECTDRAW, DWORD, LPPALETTEENTRY) { return DDERR_ALREADYINITIALIZED; }
HRESULT TRealPalette::SetEntries(DWORD, DWORD dwStartingEntry, DWORD dwCount, LPPALETTEENTRY lpEntries) {
  // Same range test as GetEntries. It comes before the copy, so a refused call leaves the palette
  // unchanged.
  if (!lpEntries || dwStartingEntry >= count_ || dwCount > count_ - dwStartingEntry) return DDERR_INVALIDPARAMS;
  std::memcpy(entries_ + dwStartingEntry, lpEntries, sizeof(PALETTEENTRY) * dwCount);
  return DD_OK;
}

// ---------------------------------------------------------------------------
// Surface
// ---------------------------------------------------------------------------
TRealSurface::TRealSurface(int width, int height, const DDPIXELFORMAT& format, DWORD caps, bool primary)
    : width_(width), height_(height), format_(format), caps_(caps), primary_(primary) {
  bytes_per_pixel_ = static_cast<int>(format.dwRGBBitCount / 8);
  // Example: 641 pixels of 2 bytes are 1282 bytes; 1282 + 3 = 1285, and clearing the low two bits
  // gives 1284. Row addresses must therefore be computed from pitch_, not from the width.
  pitch_ = (width * bytes_per_pixel_ + 3) & ~3;  // rows start on 4-byte boundaries
  // The pixels start at zero. The vector is not resized after this, so addresses handed out by
  // Lock stay valid as long as the surface lives.
  memory_.assign(static_cast<std::size_t>(pitch_) * height, 0);
  register_object(this);
}
TRealSurface::~TRealSurface() {
  // Gives back the reference SetPalette took; the palette is destroyed here if that was the last
  // one.
  if (palette_) palette_->Release();
  unregister_object(this);
}
TRealSurface* TRealSurface::from(IDirectDrawSurface* s) {
  return s && is_live(s) ? static_cast<TRealSurface*>(s) : nullptr;
}

// Overwrites the whole structure, so callers check dwSize beforehand. Lock adds the pixel address
// and its flag afterwards, since other callers must not receive one.
void TRealSurface::describe(DDSURFACEDESC& d) const {
  std::memset(&d, 0, sizeof(d));
  d.dwSize = sizeof(DDSURFACEDESC);
  d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PITCH | DDSD_PIXELFORMAT;
  d.dwWidth = static_cast<DWORD>(width_);
  d.dwHeight = static_cast<DWORD>(height_);
  d.lPitch = pitch_;
  d.ddpfPixelFormat = format_;
  d.ddsCaps.dwCaps = caps_;
  d.ddckCKDestBlt = dest_key_;
  d.ddckCKSrcBlt = source_key_;
}

// Null means the whole surface. Right and bottom are exclusive, so right == width_ is accepted.
// Empty, inverted or partly outside rectangles are refused, not clipped, and fill and copy_from
// rely on that because they do no bounds checks of their own.
bool TRealSurface::rect_of(const RECT* r, RECT& out) const {
  if (!r) {
    out = RECT{0, 0, width_, height_};
    return true;
  }
  if (r->left < 0 || r->top < 0 || r->right > width_ || r->bottom > height_ || r->left >= r->right ||
      r->top >= r->bottom)
    return false;
  out = *r;
  return true;
}

// Called after each change to the pixels by Blt or Unlock; off-screen surfaces return at once. The
// picture borrows the surface's memory and palette entries instead of copying them.
void TRealSurface::present() {
  if (!primary_) return;
  TPicture picture;
  picture.pixels = memory_.data();
  picture.width = width_;
  picture.height = height_;
  picture.pitch = pitch_;
  picture.format = format_;
  picture.palette = palette_ ? palette_->entries() : nullptr;
  TPresenter::instance().show(picture);
}

// Writes the low byte of the colour first: 0xF800 on a 16-bit surface is stored as 00 F8. Bits
// above the pixel size are ignored, so an 8-bit surface takes the low byte as its index.
void TRealSurface::fill(const RECT& r, DWORD colour) {
  for (LONG y = r.top; y < r.bottom; ++y) {
    std::uint8_t* p = memory_.data() + static_cast<std::size_t>(y) * pitch_ + static_cast<std::size_t>(r.left) * bytes_per_pixel_;
    for (LONG x = r.left; x < r.right; ++x, p += bytes_per_pixel_)
      for (int k = 0; k < bytes_per_pixel_; ++k) p[k] = static_cast<std::uint8_t>(colour >> (8 * k));
  }
}

// Copies (stretching by nearest neighbour when the sizes differ).  A copy
// within one surface goes through a temporary so that overlapping rectangles
// give the picture as it was before the copy.
void TRealSurface::copy_from(const TRealSurface& source, const RECT& from, const RECT& to) {
  // One pixel size serves both sides because Blt has already refused surfaces of different depth.
  const int bpp = bytes_per_pixel_;
  const LONG sw = from.right - from.left, sh = from.bottom - from.top;
  const LONG dw = to.right - to.left, dh = to.bottom - to.top;
  std::vector<std::uint8_t> staging;
  const std::uint8_t* src_base = source.memory_.data();
  int src_pitch = source.pitch_;
  if (&source == this) {
    // Takes the entire memory, not just the source rectangle, so the row offsets and pitch below
    // apply to the temporary unchanged.
    staging.assign(source.memory_.begin(), source.memory_.end());
    src_base = staging.data();
  }
  for (LONG y = 0; y < dh; ++y) {
    // Scaling 100 rows to 200 maps y = 199 to 199 * 100 / 200 = 99. As y is below dh, the result
    // stays below sh and no row past the source rectangle is read.
    const LONG sy = from.top + (sh == dh ? y : static_cast<LONG>(static_cast<long long>(y) * sh / dh));
    const std::uint8_t* srow = src_base + static_cast<std::size_t>(sy) * src_pitch;
    std::uint8_t* drow = memory_.data() + static_cast<std::size_t>(to.top + y) * pitch_;
    // Equal widths allow a whole row to be copied at once, even when the heights differ and rows
    // are repeated or skipped.
    if (sw == dw) {
      std::memcpy(drow + static_cast<std::size_t>(to.left) * bpp, srow + static_cast<std::size_t>(from.left) * bpp,
                  static_cast<std::size_t>(dw) * bpp);
      continue;
    }
    for (LONG x = 0; x < dw; ++x) {
      // Halving 4 columns to 2 takes source columns 0 and 2; doubling 2 to 4 takes 0, 0, 1, 1.
      const LONG sx = from.left + static_cast<LONG>(static_cast<long long>(x) * sw / dw);
      std::memcpy(drow + static_cast<std::size_t>(to.left + x) * bpp, srow + static_cast<std::size_t>(sx) * bpp, bpp);
    }
  }
}

HRESULT TRealSurface::QueryInterface(REFIID riid, LPVOID* ppvObj) {
  if (!ppvObj) return DDERR_INVALIDPARAMS;
  if (riid == IID_IUnknown || riid == IID_IDirectDrawSurface) {
    AddRef();
    *ppvObj = static_cast<IDirectDrawSurface*>(this);
    return DD_OK;
  }
  *ppvObj = nullptr;
  return E_NOINTERFACE;
}
ULONG TRealSurface::AddRef() { return ++references_; }
ULONG TRealSurface::Release() {
  const ULONG left = --references_;
  if (left == 0) {
    // Must come before delete, which destroys the member. Clearing the flag lets CreateSurface
    // make a new primary surface; off-screen surfaces have no flag.
    if (owner_primary_) *owner_primary_ = false;
    delete this;
  }
  return left;
}
HRESULT TRealSurface::AddAttachedSurface(LPDIRECTDRAWSURFACE) { return DDERR_UNSUPPORTED; }
HRESULT TRealSurface::AddOverlayDirtyRect(LPRECT) { return DDERR_UNSUPPORTED; }

// All checks come before the first write, so a refused blit leaves the destination untouched.
// Effects and source colour keys are refused rather than ignored, since a plain copy would give a
// different picture.
HRESULT TRealSurface::Blt(LPRECT lpDestRect, LPDIRECTDRAWSURFACE lpDDSrcSurface, LPRECT lpSrcRect, DWORD dwFlags,
                          LPDDBLTFX lpDDBltFx) {
  RECT to;
  if (!rect_of(lpDestRect, to)) return DDERR_INVALIDRECT;
  if (locked_) return DDERR_SURFACEBUSY;
  if (dwFlags & (DDBLT_DDFX | DDBLT_KEYSRC)) return DDERR_UNSUPPORTED;
  // A fill takes its colour from lpDDBltFx and returns before the source is looked at, so source
  // pointer and source rectangle are ignored.
  if (dwFlags & DDBLT_COLORFILL) {
    if (!lpDDBltFx) return DDERR_INVALIDPARAMS;
    fill(to, lpDDBltFx->dwFillColor);
    present();
    return DD_OK;
  }
  if (!lpDDSrcSurface) return DDERR_INVALIDPARAMS;
  TRealSurface* source = from(lpDDSrcSurface);
  if (!source) return DDERR_INVALIDOBJECT;
  // While a surface is locked its caller may be halfway through writing, so it cannot serve as a
  // source either.
  if (source->locked_) return DDERR_SURFACEBUSY;
  if (source->format_.dwRGBBitCount != format_.dwRGBBitCount) return DDERR_UNSUPPORTED;  // no format conversion
  RECT from_rect;
  if (!source->rect_of(lpSrcRect, from_rect)) return DDERR_INVALIDRECT;
  copy_from(*source, from_rect, to);
  present();
  return DD_OK;
}
HRESULT TRealSurface::BltBatch(LPDDBLTBATCH, DWORD, DWORD) { return DDERR_UNSUPPORTED; }
HRESULT TRealSurface::BltFast(DWORD dwX, DWORD dwY, LPDIRECTDRAWSURFACE lpDDSrcSurface, LPRECT lpSrcRect,
                              DWORD dwTrans) {
  if (dwTrans & (DDBLTFAST_SRCCOLORKEY | DDBLTFAST_DESTCOLORKEY)) return DDERR_UNSUPPORTED;
  TRealSurface* source = from(lpDDSrcSurface);
  // from() gives null both for a null pointer and for an unknown one; the argument itself tells
  // which error to answer.
  if (!source) return lpDDSrcSurface ? DDERR_INVALIDOBJECT : DDERR_INVALIDPARAMS;
  RECT from_rect;
  if (!source->rect_of(lpSrcRect, from_rect)) return DDERR_INVALIDRECT;
  // Keeps the casts below in range: 0xFFFFFFFF would otherwise become -1. A dwX equal to the width
  // passes here, but then the rectangle reaches past the edge and Blt refuses it.
  if (dwX > static_cast<DWORD>(width_) || dwY > static_cast<DWORD>(height_)) return DDERR_INVALIDRECT;
  RECT to{static_cast<LONG>(dwX), static_cast<LONG>(dwY),
          static_cast<LONG>(dwX) + (from_rect.right - from_rect.left),
          static_cast<LONG>(dwY) + (from_rect.bottom - from_rect.top)};
  // Blt makes the remaining checks (destination bounds, locks, depth) and shows the result. Both
  // rectangles have the same size, so nothing is stretched.
  return Blt(&to, lpDDSrcSurface, &from_rect, 0, nullptr);
}
HRESULT TRealSurface::DeleteAttachedSurface(DWORD, LPDIRECTDRAWSURFACE) { return DDERR_UNSUPPORTED; }
// Succeeds without calling the callback, as for an empty list.
HRESULT TRealSurface::EnumAttachedSurfaces(LPVOID, LPDDENUMSURFACESCALLBACK) { return DD_OK; }  // none attached
HRESULT TRealSurface::EnumOverlayZOrders(DWORD, LPVOID, LPDDENUMSURFACESCALLBACK) { return DDERR_UNSUPPORTED; }
HRESULT TRealSurface::Flip(LPDIRECTDRAWSURFACE, DWORD) { return DDERR_UNSUPPORTED; }  // no flipping chains
HRESULT TRealSurface::GetAttachedSurface(LPDDSCAPS, LPDIRECTDRAWSURFACE* lplpDDAttachedSurface) {
  if (lplpDDAttachedSurface) *lplpDDAttachedSurface = nullptr;
  return DDERR_NOTFOUND;
}
HRESULT TRealSurface::GetBltStatus(DWORD) { return DD_OK; }  // blits finish within the call
HRESULT TRealSurface::GetCaps(LPDDSCAPS lpDDSCaps) {
  if (!lpDDSCaps) return DDERR_INVALIDPARAMS;
  lpDDSCaps->dwCaps = caps_;
  return DD_OK;
}
HRESULT TRealSurface::GetClipper(LPDIRECTDRAWCLIPPER* lplpDDClipper) {
  if (lplpDDClipper) *lplpDDClipper = nullptr;
  return DDERR_UNSUPPORTED;
}
// If both flags are given and both keys are set, the source key is returned. A key counts as set
// after SetColorKey received a non-null one.
HRESULT TRealSurface::GetColorKey(DWORD dwFlags, LPDDCOLORKEY lpDDColorKey) {
  if (!lpDDColorKey) return DDERR_INVALIDPARAMS;
  if ((dwFlags & DDCKEY_SRCBLT) && has_source_key_) {
    *lpDDColorKey = source_key_;
    return DD_OK;
  }
  if ((dwFlags & DDCKEY_DESTBLT) && has_dest_key_) {
    *lpDDColorKey = dest_key_;
    return DD_OK;
  }
  return DDERR_NOCOLORKEY;
}
HRESULT TRealSurface::GetDC(HDC* lphDC) {
  if (lphDC) *lphDC = nullptr;
  return DDERR_UNSUPPORTED;
}
HRESULT TRealSurface::GetFlipStatus(DWORD) { return DD_OK; }
HRESULT TRealSurface::GetOverlayPosition(LPLONG, LPLONG) { return DDERR_UNSUPPORTED; }
HRESULT TRealSurface::GetPalette(LPDIRECTDRAWPALETTE* lplpDDPalette) {
  if (!lplpDDPalette) return DDERR_INVALIDPARAMS;
  *lplpDDPalette = palette_;
  if (!palette_) return DDERR_NOPALETTEATTACHED;
  // The caller receives a reference of its own and must Release it; the surface keeps the one it
  // holds.
  palette_->AddRef();
  return DD_OK;
}
HRESULT TRealSurface::GetPixelFormat(LPDDPIXELFORMAT lpDDPixelFormat) {
  if (!lpDDPixelFormat) return DDERR_INVALIDPARAMS;
  *lpDDPixelFormat = format_;
  return DD_OK;
}
HRESULT TRealSurface::GetSurfaceDesc(LPDDSURFACEDESC lpDDSurfaceDesc) {
  // The caller has to fill in dwSize first; describe writes the full structure, so a different
  // size is refused.
  if (!lpDDSurfaceDesc || lpDDSurfaceDesc->dwSize != sizeof(DDSURFACEDESC)) return DDERR_INVALIDPARAMS;
  describe(*lpDDSurfaceDesc);
  return DD_OK;
}
HRESULT TRealSurface::Initialize(LPDIRECTDRAW, LPDDSURFACEDESC) { return DDERR_ALREADYINITIALIZED; }
HRESULT TRealSurface::IsLost() { return DD_OK; }  // software surfaces are never lost
// The rectangle only chooses where lpSurface points. The lock covers the whole surface, so a
// second Lock fails until Unlock even for a separate rectangle.
HRESULT TRealSurface::Lock(LPRECT lpDestRect, LPDDSURFACEDESC lpDDSurfaceDesc, DWORD, HANDLE) {
  if (!lpDDSurfaceDesc || lpDDSurfaceDesc->dwSize != sizeof(DDSURFACEDESC)) return DDERR_INVALIDPARAMS;
  RECT r;
  if (!rect_of(lpDestRect, r)) return DDERR_INVALIDRECT;
  if (locked_) return DDERR_SURFACEBUSY;
  describe(*lpDDSurfaceDesc);
  lpDDSurfaceDesc->dwFlags |= DDSD_LPSURFACE;
  // Example: top 2, left 10, pitch 1280 and 2 bytes a pixel give offset 2 * 1280 + 10 * 2 = 2580.
  // The caller steps to the next row by lPitch, which is still the full row's.
  lpDDSurfaceDesc->lpSurface =
      memory_.data() + static_cast<std::size_t>(r.top) * pitch_ + static_cast<std::size_t>(r.left) * bytes_per_pixel_;
  locked_ = true;
  return DD_OK;
}
HRESULT TRealSurface::ReleaseDC(HDC) { return DDERR_UNSUPPORTED; }
HRESULT TRealSurface::Restore() { return DD_OK; }
// Removing a clipper succeeds because none can be attached.
HRESULT TRealSurface::SetClipper(LPDIRECTDRAWCLIPPER lpDDClipper) { return lpDDClipper ? DDERR_UNSUPPORTED : DD_OK; }
// A null key removes the stored one. With both flags set, just the source key is changed. The keys
// are kept for GetColorKey and the surface description; blits that ask for keying are refused.
HRESULT TRealSurface::SetColorKey(DWORD dwFlags, LPDDCOLORKEY lpDDColorKey) {
  if (dwFlags & DDCKEY_SRCBLT) {
    has_source_key_ = lpDDColorKey != nullptr;
    if (lpDDColorKey) source_key_ = *lpDDColorKey;
    return DD_OK;
  }
  if (dwFlags & DDCKEY_DESTBLT) {
    has_dest_key_ = lpDDColorKey != nullptr;
    if (lpDDColorKey) dest_key_ = *lpDDColorKey;
    return DD_OK;
  }
  return DDERR_UNSUPPORTED;  // overlay keys
}
HRESULT TRealSurface::SetOverlayPosition(LONG, LONG) { return DDERR_UNSUPPORTED; }
HRESULT TRealSurface::SetPalette(LPDIRECTDRAWPALETTE lpDDPalette) {
  TRealPalette* palette = nullptr;
  if (lpDDPalette) {
    palette = TRealPalette::from(lpDDPalette);
    // Returns before anything is changed, so the palette attached so far stays in place.
    if (!palette) return DDERR_INVALIDOBJECT;
    palette->AddRef();
  }
  // The old palette is released after the new one has its reference. If both are the same object
  // and the surface holds the last reference, the opposite order would destroy it before it is
  // attached again.
  if (palette_) palette_->Release();
  palette_ = palette;
  return DD_OK;
}
// The pointer argument is ignored because there is at most one lock. Direct writes are not noticed
// while they happen, so this is where a primary surface shows them.
HRESULT TRealSurface::Unlock(LPVOID) {
  if (!locked_) return DDERR_NOTLOCKED;
  locked_ = false;
  present();
  return DD_OK;
}
HRESULT TRealSurface::UpdateOverlay(LPRECT, LPDIRECTDRAWSURFACE, LPRECT, DWORD, LPDDOVERLAYFX) {
  return DDERR_UNSUPPORTED;
}
HRESULT TRealSurface::UpdateOverlayDisplay(DWORD) { return DDERR_UNSUPPORTED; }
HRESULT TRealSurface::UpdateOverlayZOrder(DWORD, LPDIRECTDRAWSURFACE) { return DDERR_UNSUPPORTED; }

// ---------------------------------------------------------------------------
// DirectDraw object
// ---------------------------------------------------------------------------
TRealDirectDraw::TRealDirectDraw() {
  // False means no primary surface exists. CreateSurface sets it and the surface's last Release
  // clears it.
  primary_alive_ = std::make_shared<bool>(false);
  register_object(this);
}
TRealDirectDraw::~TRealDirectDraw() { unregister_object(this); }

HRESULT TRealDirectDraw::QueryInterface(REFIID riid, LPVOID* ppvObj) {
  if (!ppvObj) return DDERR_INVALIDPARAMS;
  if (riid == IID_IUnknown || riid == IID_IDirectDraw) {
    AddRef();
    *ppvObj = static_cast<IDirectDraw*>(this);
    return DD_OK;
  }
  *ppvObj = nullptr;
  return E_NOINTERFACE;
}
ULONG TRealDirectDraw::AddRef() { return ++references_; }
ULONG TRealDirectDraw::Release() {
  const ULONG left = --references_;
  if (left == 0) delete this;
  return left;
}
HRESULT TRealDirectDraw::Compact() { return DD_OK; }
HRESULT TRealDirectDraw::CreateClipper(DWORD, LPDIRECTDRAWCLIPPER* lplpDDClipper, IUnknown*) {
  if (lplpDDClipper) *lplpDDClipper = nullptr;
  return DDERR_UNSUPPORTED;
}
HRESULT TRealDirectDraw::CreatePalette(DWORD dwFlags, LPPALETTEENTRY lpColorTable, LPDIRECTDRAWPALETTE* lplpDDPalette,
                                       IUnknown* pUnkOuter) {
  if (!lplpDDPalette) return DDERR_INVALIDPARAMS;
  *lplpDDPalette = nullptr;
  if (pUnkOuter) return DDERR_NOAGGREGATION;
  // The flags must name a depth, since the constructor derives from them how many table entries to
  // read.
  if (!lpColorTable || !(dwFlags & (DDPCAPS_8BIT | DDPCAPS_4BIT))) return DDERR_INVALIDPARAMS;
  auto* palette = new (std::nothrow) TRealPalette(dwFlags, lpColorTable);
  if (!palette) return DDERR_OUTOFMEMORY;
  *lplpDDPalette = palette;
  return DD_OK;
}
HRESULT TRealDirectDraw::CreateSurface(LPDDSURFACEDESC d, LPDIRECTDRAWSURFACE* lplpDDSurface, IUnknown* pUnkOuter) {
  if (!lplpDDSurface) return DDERR_INVALIDPARAMS;
  *lplpDDSurface = nullptr;
  if (pUnkOuter) return DDERR_NOAGGREGATION;
  if (!d || d->dwSize != sizeof(DDSURFACEDESC)) return DDERR_INVALIDPARAMS;
  // Without DDSD_CAPS the caps field is not read and a plain off-screen surface is assumed.
  const DWORD caps = (d->dwFlags & DDSD_CAPS) ? d->ddsCaps.dwCaps : DDSCAPS_OFFSCREENPLAIN;
  if (caps & (DDSCAPS_COMPLEX | DDSCAPS_FLIP | DDSCAPS_OVERLAY | DDSCAPS_BACKBUFFER)) return DDERR_UNSUPPORTED;
  TRealSurface* surface = nullptr;
  // A primary surface takes size and format from the current display mode; those in the
  // description are ignored. A later SetDisplayMode does not resize it, so the mode has to be set
  // first.
  if (caps & DDSCAPS_PRIMARYSURFACE) {
    if (*primary_alive_) return DDERR_PRIMARYSURFACEALREADYEXISTS;
    surface = new (std::nothrow) TRealSurface(mode_width_, mode_height_, format_for_bits(mode_bits_), caps, true);
    if (!surface) return DDERR_OUTOFMEMORY;
    *primary_alive_ = true;
    // Done after the allocation has succeeded; otherwise a failed attempt would leave the flag set
    // and block later ones.
    surface->set_primary_flag(primary_alive_);
    TPresenter::instance().prepare_window();
  } else {
    if ((d->dwFlags & (DDSD_WIDTH | DDSD_HEIGHT)) != (DDSD_WIDTH | DDSD_HEIGHT)) return DDERR_INVALIDPARAMS;
    if (d->dwWidth == 0 || d->dwHeight == 0 || d->dwWidth > kMaxSide || d->dwHeight > kMaxSide)
      return DDERR_INVALIDPARAMS;
    DDPIXELFORMAT format = format_for_bits(mode_bits_);
    if (d->dwFlags & DDSD_PIXELFORMAT) {
      if (!supported_format(d->ddpfPixelFormat)) return DDERR_INVALIDPIXELFORMAT;
      format = d->ddpfPixelFormat;
      // The caller's dwSize inside the pixel format is not checked, so it is set here and
      // GetPixelFormat later reports a proper one.
      format.dwSize = sizeof(DDPIXELFORMAT);
    }
    // Counts 4 bytes a pixel whatever the format. An 8-bit surface of 16384 x 8192 would need 128
    // MiB but is counted as 512 MiB and refused.
    if (static_cast<long long>(d->dwWidth) * d->dwHeight * 4 > kMaxSurfaceBytes) return DDERR_OUTOFMEMORY;
    surface = new (std::nothrow) TRealSurface(static_cast<int>(d->dwWidth), static_cast<int>(d->dwHeight), format,
                                              caps | DDSCAPS_SYSTEMMEMORY, false);
    if (!surface) return DDERR_OUTOFMEMORY;
  }
  *lplpDDSurface = surface;
  return DD_OK;
}
HRESULT TRealDirectDraw::DuplicateSurface(LPDIRECTDRAWSURFACE, LPDIRECTDRAWSURFACE* lplpDupDDSurface) {
  if (lplpDupDDSurface) *lplpDupDDSurface = nullptr;
  return DDERR_UNSUPPORTED;
}
HRESULT TRealDirectDraw::EnumDisplayModes(DWORD, LPDDSURFACEDESC lpDDSurfaceDesc, LPVOID lpContext,
                                          LPDDENUMMODESCALLBACK lpEnumModesCallback) {
  if (!lpEnumModesCallback) return DDERR_INVALIDPARAMS;
  // Offers 6 sizes in 3 depths, 18 modes in all, by size and then by depth. SetDisplayMode is not
  // tied to this list and accepts other sizes too.
  static const int sizes[][2] = {{320, 200}, {320, 240}, {640, 400}, {640, 480}, {800, 600}, {1024, 768}};
  for (const auto& size : sizes) {
    for (DWORD bits : {8u, 16u, 32u}) {
      if (lpDDSurfaceDesc) {
        const DDSURFACEDESC& want = *lpDDSurfaceDesc;
        // A field of the wanted description filters only if its flag is set. For the pixel format
        // the bit count alone is compared, not the masks.
        if ((want.dwFlags & DDSD_WIDTH) && want.dwWidth != static_cast<DWORD>(size[0])) continue;
        if ((want.dwFlags & DDSD_HEIGHT) && want.dwHeight != static_cast<DWORD>(size[1])) continue;
        if ((want.dwFlags & DDSD_PIXELFORMAT) && want.ddpfPixelFormat.dwRGBBitCount != bits) continue;
      }
      // Built anew for each call, so whatever the callback writes into it does not carry over to
      // the next mode.
      DDSURFACEDESC mode{};
      mode.dwSize = sizeof(mode);
      mode.dwFlags = DDSD_WIDTH | DDSD_HEIGHT | DDSD_PITCH | DDSD_PIXELFORMAT | DDSD_REFRESHRATE;
      mode.dwWidth = static_cast<DWORD>(size[0]);
      mode.dwHeight = static_cast<DWORD>(size[1]);
      // No rounding is needed: the listed widths are all multiples of 4, so even 8-bit rows end on
      // a 4-byte boundary.
      mode.lPitch = static_cast<LONG>(size[0] * bits / 8);
      mode.dwRefreshRate = 60;
      mode.ddpfPixelFormat = format_for_bits(bits);
      // Stopping early is the callback's choice and not an error, hence DD_OK.
      if (lpEnumModesCallback(&mode, lpContext) == DDENUMRET_CANCEL) return DD_OK;
    }
  }
  return DD_OK;
}
HRESULT TRealDirectDraw::EnumSurfaces(DWORD, LPDDSURFACEDESC, LPVOID, LPDDENUMSURFACESCALLBACK) {
  return DDERR_UNSUPPORTED;
}
HRESULT TRealDirectDraw::FlipToGDISurface() { return DD_OK; }
HRESULT TRealDirectDraw::GetCaps(LPDDCAPS lpDDDriverCaps, LPDDCAPS lpDDHELCaps) {
  if (!lpDDDriverCaps && !lpDDHELCaps) return DDERR_INVALIDPARAMS;
  // Either pointer may be null, but not both. The two structures get the same answer, because
  // there is no separate hardware driver to describe.
  for (LPDDCAPS caps : {lpDDDriverCaps, lpDDHELCaps}) {
    if (!caps) continue;
    if (caps->dwSize != sizeof(DDCAPS)) return DDERR_INVALIDPARAMS;
    std::memset(caps, 0, sizeof(DDCAPS));
    caps->dwSize = sizeof(DDCAPS);
    caps->dwCaps = DDCAPS_BLT | DDCAPS_BLTCOLORFILL | DDCAPS_PALETTE;
    caps->dwPalCaps = DDPCAPS_8BIT | DDPCAPS_ALLOW256;
    caps->ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE | DDSCAPS_OFFSCREENPLAIN | DDSCAPS_PALETTE | DDSCAPS_SYSTEMMEMORY;
    // Fixed figures of 64 MiB; creating surfaces does not lower the free amount.
    caps->dwVidMemTotal = 64u << 20;
    caps->dwVidMemFree = 64u << 20;
  }
  return DD_OK;
}
HRESULT TRealDirectDraw::GetDisplayMode(LPDDSURFACEDESC d) {
  if (!d || d->dwSize != sizeof(DDSURFACEDESC)) return DDERR_INVALIDPARAMS;
  std::memset(d, 0, sizeof(*d));
  d->dwSize = sizeof(DDSURFACEDESC);
  d->dwFlags = DDSD_WIDTH | DDSD_HEIGHT | DDSD_PITCH | DDSD_PIXELFORMAT | DDSD_REFRESHRATE;
  d->dwWidth = static_cast<DWORD>(mode_width_);
  d->dwHeight = static_cast<DWORD>(mode_height_);
  // Same rounding as in the TRealSurface constructor, so the value matches the pitch of a primary
  // surface made in this mode: 640 x 2 = 1280.
  d->lPitch = static_cast<LONG>((mode_width_ * static_cast<int>(mode_bits_ / 8) + 3) & ~3);
  d->dwRefreshRate = 60;
  d->ddpfPixelFormat = format_for_bits(mode_bits_);
  return DD_OK;
}
HRESULT TRealDirectDraw::GetFourCCCodes(LPDWORD lpNumCodes, LPDWORD) {
  if (!lpNumCodes) return DDERR_INVALIDPARAMS;
  *lpNumCodes = 0;
  return DD_OK;
}
HRESULT TRealDirectDraw::GetGDISurface(LPDIRECTDRAWSURFACE* lplpGDIDDSSurface) {
  if (lplpGDIDDSSurface) *lplpGDIDDSSurface = nullptr;
  return DDERR_NOTFOUND;
}
HRESULT TRealDirectDraw::GetMonitorFrequency(LPDWORD lpdwFrequency) {
  if (!lpdwFrequency) return DDERR_INVALIDPARAMS;
  *lpdwFrequency = 60;
  return DD_OK;
}
// The display refreshes 60 times a second on the library's clock: 525 lines,
// 480 of them visible.
HRESULT TRealDirectDraw::GetScanLine(LPDWORD lpdwScanLine) {
  // 16667 microseconds is one refresh. At 8333 into it the line is 8333 * 525 / 16667 = 262; the
  // last microsecond, 16666, gives 524, so 525 is never returned.
  if (!lpdwScanLine) return DDERR_INVALIDPARAMS;
  *lpdwScanLine = static_cast<DWORD>((now_us() % 16667) * 525 / 16667);
  return DD_OK;
}
HRESULT TRealDirectDraw::GetVerticalBlankStatus(LPBOOL lpbIsInVB) {
  if (!lpbIsInVB) return DDERR_INVALIDPARAMS;
  *lpbIsInVB = (now_us() % 16667) * 525 / 16667 >= 480;
  return DD_OK;
}
HRESULT TRealDirectDraw::Initialize(GUID*) { return DDERR_ALREADYINITIALIZED; }
// Returns to the mode a new object starts with; surfaces that already exist are not touched.
HRESULT TRealDirectDraw::RestoreDisplayMode() {
  mode_width_ = 640;
  mode_height_ = 480;
  mode_bits_ = 16;
  return DD_OK;
}
// Accepts any level and ignores the window handle; creating a surface or setting a mode does not
// depend on the level.
HRESULT TRealDirectDraw::SetCooperativeLevel(HWND, DWORD dwFlags) {
  cooperative_level_ = dwFlags;
  return DD_OK;
}
HRESULT TRealDirectDraw::SetDisplayMode(DWORD dwWidth, DWORD dwHeight, DWORD dwBPP) {
  // Within these limits a 32-bit primary surface takes at most 4096 x 4096 x 4 bytes, 64 MiB. The
  // depth check matters because format_for_bits treats unknown depths as 32-bit.
  if (dwWidth == 0 || dwHeight == 0 || dwWidth > 4096 || dwHeight > 4096 || !supported_depth(dwBPP))
    return DDERR_INVALIDMODE;
  mode_width_ = static_cast<int>(dwWidth);
  mode_height_ = static_cast<int>(dwHeight);
  mode_bits_ = dwBPP;
  return DD_OK;
}
// Sleeps to the next multiple of 16667, where GetScanLine is back at 0. At 20000 the remainder is
// 3333, so it sleeps 13334 and ends at 33334. Exactly on a multiple it waits a full refresh, so a
// loop around this call always advances the fast clock.
HRESULT TRealDirectDraw::WaitForVerticalBlank(DWORD, HANDLE) {
  const std::uint64_t now = now_us();
  sleep_us(16667 - now % 16667);
  return DD_OK;
}

}  // namespace directx
