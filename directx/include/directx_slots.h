// The slots of the five DirectX interfaces, each described once:
//   X(slot, return type, name, (typed parameters), (argument names))
// in exactly the interfaces' slot order. libdirectx declares its interfaces
// from these lists; the capture library generates its pass-through methods
// from them, on Linux over libdirectx's interfaces and on Windows over the
// platform's own (the mingw-w64 ddraw.h and dsound.h), whose type names the
// lists use. The IUnknown slots 0..2 are in DIRECTX_IUNKNOWN_SLOTS and are not
// repeated in the lists of the derived interfaces.
#pragma once

// Each interface becomes data that a caller's macro X expands, so one list can yield declarations,
// overrides, forwarding calls or a count. The helpers at the end are such macros, and the asserts
// after them compare the resulting totals with fixed numbers. Parentheses round the parameters and
// the argument names keep their commas inside one macro argument; an empty pair gives both a valid
// declaration and a valid call. No helper reads the slot number: the order of the entries fixes a
// method's place in the vtable. These three come before any derived list because a base class's
// virtual methods take the first slots.
#define DIRECTX_IUNKNOWN_SLOTS(X)                                     \
  X(0, HRESULT, QueryInterface, (REFIID riid, LPVOID * ppvObj), (riid, ppvObj)) \
  X(1, ULONG, AddRef, (), ())                                         \
  X(2, ULONG, Release, (), ())

// The list is one logical line: every row but the last must end in its backslash, and a line
// comment inside a row would swallow all the rows after it. The type names are looked up only
// where a macro that uses them expands the list, which is why directx.h includes this header after
// its structures and forward declarations. CreateSurface, DuplicateSurface, EnumSurfaces and
// GetGDISurface carry surface pointers, directly or through a callback, so plain forwarding hands
// them on unchanged; a wrapper that wants the host to see its own surface objects must handle
// these slots by hand.
#define DIRECTX_IDIRECTDRAW_SLOTS(X)                                                                   \
  X(3, HRESULT, Compact, (), ())                                                                       \
  X(4, HRESULT, CreateClipper, (DWORD dwFlags, LPDIRECTDRAWCLIPPER * lplpDDClipper, IUnknown * pUnkOuter), \
    (dwFlags, lplpDDClipper, pUnkOuter))                                                               \
  X(5, HRESULT, CreatePalette,                                                                         \
    (DWORD dwFlags, LPPALETTEENTRY lpColorTable, LPDIRECTDRAWPALETTE * lplpDDPalette, IUnknown * pUnkOuter), \
    (dwFlags, lpColorTable, lplpDDPalette, pUnkOuter))                                                 \
  X(6, HRESULT, CreateSurface,                                                                         \
    (LPDDSURFACEDESC lpDDSurfaceDesc, LPDIRECTDRAWSURFACE * lplpDDSurface, IUnknown * pUnkOuter),      \
    (lpDDSurfaceDesc, lplpDDSurface, pUnkOuter))                                                       \
  X(7, HRESULT, DuplicateSurface, (LPDIRECTDRAWSURFACE lpDDSurface, LPDIRECTDRAWSURFACE * lplpDupDDSurface), \
    (lpDDSurface, lplpDupDDSurface))                                                                   \
  X(8, HRESULT, EnumDisplayModes,                                                                      \
    (DWORD dwFlags, LPDDSURFACEDESC lpDDSurfaceDesc, LPVOID lpContext, LPDDENUMMODESCALLBACK lpEnumModesCallback), \
    (dwFlags, lpDDSurfaceDesc, lpContext, lpEnumModesCallback))                                        \
  X(9, HRESULT, EnumSurfaces,                                                                          \
    (DWORD dwFlags, LPDDSURFACEDESC lpDDSD, LPVOID lpContext, LPDDENUMSURFACESCALLBACK lpEnumSurfacesCallback), \
    (dwFlags, lpDDSD, lpContext, lpEnumSurfacesCallback))                                              \
  X(10, HRESULT, FlipToGDISurface, (), ())                                                             \
  X(11, HRESULT, GetCaps, (LPDDCAPS lpDDDriverCaps, LPDDCAPS lpDDHELCaps), (lpDDDriverCaps, lpDDHELCaps)) \
  X(12, HRESULT, GetDisplayMode, (LPDDSURFACEDESC lpDDSurfaceDesc), (lpDDSurfaceDesc))                  \
  X(13, HRESULT, GetFourCCCodes, (LPDWORD lpNumCodes, LPDWORD lpCodes), (lpNumCodes, lpCodes))          \
  X(14, HRESULT, GetGDISurface, (LPDIRECTDRAWSURFACE * lplpGDIDDSSurface), (lplpGDIDDSSurface))         \
  X(15, HRESULT, GetMonitorFrequency, (LPDWORD lpdwFrequency), (lpdwFrequency))                         \
  X(16, HRESULT, GetScanLine, (LPDWORD lpdwScanLine), (lpdwScanLine))                                   \
  X(17, HRESULT, GetVerticalBlankStatus, (LPBOOL lpbIsInVB), (lpbIsInVB))                               \
  X(18, HRESULT, Initialize, (GUID * lpGUID), (lpGUID))                                                 \
  X(19, HRESULT, RestoreDisplayMode, (), ())                                                           \
  X(20, HRESULT, SetCooperativeLevel, (HWND hWnd, DWORD dwFlags), (hWnd, dwFlags))                      \
  X(21, HRESULT, SetDisplayMode, (DWORD dwWidth, DWORD dwHeight, DWORD dwBPP), (dwWidth, dwHeight, dwBPP)) \
  X(22, HRESULT, WaitForVerticalBlank, (DWORD dwFlags, HANDLE hEvent), (dwFlags, hEvent))

