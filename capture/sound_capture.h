// Modules MyDSound and MyDSBuff: the DirectSound object and sound buffer
// wrappers. Every region the host unlocks goes to the capture file while the
// host's sound gate is open.
#pragma once

#include <string>

#include "capture_library.h"
#include "pass_through.h"

namespace morvix {

class MyIDirectSound final : public TPassDirectSound {
 public:
  MyIDirectSound(TCaptureLibrary& library, IDirectSound* real);
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE CreateSoundBuffer(LPCDSBUFFERDESC lpcDSBufferDesc, LPDIRECTSOUNDBUFFER* lplpDirectSoundBuffer,
                            IUnknown* pUnkOuter) override;


 private:
  ~MyIDirectSound() = default;
  TCaptureLibrary& library_;
};

class MyIDirectSoundBuffer final : public TPassDirectSoundBuffer {
 public:
  MyIDirectSoundBuffer(TCaptureLibrary& library, IDirectSoundBuffer* real, DWORD flags);
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE GetCaps(LPDSBCAPS lpDSBufferCaps) override;
  HRESULT STDMETHODCALLTYPE Unlock(LPVOID pvAudioPtr1, DWORD dwAudioBytes1, LPVOID pvAudioPtr2, DWORD dwAudioBytes2) override;

  std::uint32_t buffer_flags;

 private:
  ~MyIDirectSoundBuffer() = default;
  TCaptureLibrary& library_;
};

}  // namespace morvix
