// libdirectx: the interfaces' slot order, and the real objects behind them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "directx.h"

namespace {

// The vtable slot of a virtual member function.  Under the Itanium C++ ABI a
// pointer to a virtual member function holds 1 + the slot's byte offset in
// the vtable, so the slot can be read without calling anything.
template <class F>
int slot_of(F member) {
  // Mirrors the two words of a member function pointer: the function or slot part, then the
  // adjustment of this.
  struct {
    std::uintptr_t ptr;
    std::ptrdiff_t adjust;
  } raw;
  // Stops the build where member pointers have another size, since the copy below would then read
  // the wrong bytes.
  static_assert(sizeof(member) == sizeof(raw));
  std::memcpy(&raw, &member, sizeof(raw));
  if (!(raw.ptr & 1)) return -1;  // not virtual
  // With 8-byte pointers, slot 2 is stored as 17, and (17 - 1) / 8 gives 2 again.
  return static_cast<int>((raw.ptr - 1) / sizeof(void*));
}

// One method seen from two sides: slot is the number the interface list declares, actual the
// position the compiler gave it in the vtable.
struct TSlot {
  int slot;
  int actual;
  std::string name;
};

// Builds the slot table of one interface in a lambda that is called on the spot, so it can stand
// inside an initializer. The first three methods are added by hand; the list macro then applies
// COLLECT_ONE_ plus the interface's name to each of its entries. No semicolon follows the list
// because each expansion brings its own.
#define COLLECT(Interface, list)                                                          \
  [] {                                                                                    \
    std::vector<TSlot> v;                                                                 \
    v.push_back({0, slot_of(&Interface::QueryInterface), "QueryInterface"});              \
    v.push_back({1, slot_of(&Interface::AddRef), "AddRef"});                              \
    v.push_back({2, slot_of(&Interface::Release), "Release"});                            \
    list(COLLECT_ONE_##Interface) return v;                                               \
  }()
// The list hands over only the method's name, so each interface needs a macro that supplies the
// class to take the member pointer from. The return type, parameters and arguments are not used
// here.
#define COLLECT_ONE_IDirectDraw(slot, ret, name, params, args) v.push_back({slot, slot_of(&IDirectDraw::name), #name});
#define COLLECT_ONE_IDirectDrawSurface(slot, ret, name, params, args) \
  v.push_back({slot, slot_of(&IDirectDrawSurface::name), #name});
#define COLLECT_ONE_IDirectDrawPalette(slot, ret, name, params, args) \
  v.push_back({slot, slot_of(&IDirectDrawPalette::name), #name});
#define COLLECT_ONE_IDirectSound(slot, ret, name, params, args) v.push_back({slot, slot_of(&IDirectSound::name), #name});
#define COLLECT_ONE_IDirectSoundBuffer(slot, ret, name, params, args) \
  v.push_back({slot, slot_of(&IDirectSoundBuffer::name), #name});

// Pairs the collected slots with an order typed out by hand, so that an error in the list macro
// cannot confirm itself.
struct TInterfaceCase {
  const char* interface;
  std::vector<TSlot> slots;
  std::vector<std::string> expected;  // the methods in slot order, from the platform's definition
};

// Test names show the case, not its bytes.
void PrintTo(const TInterfaceCase& c, std::ostream* os) { *os << c.interface; }

class SlotOrder : public ::testing::TestWithParam<TInterfaceCase> {};

TEST_P(SlotOrder, MatchesThePlatformsInterface) {
  const TInterfaceCase& c = GetParam();
  // This has to be fatal: the loop indexes both vectors by the same i.
  ASSERT_EQ(c.slots.size(), c.expected.size());
  for (std::size_t i = 0; i < c.slots.size(); ++i) {
    // The three checks catch different slips: a wrong number in the list, a declaration out of
    // place in the class, and a name that differs from the platform's order.
    EXPECT_EQ(c.slots[i].slot, static_cast<int>(i));
    EXPECT_EQ(c.slots[i].actual, static_cast<int>(i)) << c.slots[i].name << " is not in slot " << i;
    EXPECT_EQ(c.slots[i].name, c.expected[i]);
  }
}

// The order of the names is the binary interface and must not be sorted: the DirectDraw methods
// after Release happen to be alphabetical, but the DirectSound ones are not. The lambda at the end
// names each test after its interface, which must therefore be unique and a valid identifier.
INSTANTIATE_TEST_SUITE_P(
    Interfaces, SlotOrder,
    ::testing::Values(
        TInterfaceCase{"IDirectDraw", COLLECT(IDirectDraw, DIRECTX_IDIRECTDRAW_SLOTS),
                       {"QueryInterface", "AddRef", "Release", "Compact", "CreateClipper", "CreatePalette",
                        "CreateSurface", "DuplicateSurface", "EnumDisplayModes", "EnumSurfaces", "FlipToGDISurface",
                        "GetCaps", "GetDisplayMode", "GetFourCCCodes", "GetGDISurface", "GetMonitorFrequency",
                        "GetScanLine", "GetVerticalBlankStatus", "Initialize", "RestoreDisplayMode",
                        "SetCooperativeLevel", "SetDisplayMode", "WaitForVerticalBlank"}},
        TInterfaceCase{"IDirectDrawSurface", COLLECT(IDirectDrawSurface, DIRECTX_IDIRECTDRAWSURFACE_SLOTS),
                       {"QueryInterface", "AddRef", "Release", "AddAttachedSurface", "AddOverlayDirtyRect", "Blt",
                        "BltBatch", "BltFast", "DeleteAttachedSurface", "EnumAttachedSurfaces", "EnumOverlayZOrders",
                        "Flip", "GetAttachedSurface", "GetBltStatus", "GetCaps", "GetClipper", "GetColorKey", "GetDC",
                        "GetFlipStatus", "GetOverlayPosition", "GetPalette", "GetPixelFormat", "GetSurfaceDesc",
                        "Initialize", "IsLost", "Lock", "ReleaseDC", "Restore", "SetClipper", "SetColorKey",
                        "SetOverlayPosition", "SetPalette", "Unlock", "UpdateOverlay", "UpdateOverlayDisplay",
                        "UpdateOverlayZOrder"}},
        TInterfaceCase{"IDirectDrawPalette", COLLECT(IDirectDrawPalette, DIRECTX_IDIRECTDRAWPALETTE_SLOTS),
                       {"QueryInterface", "AddRef", "Release", "GetCaps", "GetEntries", "Initialize", "SetEntries"}},
        TInterfaceCase{"IDirectSound", COLLECT(IDirectSound, DIRECTX_IDIRECTSOUND_SLOTS),
                       {"QueryInterface", "AddRef", "Release", "CreateSoundBuffer", "GetCaps", "DuplicateSoundBuffer",
                        "SetCooperativeLevel", "Compact", "GetSpeakerConfig", "SetSpeakerConfig", "Initialize"}},
        TInterfaceCase{"IDirectSoundBuffer", COLLECT(IDirectSoundBuffer, DIRECTX_IDIRECTSOUNDBUFFER_SLOTS),
                       {"QueryInterface", "AddRef", "Release", "GetCaps", "GetCurrentPosition", "GetFormat",
                        "GetVolume", "GetPan", "GetFrequency", "GetStatus", "Initialize", "Lock", "Play",
                        "SetCurrentPosition", "SetFormat", "SetVolume", "SetPan", "SetFrequency", "Stop", "Unlock",
                        "Restore"}}),
    [](const ::testing::TestParamInfo<TInterfaceCase>& info) { return std::string(info.param.interface); });

// ---------------------------------------------------------------------------
// DirectDraw objects
// ---------------------------------------------------------------------------
class DirectDraw : public ::testing::Test {
 protected:
  // The mode is set before the object is created. If an assertion here fails, the test body is
  // skipped but TearDown still runs, which is why that checks dd_ for null.
  void SetUp() override {
    directx_set_mode(DIRECTX_MODE_HEADLESS | DIRECTX_MODE_FAST_CLOCK);
    ASSERT_EQ(DirectDrawCreate(nullptr, &dd_, nullptr), DD_OK);
    ASSERT_EQ(dd_->SetDisplayMode(640, 480, 16), DD_OK);
  }
  void TearDown() override {
    // Gives back the one reference that create got for each surface, before the object that made
    // them goes. A test must not release these surfaces itself.
    for (auto* s : surfaces_) s->Release();
    if (dd_) dd_->Release();
  }
  // Makes a surface and hands it to TearDown for release. Returns null when the call is refused; a
  // caller that wants to know why passes result.
  IDirectDrawSurface* create(DWORD caps, int w = 0, int h = 0, HRESULT* result = nullptr) {
    DDSURFACEDESC d{};
    d.dwSize = sizeof(d);
    // A width of 0 leaves both size flags out, so the library picks the size, as it does for the
    // primary surface.
    d.dwFlags = DDSD_CAPS | (w ? DDSD_WIDTH | DDSD_HEIGHT : 0);
    d.ddsCaps.dwCaps = caps;
    d.dwWidth = static_cast<DWORD>(w);
    d.dwHeight = static_cast<DWORD>(h);
    IDirectDrawSurface* s = nullptr;
    const HRESULT r = dd_->CreateSurface(&d, &s, nullptr);
    if (result) *result = r;
    if (s) surfaces_.push_back(s);
    return s;
  }
  // Returns the filled description; the caller must unlock the surface. EXPECT is used because
  // ASSERT cannot return from a function that has a result.
  static DDSURFACEDESC lock(IDirectDrawSurface* s) {
    DDSURFACEDESC d{};
    d.dwSize = sizeof(d);
    EXPECT_EQ(s->Lock(nullptr, &d, DDLOCK_WAIT, nullptr), DD_OK);
    return d;
  }
  // Reads a 16-bit pixel low byte first. Rows are found through lPitch, which is in bytes and may
  // be larger than twice the width.
  static std::uint16_t pixel(const DDSURFACEDESC& d, int x, int y) {
    const auto* row = static_cast<const std::uint8_t*>(d.lpSurface) + static_cast<std::ptrdiff_t>(y) * d.lPitch;
    return static_cast<std::uint16_t>(row[2 * x] | row[2 * x + 1] << 8);
  }
  IDirectDraw* dd_ = nullptr;
  std::vector<IDirectDrawSurface*> surfaces_;
};

TEST_F(DirectDraw, PrimarySurfaceIs640By480At16BitsFiveSixFive) {
  IDirectDrawSurface* primary = create(DDSCAPS_PRIMARYSURFACE);
  ASSERT_NE(primary, nullptr);
  DDPIXELFORMAT f{};
  f.dwSize = sizeof(f);
  ASSERT_EQ(primary->GetPixelFormat(&f), DD_OK);
  EXPECT_EQ(f.dwRGBBitCount, 16u);
  EXPECT_EQ(f.dwRBitMask, 0xF800u);
  EXPECT_EQ(f.dwGBitMask, 0x07E0u);
  EXPECT_EQ(f.dwBBitMask, 0x001Fu);
  const DDSURFACEDESC d = lock(primary);
  EXPECT_EQ(d.dwWidth, 640u);
  EXPECT_EQ(d.dwHeight, 480u);
  // 640 pixels of 2 bytes, with no padding between the rows.
  EXPECT_EQ(d.lPitch, 1280);
  EXPECT_TRUE(d.ddsCaps.dwCaps & DDSCAPS_PRIMARYSURFACE);
  // The last pixel is reachable through the pitch, and a new surface starts out black.
  EXPECT_EQ(pixel(d, 639, 479), 0u);
  // A second lock of a locked surface is refused; so is a second primary surface.
  DDSURFACEDESC again{};
  again.dwSize = sizeof(again);
  EXPECT_EQ(primary->Lock(nullptr, &again, 0, nullptr), DDERR_SURFACEBUSY);
  EXPECT_EQ(primary->Unlock(d.lpSurface), DD_OK);
  // The surface was unlocked just before, so a second unlock finds no lock to end.
  EXPECT_EQ(primary->Unlock(nullptr), DDERR_NOTLOCKED);
  // Starts as success, so the failure below can only come from the refused call.
  HRESULT r = DD_OK;
  EXPECT_EQ(create(DDSCAPS_PRIMARYSURFACE, 0, 0, &r), nullptr);
  EXPECT_TRUE(FAILED(r));
}

TEST_F(DirectDraw, BltCopiesRectanglesAndFillsColour) {
  // With the primary left black, a pixel that a copy should not touch still reads 0 later.
  IDirectDrawSurface* primary = create(DDSCAPS_PRIMARYSURFACE);
  IDirectDrawSurface* picture = create(DDSCAPS_OFFSCREENPLAIN, 24, 10);
  ASSERT_NE(picture, nullptr);
  DDSURFACEDESC d = lock(picture);
  EXPECT_EQ(d.dwWidth, 24u);
  EXPECT_GE(d.lPitch, 48);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 24; ++x) {
      // Each pixel holds its own position, x in the low byte and y in the high one, so any copied
      // pixel tells where it came from.
      auto* p = static_cast<std::uint8_t*>(d.lpSurface) + y * d.lPitch + 2 * x;
      p[0] = static_cast<std::uint8_t>(x);
      p[1] = static_cast<std::uint8_t>(y);
    }
  ASSERT_EQ(picture->Unlock(d.lpSurface), DD_OK);
  // The right and bottom edges are exclusive: this is 24 x 10, the size of the picture, so nothing
  // is stretched.
  RECT target{100, 50, 124, 60};
  ASSERT_EQ(primary->Blt(&target, picture, nullptr, DDBLT_WAIT, nullptr), DD_OK);
  // A 4 x 3 part starting at (4, 2). Its last pixel, (7, 4), must arrive at (3, 2) of the corner.
  RECT part{4, 2, 8, 5};
  RECT corner{0, 0, 4, 3};
  ASSERT_EQ(primary->Blt(&corner, picture, &part, DDBLT_WAIT, nullptr), DD_OK);
  DDBLTFX fx{};
  fx.dwSize = sizeof(fx);
  // All five red bits of a 5-6-5 pixel.
  fx.dwFillColor = 0xF800;
  RECT red{600, 400, 610, 410};
  ASSERT_EQ(primary->Blt(&red, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx), DD_OK);
  d = lock(primary);
  EXPECT_EQ(pixel(d, 100, 50), 0x0000);
  // The last pixel of the target comes from (23, 9). The first one comes from (0, 0) and is 0 like
  // the background, so this check is the one that proves the copy.
  EXPECT_EQ(pixel(d, 123, 59), 23 | 9 << 8);
  // The neighbours just left and right of the target must stay untouched.
  EXPECT_EQ(pixel(d, 99, 50), 0);
  EXPECT_EQ(pixel(d, 124, 59), 0);
  EXPECT_EQ(pixel(d, 3, 2), 7 | 4 << 8);
  EXPECT_EQ(pixel(d, 4, 2), 0);
  EXPECT_EQ(pixel(d, 605, 405), 0xF800);
  EXPECT_EQ(pixel(d, 610, 405), 0);
  primary->Unlock(d.lpSurface);
  // Rectangles of different sizes stretch (each source pixel twice here);
  // BltFast copies a rectangle to a position.
  RECT two{10, 0, 12, 2};
  // The 2 x 2 source becomes 4 x 4: columns 300 and 301 come from x = 10, columns 302 and 303 from
  // x = 11, and rows 302 and 303 from y = 1.
  RECT four{300, 300, 304, 304};
  ASSERT_EQ(primary->Blt(&four, picture, &two, DDBLT_WAIT, nullptr), DD_OK);
  RECT fast_part{20, 5, 24, 10};
  // Only the position is given; the size, 4 x 5, comes from the source rectangle, so the last
  // pixel lands at (403, 24).
  ASSERT_EQ(primary->BltFast(400, 20, picture, &fast_part, DDBLTFAST_WAIT), DD_OK);
  d = lock(primary);
  EXPECT_EQ(pixel(d, 300, 300), 10);
  EXPECT_EQ(pixel(d, 301, 301), 10);
  EXPECT_EQ(pixel(d, 302, 300), 11);
  EXPECT_EQ(pixel(d, 303, 303), 11 | 1 << 8);
  EXPECT_EQ(pixel(d, 400, 20), 20 | 5 << 8);
  EXPECT_EQ(pixel(d, 403, 24), 23 | 9 << 8);
  EXPECT_EQ(pixel(d, 404, 24), 0);
  primary->Unlock(d.lpSurface);
  // A rectangle outside the surface, a missing source, and a pointer that is
  // no surface of this library are refused.
  RECT outside{630, 470, 650, 490};
  // The rectangle starts inside the 640 x 480 surface and ends outside it. It is refused as a
  // whole, not clipped.
  EXPECT_EQ(primary->Blt(&outside, picture, nullptr, 0, nullptr), DDERR_INVALIDRECT);
  EXPECT_EQ(primary->Blt(nullptr, nullptr, nullptr, 0, nullptr), DDERR_INVALIDPARAMS);
  // Zero bytes hold no usable vtable, so the library has to recognise the pointer as foreign
  // before it makes a virtual call through it. The alignment suits any object it may be taken for.
  alignas(16) unsigned char not_a_surface[64] = {};
  EXPECT_EQ(primary->Blt(&target, reinterpret_cast<IDirectDrawSurface*>(not_a_surface), nullptr, 0, nullptr),
            DDERR_INVALIDOBJECT);
}

TEST_F(DirectDraw, UnsupportedCallsSayUnsupported) {
  IDirectDrawSurface* primary = create(DDSCAPS_PRIMARYSURFACE);
  // A non-null start value shows that the refused call clears the output pointer.
  IDirectDrawClipper* clipper = reinterpret_cast<IDirectDrawClipper*>(1);
  EXPECT_EQ(dd_->CreateClipper(0, &clipper, nullptr), DDERR_UNSUPPORTED);
  EXPECT_EQ(clipper, nullptr);
  EXPECT_EQ(primary->Flip(nullptr, 0), DDERR_UNSUPPORTED);
  HDC dc = reinterpret_cast<HDC>(1);
  EXPECT_EQ(primary->GetDC(&dc), DDERR_UNSUPPORTED);
  EXPECT_EQ(primary->UpdateOverlay(nullptr, nullptr, nullptr, 0, nullptr), DDERR_UNSUPPORTED);
  HRESULT r = DD_OK;
  // A primary surface with a flip chain is refused with the specific code, not just with some
  // failure.
  EXPECT_EQ(create(DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX, 0, 0, &r), nullptr);
  EXPECT_EQ(r, DDERR_UNSUPPORTED);
  // A description of the wrong size is refused rather than read past its end.
  DDSURFACEDESC d{};
  // 108 is the size of this structure with 32-bit pointers. Where pointers are wider the structure
  // is larger, so the expected answer depends on the build.
  d.dwSize = 108;
  EXPECT_EQ(primary->Lock(nullptr, &d, 0, nullptr), sizeof(DDSURFACEDESC) == 108 ? DD_OK : DDERR_INVALIDPARAMS);
}

TEST_F(DirectDraw, PalettesKeepTheirEntriesAndAttach) {
  PALETTEENTRY entries[256] = {};
  // Red counts up, green counts down and blue is constant, so a shifted entry or swapped channels
  // would show.
  for (int i = 0; i < 256; ++i) entries[i] = {static_cast<BYTE>(i), static_cast<BYTE>(255 - i), 7, 0};
  IDirectDrawPalette* palette = nullptr;
  ASSERT_EQ(dd_->CreatePalette(DDPCAPS_8BIT | DDPCAPS_ALLOW256, entries, &palette, nullptr), DD_OK);
  PALETTEENTRY change[2] = {{1, 2, 3, 0}, {4, 5, 6, 0}};
  EXPECT_EQ(palette->SetEntries(0, 254, 2, change), DD_OK);
  // Entries 255 and 256 are asked for, and the second does not exist. The checks below also show
  // that this refused call changed nothing.
  EXPECT_EQ(palette->SetEntries(0, 255, 2, change), DDERR_INVALIDPARAMS);
  PALETTEENTRY back[3];
  // Reads one entry before the change and both changed ones: 253 keeps its red, 254 has blue 3 and
  // 255 has green 5.
  ASSERT_EQ(palette->GetEntries(0, 253, 3, back), DD_OK);
  EXPECT_EQ(back[0].peRed, 253);
  EXPECT_EQ(back[1].peBlue, 3);
  EXPECT_EQ(back[2].peGreen, 5);
  IDirectDrawSurface* primary = create(DDSCAPS_PRIMARYSURFACE);
  // The palette starts with one reference, the surface adds a second here and GetPalette a third.
  // The two releases below therefore return 2 and 1.
  EXPECT_EQ(primary->SetPalette(palette), DD_OK);
  IDirectDrawPalette* attached = nullptr;
  ASSERT_EQ(primary->GetPalette(&attached), DD_OK);
  EXPECT_EQ(attached, palette);
  EXPECT_EQ(attached->Release(), 2u);  // the caller's reference and the surface's
  EXPECT_EQ(palette->Release(), 1u);   // the surface keeps it alive
  // Drops the surface's reference, the last one counted above, so palette must not be used after
  // this.
  EXPECT_EQ(primary->SetPalette(nullptr), DD_OK);
}

TEST_F(DirectDraw, QueryInterfaceAnswersForItsOwnInterfaceOnly) {
  void* out = nullptr;
  ASSERT_EQ(dd_->QueryInterface(IID_IDirectDraw, &out), DD_OK);
  EXPECT_EQ(out, dd_);
  // QueryInterface added a reference for the caller. Giving it back leaves the one that TearDown
  // releases.
  EXPECT_EQ(dd_->Release(), 1u);
  // out still holds dd_ from the first query, so the null below shows that a refusal clears it.
  EXPECT_EQ(dd_->QueryInterface(IID_IDirectSound, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
}

// ---------------------------------------------------------------------------
// DirectSound objects
// ---------------------------------------------------------------------------
class DirectSound : public ::testing::Test {
 protected:
  // The mode is chosen before the device is created, as the cursor tests depend on the clock it
  // selects.
  void SetUp() override {
    directx_set_mode(DIRECTX_MODE_HEADLESS | DIRECTX_MODE_FAST_CLOCK);
    ASSERT_EQ(DirectSoundCreate(nullptr, &ds_, nullptr), DS_OK);
  }
  void TearDown() override {
    // The buffer goes before the device that made it. Both may be null if a creation was refused.
    if (buffer_) buffer_->Release();
    if (ds_) ds_->Release();
  }
  // Puts the new buffer into buffer_, which holds just one, so a test should succeed with this
  // only once. The defaults give 4 bytes per sample frame and 32000 bytes per second.
  HRESULT create(DWORD bytes, int rate = 8000, int channels = 2, int bits = 16) {
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = static_cast<WORD>(channels);
    f.nSamplesPerSec = static_cast<DWORD>(rate);
    f.wBitsPerSample = static_cast<WORD>(bits);
    f.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    f.nAvgBytesPerSec = f.nSamplesPerSec * f.nBlockAlign;
    DSBUFFERDESC d{};
    d.dwSize = sizeof(d);
    d.dwBufferBytes = bytes;
    // f ends with this function, yet a later test reads the format back from the buffer, so the
    // library must keep its own copy.
    d.lpwfxFormat = &f;
    return ds_->CreateSoundBuffer(&d, &buffer_, nullptr);
  }
  IDirectSound* ds_ = nullptr;
  IDirectSoundBuffer* buffer_ = nullptr;
};

TEST_F(DirectSound, LockAcrossTheEndGivesTwoRegions) {
  ASSERT_EQ(create(4000), DS_OK);
  LPVOID p1 = nullptr, p2 = nullptr;
  DWORD n1 = 0, n2 = 0;
  // 3000 + 1600 passes the end at 4000, which splits the region into 1000 bytes up to the end and
  // 600 from the start.
  ASSERT_EQ(buffer_->Lock(3000, 1600, &p1, &n1, &p2, &n2, 0), DS_OK);
  EXPECT_EQ(n1, 1000u);
  EXPECT_EQ(n2, 600u);
  ASSERT_NE(p2, nullptr);
  // The first region starts at byte 3000, so this distance proves that the second one starts at
  // byte 0.
  EXPECT_EQ(static_cast<std::uint8_t*>(p1) - static_cast<std::uint8_t*>(p2), 3000);
  std::memset(p1, 1, n1);
  std::memset(p2, 2, n2);
  EXPECT_EQ(buffer_->Unlock(p1, n1, p2, n2), DS_OK);
  // Without a place for the second region a wrapping lock is refused; a
  // region that is not in the buffer cannot be unlocked.
  EXPECT_EQ(buffer_->Lock(3000, 1600, &p1, &n1, nullptr, nullptr, 0), DSERR_INVALIDPARAM);
  // One byte more than the whole buffer cannot be locked, even with room for two regions.
  EXPECT_EQ(buffer_->Lock(0, 4001, &p1, &n1, &p2, &n2, 0), DSERR_INVALIDPARAM);
  char elsewhere[16];
  EXPECT_EQ(buffer_->Unlock(elsewhere, 16, nullptr, 0), DSERR_INVALIDPARAM);
  EXPECT_EQ(buffer_->Unlock(p1, 4001, nullptr, 0), DSERR_INVALIDPARAM);
}

TEST_F(DirectSound, CursorsFollowTheClock) {
  ASSERT_EQ(create(32000), DS_OK);  // one second at 8000 Hz, 16-bit stereo
  // None of the start values is an expected answer, so a call that leaves its outputs alone is
  // noticed.
  DWORD play = 1, write = 1, status = 99;
  ASSERT_EQ(buffer_->GetCurrentPosition(&play, &write), DS_OK);
  EXPECT_EQ(play, 0u);
  EXPECT_EQ(write, 0u);
  ASSERT_EQ(buffer_->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  directx_sleep_us(250000);
  ASSERT_EQ(buffer_->GetCurrentPosition(&play, &write), DS_OK);
  // A quarter of a second is 8000 of the 32000 bytes. Exact equality leaves no room for time
  // passing between calls, so the clock must advance by just what the sleep asks for.
  EXPECT_EQ(play, 8000u);
  // While playing, the write cursor runs ahead of the play cursor; once stopped, the two are
  // equal, as checked below.
  EXPECT_GT(write, play);
  ASSERT_EQ(buffer_->GetStatus(&status), DS_OK);
  EXPECT_EQ(status, DSBSTATUS_PLAYING | DSBSTATUS_LOOPING);
  directx_sleep_us(1000000);  // a whole loop later, the same quarter again
  ASSERT_EQ(buffer_->GetCurrentPosition(&play, nullptr), DS_OK);
  EXPECT_EQ(play, 8000u);
  ASSERT_EQ(buffer_->Stop(), DS_OK);
  // Time passing after Stop must not move the cursor.
  directx_sleep_us(100000);
  ASSERT_EQ(buffer_->GetCurrentPosition(&play, &write), DS_OK);
  EXPECT_EQ(play, 8000u);
  EXPECT_EQ(write, play);
  // Played once (no looping), the buffer stops at its end.
  ASSERT_EQ(buffer_->Play(0, 0, 0), DS_OK);
  // Playing resumes at byte 8000, so the remaining 24000 bytes take 0.75 seconds and two seconds
  // reach well past the end.
  directx_sleep_us(2000000);
  ASSERT_EQ(buffer_->GetStatus(&status), DS_OK);
  EXPECT_EQ(status, 0u);
}

TEST_F(DirectSound, BuffersNeedAPlayableFormat) {
  // Three channels and then 12-bit samples are refused because of the format. The third call has a
  // good format, but 4002 is no multiple of its 4-byte sample frame.
  EXPECT_EQ(create(4000, 22050, 3, 16), DSERR_BADFORMAT);
  EXPECT_EQ(create(4000, 22050, 2, 12), DSERR_BADFORMAT);
  EXPECT_EQ(create(4002, 22050, 2, 16), DSERR_INVALIDPARAM);  // not whole samples
  // The refused calls must leave the pointer null, or TearDown would release something that was
  // not created.
  EXPECT_EQ(buffer_, nullptr);
  ASSERT_EQ(create(4000, 22050, 1, 8), DS_OK);
  WAVEFORMATEX f{};
  DWORD written = 0;
  ASSERT_EQ(buffer_->GetFormat(&f, sizeof(f), &written), DS_OK);
  EXPECT_EQ(written, sizeof(WAVEFORMATEX));
  EXPECT_EQ(f.nSamplesPerSec, 22050u);
  // With one 8-bit channel a sample frame is one byte, so bytes per second equal the sample rate.
  EXPECT_EQ(f.nAvgBytesPerSec, 22050u);
  DSBCAPS caps{};
  caps.dwSize = sizeof(caps);
  ASSERT_EQ(buffer_->GetCaps(&caps), DS_OK);
  EXPECT_EQ(caps.dwBufferBytes, 4000u);
  // An ordinary buffer keeps the format it was created with; the primary buffer below accepts the
  // same call.
  EXPECT_EQ(buffer_->SetFormat(&f), DSERR_INVALIDCALL);
  EXPECT_EQ(buffer_->SetVolume(-100), DSERR_CONTROLUNAVAIL);  // created without volume control
  // The primary buffer takes no size and no format.
  DSBUFFERDESC d{};
  d.dwSize = sizeof(d);
  d.dwFlags = DSBCAPS_PRIMARYBUFFER;
  IDirectSoundBuffer* primary = nullptr;
  ASSERT_EQ(ds_->CreateSoundBuffer(&d, &primary, nullptr), DS_OK);
  EXPECT_EQ(primary->SetFormat(&f), DS_OK);
  // Released here because TearDown knows only buffer_.
  primary->Release();
}

// Enumeration callback. The context is the caller's int, raised by one for each device; the null
// guid stands for the default device.
BOOL count_devices(LPGUID guid, const char* description, const char*, LPVOID context) {
  EXPECT_EQ(guid, nullptr);
  EXPECT_STRNE(description, "");
  ++*static_cast<int*>(context);
  // Nonzero asks for further devices, so a second one would be counted as well.
  return 1;
}

TEST(DirectSoundEnumerate, AnnouncesOneDevice) {
  int count = 0;
  EXPECT_EQ(DirectSoundEnumerateA(count_devices, &count), DS_OK);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(DirectSoundEnumerateA(nullptr, nullptr), DSERR_INVALIDPARAM);
}

}  // namespace