// A method's slot is the three inherited ones plus the entries before it: Blt has two before it,
// so 3 + 2 = 5. A caller uses that index for a wrapper and a real surface alike, so moving or
// inserting a row sends callers that were already built to a neighbouring method with other
// parameters. Blt, BltFast, Flip, UpdateOverlay and the attached-surface methods take a surface
// argument, and forwarding by argument names passes it on as it stands, so a wrapper's pointer has
// to be exchanged for the real one first. BltBatch holds its surfaces inside the DDBLTBATCH
// records, where the argument list does not show them.
#define DIRECTX_IDIRECTDRAWSURFACE_SLOTS(X)                                                            \
  X(3, HRESULT, AddAttachedSurface, (LPDIRECTDRAWSURFACE lpDDSAttachedSurface), (lpDDSAttachedSurface)) \
  X(4, HRESULT, AddOverlayDirtyRect, (LPRECT lpRect), (lpRect))                                        \
  X(5, HRESULT, Blt,                                                                                   \
    (LPRECT lpDestRect, LPDIRECTDRAWSURFACE lpDDSrcSurface, LPRECT lpSrcRect, DWORD dwFlags, LPDDBLTFX lpDDBltFx), \
    (lpDestRect, lpDDSrcSurface, lpSrcRect, dwFlags, lpDDBltFx))                                       \
  X(6, HRESULT, BltBatch, (LPDDBLTBATCH lpDDBltBatch, DWORD dwCount, DWORD dwFlags), (lpDDBltBatch, dwCount, dwFlags)) \
  X(7, HRESULT, BltFast,                                                                               \
    (DWORD dwX, DWORD dwY, LPDIRECTDRAWSURFACE lpDDSrcSurface, LPRECT lpSrcRect, DWORD dwTrans),        \
    (dwX, dwY, lpDDSrcSurface, lpSrcRect, dwTrans))                                                    \
  X(8, HRESULT, DeleteAttachedSurface, (DWORD dwFlags, LPDIRECTDRAWSURFACE lpDDSAttachedSurface),       \
    (dwFlags, lpDDSAttachedSurface))                                                                   \
  X(9, HRESULT, EnumAttachedSurfaces, (LPVOID lpContext, LPDDENUMSURFACESCALLBACK lpEnumSurfacesCallback), \
    (lpContext, lpEnumSurfacesCallback))                                                               \
  X(10, HRESULT, EnumOverlayZOrders, (DWORD dwFlags, LPVOID lpContext, LPDDENUMSURFACESCALLBACK lpfnCallback), \
    (dwFlags, lpContext, lpfnCallback))                                                                \
  X(11, HRESULT, Flip, (LPDIRECTDRAWSURFACE lpDDSurfaceTargetOverride, DWORD dwFlags),                  \
    (lpDDSurfaceTargetOverride, dwFlags))                                                              \
  X(12, HRESULT, GetAttachedSurface, (LPDDSCAPS lpDDSCaps, LPDIRECTDRAWSURFACE * lplpDDAttachedSurface), \
    (lpDDSCaps, lplpDDAttachedSurface))                                                                \
  X(13, HRESULT, GetBltStatus, (DWORD dwFlags), (dwFlags))                                              \
  X(14, HRESULT, GetCaps, (LPDDSCAPS lpDDSCaps), (lpDDSCaps))                                           \
  X(15, HRESULT, GetClipper, (LPDIRECTDRAWCLIPPER * lplpDDClipper), (lplpDDClipper))                    \
  X(16, HRESULT, GetColorKey, (DWORD dwFlags, LPDDCOLORKEY lpDDColorKey), (dwFlags, lpDDColorKey))      \
  X(17, HRESULT, GetDC, (HDC * lphDC), (lphDC))                                                         \
  X(18, HRESULT, GetFlipStatus, (DWORD dwFlags), (dwFlags))                                             \
  X(19, HRESULT, GetOverlayPosition, (LPLONG lplX, LPLONG lplY), (lplX, lplY))                          \
  X(20, HRESULT, GetPalette, (LPDIRECTDRAWPALETTE * lplpDDPalette), (lplpDDPalette))                    \
  X(21, HRESULT, GetPixelFormat, (LPDDPIXELFORMAT lpDDPixelFormat), (lpDDPixelFormat))                  \
  X(22, HRESULT, GetSurfaceDesc, (LPDDSURFACEDESC lpDDSurfaceDesc), (lpDDSurfaceDesc))                  \
  X(23, HRESULT, Initialize, (LPDIRECTDRAW lpDD, LPDDSURFACEDESC lpDDSurfaceDesc), (lpDD, lpDDSurfaceDesc)) \
  X(24, HRESULT, IsLost, (), ())                                                                       \
  X(25, HRESULT, Lock, (LPRECT lpDestRect, LPDDSURFACEDESC lpDDSurfaceDesc, DWORD dwFlags, HANDLE hEvent), \
    (lpDestRect, lpDDSurfaceDesc, dwFlags, hEvent))                                                    \
  X(26, HRESULT, ReleaseDC, (HDC hDC), (hDC))                                                           \
  X(27, HRESULT, Restore, (), ())                                                                      \
  X(28, HRESULT, SetClipper, (LPDIRECTDRAWCLIPPER lpDDClipper), (lpDDClipper))                          \
  X(29, HRESULT, SetColorKey, (DWORD dwFlags, LPDDCOLORKEY lpDDColorKey), (dwFlags, lpDDColorKey))      \
  X(30, HRESULT, SetOverlayPosition, (LONG lX, LONG lY), (lX, lY))                                      \
  X(31, HRESULT, SetPalette, (LPDIRECTDRAWPALETTE lpDDPalette), (lpDDPalette))                          \
  X(32, HRESULT, Unlock, (LPVOID lpSurfaceData), (lpSurfaceData))                                       \
  X(33, HRESULT, UpdateOverlay,                                                                        \
    (LPRECT lpSrcRect, LPDIRECTDRAWSURFACE lpDDDestSurface, LPRECT lpDestRect, DWORD dwFlags, LPDDOVERLAYFX lpDDOverlayFx), \
    (lpSrcRect, lpDDDestSurface, lpDestRect, dwFlags, lpDDOverlayFx))                                  \
  X(34, HRESULT, UpdateOverlayDisplay, (DWORD dwFlags), (dwFlags))                                      \
  X(35, HRESULT, UpdateOverlayZOrder, (DWORD dwFlags, LPDIRECTDRAWSURFACE lpDDSReference), (dwFlags, lpDDSReference))

