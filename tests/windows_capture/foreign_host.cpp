// A host of the platform's own making: it imports DirectDrawCreate and
// DirectSoundCreate from DDRAW.dll and DSOUND.DLL, has no cells at the
// reference addresses, and shows three frames of a fixed pattern and one
// block of sound. The test puts morvix.dll beside it as ddraw.dll and as
// dsound.dll: the two copies must make one recording, skip the cells they do
// not find, and never fault the host.
#include <windows.h>
#include <ddraw.h>
#include <dsound.h>

#include <cstdio>
#include <cstring>

namespace {

int failed(const char* call, HRESULT result) {
  std::printf("foreign_host: %s failed with 0x%08lX\n", call, static_cast<unsigned long>(result));
  return 1;
}

}  // namespace

int main() {
  IDirectDraw* draw = nullptr;
  HRESULT r = DirectDrawCreate(nullptr, &draw, nullptr);
  if (FAILED(r)) return failed("DirectDrawCreate", r);
  if (FAILED(r = draw->SetCooperativeLevel(nullptr, DDSCL_NORMAL))) return failed("SetCooperativeLevel", r);
  DDSURFACEDESC d{};
  d.dwSize = sizeof d;
  d.dwFlags = DDSD_CAPS;
  d.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
  IDirectDrawSurface* primary = nullptr;
  if (FAILED(r = draw->CreateSurface(&d, &primary, nullptr))) return failed("CreateSurface (primary)", r);
  d = DDSURFACEDESC{};
  d.dwSize = sizeof d;
  d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
  d.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN;
  d.dwWidth = 64;
  d.dwHeight = 48;
  IDirectDrawSurface* picture = nullptr;
  if (FAILED(r = draw->CreateSurface(&d, &picture, nullptr))) return failed("CreateSurface (picture)", r);
  for (int frame = 0; frame < 3; ++frame) {
    d = DDSURFACEDESC{};
    d.dwSize = sizeof d;
    if (FAILED(r = picture->Lock(nullptr, &d, DDLOCK_WAIT, nullptr))) return failed("Lock", r);
    // Pixel (x, y) of frame f holds x + 64 * y + 1000 * f.
    for (DWORD y = 0; y < d.dwHeight; ++y) {
      auto* row = reinterpret_cast<WORD*>(static_cast<BYTE*>(d.lpSurface) + y * d.lPitch);
      for (DWORD x = 0; x < d.dwWidth; ++x) row[x] = static_cast<WORD>((x + 64 * y + 1000 * frame) & 0x7FFF);
    }
    picture->Unlock(d.lpSurface);
    RECT target{0, 0, 64, 48};
    if (FAILED(r = primary->Blt(&target, picture, nullptr, DDBLT_WAIT, nullptr))) return failed("Blt", r);
  }

  IDirectSound* sound = nullptr;
  if (FAILED(r = DirectSoundCreate(nullptr, &sound, nullptr))) return failed("DirectSoundCreate", r);
  if (FAILED(r = sound->SetCooperativeLevel(GetDesktopWindow(), DSSCL_PRIORITY)))
    return failed("SetCooperativeLevel (sound)", r);
  WAVEFORMATEX wave{};
  wave.wFormatTag = WAVE_FORMAT_PCM;
  wave.nChannels = 1;
  wave.nSamplesPerSec = 22050;
  wave.wBitsPerSample = 16;
  wave.nBlockAlign = 2;
  wave.nAvgBytesPerSec = 44100;
  DSBUFFERDESC b{};
  b.dwSize = sizeof b;
  b.dwBufferBytes = 8820;
  b.lpwfxFormat = &wave;
  IDirectSoundBuffer* buffer = nullptr;
  if (FAILED(r = sound->CreateSoundBuffer(&b, &buffer, nullptr))) return failed("CreateSoundBuffer", r);
  void* p1 = nullptr;
  void* p2 = nullptr;
  DWORD n1 = 0, n2 = 0;
  if (FAILED(r = buffer->Lock(0, 2000, &p1, &n1, &p2, &n2, 0))) return failed("Lock (sound)", r);
  std::memset(p1, 0x11, n1);
  buffer->Unlock(p1, n1, p2, n2);

  buffer->Release();
  sound->Release();
  picture->Release();
  primary->Release();
  draw->Release();
  std::printf("foreign_host: done\n");
  return 0;
}
