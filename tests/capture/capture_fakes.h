// Fake DirectX objects for the wrapper tests: every slot is generated from the
// interface lists and records its name; the few slots a test needs real
// answers from are written by hand.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include <directx.h>

namespace capture_test {

// The slot lists apply this to each method. `ret{}` is zero for integer results, and zero equals
// DD_OK and DS_OK, so a generated slot reports success yet leaves its out parameters unwritten.
#define FAKE_RECORD_SLOT(slot, ret, name, params, args) \
  ret name params override {                            \
    calls.push_back(#name);                             \
    return ret{};                                       \
  }

// SLOTS is itself a macro that takes FAKE_RECORD_SLOT as its argument. An override in a derived
// class replaces the generated body, so it must push its own name or the call is missing from
// `calls`.
#define FAKE_BASE(Base, Interface, SLOTS)    \
  class Base : public Interface {            \
   public:                                   \
    DIRECTX_IUNKNOWN_SLOTS(FAKE_RECORD_SLOT) \
    SLOTS(FAKE_RECORD_SLOT)                  \
    std::vector<std::string> calls;          \
    virtual ~Base() = default;               \
  };

// The generated slots ignore their arguments on purpose.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
FAKE_BASE(FakeDrawBase, IDirectDraw, DIRECTX_IDIRECTDRAW_SLOTS)
FAKE_BASE(FakeSurfaceBase, IDirectDrawSurface, DIRECTX_IDIRECTDRAWSURFACE_SLOTS)
FAKE_BASE(FakePaletteBase, IDirectDrawPalette, DIRECTX_IDIRECTDRAWPALETTE_SLOTS)
FAKE_BASE(FakeSoundBase, IDirectSound, DIRECTX_IDIRECTSOUND_SLOTS)
FAKE_BASE(FakeSoundBufferBase, IDirectSoundBuffer, DIRECTX_IDIRECTSOUNDBUFFER_SLOTS)
#pragma GCC diagnostic pop

// A software surface: memory of height rows of `pitch` bytes.
class FakeSurface final : public FakeSurfaceBase {
 public:
  // The buffer is sized by pitch, not width, so row padding is included: 320 x 240 with pitch 648
  // takes 155520 bytes, all zero at first.
  FakeSurface(DWORD w, DWORD h, LONG row_pitch) : width(w), height(h), pitch(row_pitch), memory(h * row_pitch) {}
  // Returns the preset count without decrementing it and frees nothing; FakeDraw owns the surfaces
  // it creates.
  ULONG Release() override {
    calls.push_back("Release");
    return release_count;
  }
  // The rectangle is ignored, so lpSurface is the first byte of the whole surface. Only four
  // fields are filled, and a failing lock_result leaves `desc` untouched.
  HRESULT Lock(LPRECT, LPDDSURFACEDESC desc, DWORD, HANDLE) override {
    calls.push_back("Lock");
    if (lock_result != DD_OK) return lock_result;
    desc->dwWidth = width;
    desc->dwHeight = height;
    desc->lPitch = pitch;
    desc->lpSurface = memory.data();
    return DD_OK;
  }
  HRESULT Unlock(LPVOID) override {
    calls.push_back("Unlock");
    return unlock_result;
  }
  // Moves no pixels: the target's memory stays as it was and only the source pointer is kept.
  HRESULT Blt(LPRECT, LPDIRECTDRAWSURFACE source, LPRECT, DWORD, LPDDBLTFX) override {
    calls.push_back("Blt");
    blt_sources.push_back(source);
    return DD_OK;
  }
  HRESULT GetPixelFormat(LPDDPIXELFORMAT format) override {
    calls.push_back("GetPixelFormat");
    *format = DDPIXELFORMAT{};
    format->dwSize = sizeof(DDPIXELFORMAT);
    format->dwFlags = DDPF_RGB;
    format->dwRGBBitCount = bits;
    // Every depth but 32 gets the 5-6-5 masks, so the default of 16 bits has red in 0xF800.
    format->dwRBitMask = bits == 32 ? 0xFF0000 : 0xF800;
    format->dwGBitMask = bits == 32 ? 0x00FF00 : 0x07E0;
    format->dwBBitMask = bits == 32 ? 0x0000FF : 0x001F;
    return DD_OK;
  }
  HRESULT SetPalette(LPDIRECTDRAWPALETTE palette) override {
    calls.push_back("SetPalette");
    palettes.push_back(palette);
    return DD_OK;
  }
  // A picture whose pixels tell frame, row and column apart, row by row from the top.
  void paint(int frame, int x0 = 0, int y0 = 0, int w = -1, int h = -1) {
    // A negative size means the full surface, not what is left after x0 and y0, so a shifted
    // picture needs explicit sizes that fit.
    if (w < 0) w = static_cast<int>(width);
    if (h < 0) h = static_cast<int>(height);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // x and y count from the picture's own corner, so a frame has equal pixels wherever it is
        // placed. Frame 1, row 1, column 2 gives 6 + 251 + 1021 = 1278; the mask wraps larger sums
        // into 15 bits.
        const std::uint16_t pixel = static_cast<std::uint16_t>((x * 3 + y * 251 + frame * 1021) & 0x7FFF);
        std::memcpy(&memory[static_cast<std::size_t>((y0 + y) * pitch + (x0 + x) * 2)], &pixel, 2);
      }
  }
  // The picture of `paint` as a bottom-up 16-bit bitmap (or, flipped, as FFmpeg decodes it).
  std::vector<std::uint8_t> rows_top_down(int x0, int y0, int w, int h) const {
    std::vector<std::uint8_t> out;
    for (int y = 0; y < h; ++y) {
      // Steps by pitch but copies only w * 2 bytes, so padding stays out: at width 320 and pitch
      // 648, 8 bytes per row are skipped. The top row comes first.
      const std::uint8_t* row = &memory[static_cast<std::size_t>((y0 + y) * pitch + x0 * 2)];
      out.insert(out.end(), row, row + w * 2);
    }
    return out;
  }

  DWORD width, height;
  LONG pitch;
  std::vector<std::uint8_t> memory;
  DWORD bits = 16;
  ULONG release_count = 5;
  HRESULT lock_result = DD_OK;
  HRESULT unlock_result = DD_OK;
  std::vector<IDirectDrawSurface*> blt_sources;
  std::vector<IDirectDrawPalette*> palettes;
};

class FakePalette final : public FakePaletteBase {
 public:
  ULONG Release() override {
    calls.push_back("Release");
    return 0;
  }
};

// Makes fake surfaces with the described size (pitch: width * 2 + 8, so that
// pitch and row length differ); the primary is 640 x 480 with pitch 1280.
class FakeDraw final : public FakeDrawBase {
 public:
  // Surfaces and palettes handed out here die with this object, so it must outlive every user of
  // those pointers. Their own Release deletes nothing.
  ~FakeDraw() override {
    for (FakeSurface* s : surfaces) delete s;
    for (FakePalette* p : palettes) delete p;
  }
  ULONG Release() override {
    calls.push_back("Release");
    return 3;
  }
  HRESULT CreateSurface(LPDDSURFACEDESC desc, LPDIRECTDRAWSURFACE* out, IUnknown*) override {
    calls.push_back("CreateSurface");
    if (create_result != DD_OK) return create_result;
    const bool primary = desc->ddsCaps.dwCaps & DDSCAPS_PRIMARYSURFACE;
    // A primary ignores the requested size. Others get padded rows: 320 wide gives 320 * 2 + 8 =
    // 648, which exposes code that takes pitch for row length.
    FakeSurface* s = primary ? new FakeSurface(640, 480, 1280)
                             : new FakeSurface(desc->dwWidth, desc->dwHeight, static_cast<LONG>(desc->dwWidth * 2 + 8));
    surfaces.push_back(s);
    *out = s;
    return DD_OK;
  }
  HRESULT CreatePalette(DWORD, LPPALETTEENTRY, LPDIRECTDRAWPALETTE* out, IUnknown*) override {
    calls.push_back("CreatePalette");
    palettes.push_back(new FakePalette);
    *out = palettes.back();
    return DD_OK;
  }
  HRESULT create_result = DD_OK;
  std::vector<FakeSurface*> surfaces;
  std::vector<FakePalette*> palettes;
};

class FakeSoundBuffer final : public FakeSoundBufferBase {
 public:
  ULONG Release() override {
    calls.push_back("Release");
    return 0;
  }
  HRESULT GetCaps(LPDSBCAPS caps) override {
    calls.push_back("GetCaps");
    // The same size whatever description CreateSoundBuffer was given; no other caps field is
    // written.
    caps->dwBufferBytes = 88200;
    return DS_OK;
  }
  HRESULT Unlock(LPVOID, DWORD a, LPVOID, DWORD b) override {
    // The byte counts become part of the entry, e.g. `Unlock 4096 512`, so a search for plain
    // `Unlock` does not match.
    calls.push_back("Unlock " + std::to_string(a) + " " + std::to_string(b));
    return DS_OK;
  }
};

class FakeSound final : public FakeSoundBase {
 public:
  ~FakeSound() override {
    for (FakeSoundBuffer* b : buffers) delete b;
  }
  ULONG Release() override {
    calls.push_back("Release");
    return 0;
  }
  HRESULT CreateSoundBuffer(LPCDSBUFFERDESC, LPDIRECTSOUNDBUFFER* out, IUnknown*) override {
    calls.push_back("CreateSoundBuffer");
    buffers.push_back(new FakeSoundBuffer);
    *out = buffers.back();
    return DS_OK;
  }
  std::vector<FakeSoundBuffer*> buffers;
};

}  // namespace capture_test