// GetCaps and Initialize also occur in the surface list, there at slots 14 and 23 and here at 3
// and 5, with different parameters, so a method name tells the slot only together with its
// interface. GetEntries and SetEntries take a first index and a count, not a first and a last
// index: entries 10 to 19 are first 10, count 10. The caller's array starts at its own element 0,
// which stands for the first index, so ten elements are enough in that case.
#define DIRECTX_IDIRECTDRAWPALETTE_SLOTS(X)                                                            \
  X(3, HRESULT, GetCaps, (LPDWORD lpdwCaps), (lpdwCaps))                                                \
  X(4, HRESULT, GetEntries, (DWORD dwFlags, DWORD dwBase, DWORD dwNumEntries, LPPALETTEENTRY lpEntries), \
    (dwFlags, dwBase, dwNumEntries, lpEntries))                                                        \
  X(5, HRESULT, Initialize, (LPDIRECTDRAW lpDD, DWORD dwFlags, LPPALETTEENTRY lpDDColorTable),          \
    (lpDD, dwFlags, lpDDColorTable))                                                                   \
  X(6, HRESULT, SetEntries, (DWORD dwFlags, DWORD dwStartingEntry, DWORD dwCount, LPPALETTEENTRY lpEntries), \
    (dwFlags, dwStartingEntry, dwCount, lpEntries))

// Const is part of the signature: CreateSoundBuffer and Initialize take pointers to const data,
// while IDirectDraw's Initialize takes a plain GUID pointer. A handwritten override must repeat
// these types exactly, since one without the const does not match the pure method and is rejected
// by the override keyword. DuplicateSoundBuffer both receives a buffer and returns a new one, so a
// wrapper of sound buffers has two pointers to consider there, one on the way in and one on the
// way out.
#define DIRECTX_IDIRECTSOUND_SLOTS(X)                                                                  \
  X(3, HRESULT, CreateSoundBuffer,                                                                     \
    (LPCDSBUFFERDESC lpcDSBufferDesc, LPDIRECTSOUNDBUFFER * lplpDirectSoundBuffer, IUnknown * pUnkOuter), \
    (lpcDSBufferDesc, lplpDirectSoundBuffer, pUnkOuter))                                               \
  X(4, HRESULT, GetCaps, (LPDSCAPS lpDSCaps), (lpDSCaps))                                               \
  X(5, HRESULT, DuplicateSoundBuffer,                                                                  \
    (LPDIRECTSOUNDBUFFER lpDsbOriginal, LPDIRECTSOUNDBUFFER * lplpDsbDuplicate), (lpDsbOriginal, lplpDsbDuplicate)) \
  X(6, HRESULT, SetCooperativeLevel, (HWND hwnd, DWORD dwLevel), (hwnd, dwLevel))                       \
  X(7, HRESULT, Compact, (), ())                                                                       \
  X(8, HRESULT, GetSpeakerConfig, (LPDWORD lpdwSpeakerConfig), (lpdwSpeakerConfig))                     \
  X(9, HRESULT, SetSpeakerConfig, (DWORD dwSpeakerConfig), (dwSpeakerConfig))                           \
  X(10, HRESULT, Initialize, (LPCGUID lpcGuid), (lpcGuid))

// Lock returns two pointer and size pairs because the buffer is circular and a range may run past
// its end. In a buffer of 1000 bytes, locking 300 bytes at offset 900 gives a first part of 100
// bytes at offset 900 and a second part of 200 bytes at the start; a range that does not wrap
// leaves the second part empty. Unlock takes both pairs back by value, so the caller has to keep
// them from the Lock. Lock and Unlock here share only their names with the surface methods, whose
// slots and parameters differ.
#define DIRECTX_IDIRECTSOUNDBUFFER_SLOTS(X)                                                            \
  X(3, HRESULT, GetCaps, (LPDSBCAPS lpDSBufferCaps), (lpDSBufferCaps))                                  \
  X(4, HRESULT, GetCurrentPosition, (LPDWORD lpdwCurrentPlayCursor, LPDWORD lpdwCurrentWriteCursor),    \
    (lpdwCurrentPlayCursor, lpdwCurrentWriteCursor))                                                   \
  X(5, HRESULT, GetFormat, (LPWAVEFORMATEX lpwfxFormat, DWORD dwSizeAllocated, LPDWORD lpdwSizeWritten), \
    (lpwfxFormat, dwSizeAllocated, lpdwSizeWritten))                                                   \
  X(6, HRESULT, GetVolume, (LPLONG lplVolume), (lplVolume))                                             \
  X(7, HRESULT, GetPan, (LPLONG lplPan), (lplPan))                                                      \
  X(8, HRESULT, GetFrequency, (LPDWORD lpdwFrequency), (lpdwFrequency))                                 \
  X(9, HRESULT, GetStatus, (LPDWORD lpdwStatus), (lpdwStatus))                                          \
  X(10, HRESULT, Initialize, (LPDIRECTSOUND lpDirectSound, LPCDSBUFFERDESC lpcDSBufferDesc),            \
    (lpDirectSound, lpcDSBufferDesc))                                                                  \
  X(11, HRESULT, Lock,                                                                                 \
    (DWORD dwOffset, DWORD dwBytes, LPVOID * ppvAudioPtr1, LPDWORD pdwAudioBytes1, LPVOID * ppvAudioPtr2, \
     LPDWORD pdwAudioBytes2, DWORD dwFlags),                                                           \
    (dwOffset, dwBytes, ppvAudioPtr1, pdwAudioBytes1, ppvAudioPtr2, pdwAudioBytes2, dwFlags))          \
  X(12, HRESULT, Play, (DWORD dwReserved1, DWORD dwPriority, DWORD dwFlags), (dwReserved1, dwPriority, dwFlags)) \
  X(13, HRESULT, SetCurrentPosition, (DWORD dwNewPosition), (dwNewPosition))                            \
  X(14, HRESULT, SetFormat, (LPCWAVEFORMATEX lpcfxFormat), (lpcfxFormat))                               \
  X(15, HRESULT, SetVolume, (LONG lVolume), (lVolume))                                                  \
  X(16, HRESULT, SetPan, (LONG lPan), (lPan))                                                           \
  X(17, HRESULT, SetFrequency, (DWORD dwFrequency), (dwFrequency))                                      \
  X(18, HRESULT, Stop, (), ())                                                                         \
  X(19, HRESULT, Unlock, (LPVOID pvAudioPtr1, DWORD dwAudioBytes1, LPVOID pvAudioPtr2, DWORD dwAudioBytes2), \
    (pvAudioPtr1, dwAudioBytes1, pvAudioPtr2, dwAudioBytes2))                                          \
  X(20, HRESULT, Restore, (), ())

// Helpers for using the lists: a pure virtual declaration, and a slot count.
#define DIRECTX_DECLARE_PURE_SLOT(slot, ret, name, params, args) virtual ret name params = 0;
// Each entry turns into +1 and everything else in it is dropped, so counting works even where the
// parameter types are not declared. The result starts with an operator and has no semicolon,
// because it is meant to continue an expression: a 0 or an earlier count must stand before the
// list.
#define DIRECTX_COUNT_SLOT(slot, ret, name, params, args) +1
// Declares the slot as an override in a class that implements the interface.
#define DIRECTX_DECLARE_OVERRIDE_SLOT(slot, ret, name, params, args) ret name params override;

// Slot counts, derived from the lists.
constexpr int kIUnknownSlots = 0 DIRECTX_IUNKNOWN_SLOTS(DIRECTX_COUNT_SLOT);
// Starting from kIUnknownSlots supplies both the left operand for the first +1 and the three
// inherited slots: 3 + 20 entries = 23.
constexpr int kIDirectDrawSlots = kIUnknownSlots DIRECTX_IDIRECTDRAW_SLOTS(DIRECTX_COUNT_SLOT);
// With 33 entries numbered 3 to 35 this gives 36, one more than the last slot number because slots
// count from 0.
constexpr int kIDirectDrawSurfaceSlots = kIUnknownSlots DIRECTX_IDIRECTDRAWSURFACE_SLOTS(DIRECTX_COUNT_SLOT);
// Four entries on top of the inherited three give 7.
constexpr int kIDirectDrawPaletteSlots = kIUnknownSlots DIRECTX_IDIRECTDRAWPALETTE_SLOTS(DIRECTX_COUNT_SLOT);
// Eight entries, 3 to 10, give 11.
constexpr int kIDirectSoundSlots = kIUnknownSlots DIRECTX_IDIRECTSOUND_SLOTS(DIRECTX_COUNT_SLOT);
// Eighteen entries, 3 to 20, give 21.
constexpr int kIDirectSoundBufferSlots = kIUnknownSlots DIRECTX_IDIRECTSOUNDBUFFER_SLOTS(DIRECTX_COUNT_SLOT);
// The asserts stop the build when a row is lost or added. They see only totals: two rows
// exchanged, or a changed parameter type, still give 23, so order and signatures need checking
// against the interface itself.
static_assert(kIDirectDrawSlots == 23);
// A wrapper's vtable has to cover all 36 slots, including those it merely forwards.
static_assert(kIDirectDrawSurfaceSlots == 36);
static_assert(kIDirectDrawPaletteSlots == 7);
static_assert(kIDirectSoundSlots == 11);
// The total includes QueryInterface, AddRef and Release, so it is compared with the whole vtable
// and not with the 18 rows of the list.
static_assert(kIDirectSoundBufferSlots == 21);
