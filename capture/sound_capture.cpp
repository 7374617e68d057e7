/*
 * Captures the sound a host plays by standing between it and DirectSound. CreateSoundBuffer notes
 * the wave format in the shared `avi` output and gives the host a wrapper in place of the real
 * buffer. When the host unlocks a region through that wrapper, its bytes go to the same output
 * before the real Unlock runs. Format and samples thus meet in one TAviOutput, reached through the
 * library reference both wrappers hold.
 */
#include "sound_capture.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "draw_wrappers.h"

namespace morvix {

MyIDirectSound::MyIDirectSound(TCaptureLibrary& library, IDirectSound* real)
    : TPassDirectSound(real, next_wrapper_name(library, "MyIDirectSound")), library_(library) {
  library_.log.line(name + ": Stub object created");
}

// One Release ends the wrapper whatever count the real object returns, so the host must not use
// this pointer again. The log line comes before the delete because it reads `name`.
ULONG STDMETHODCALLTYPE MyIDirectSound::Release() {
  const ULONG count = inner->Release();
  library_.log.line(name + ": Stub destroyed");
  delete this;
  return count;
}

HRESULT STDMETHODCALLTYPE MyIDirectSound::CreateSoundBuffer(LPCDSBUFFERDESC lpcDSBufferDesc,
                                          LPDIRECTSOUNDBUFFER* lplpDirectSoundBuffer, IUnknown* pUnkOuter) {
  const DWORD requested = lpcDSBufferDesc ? lpcDSBufferDesc->dwBufferBytes : 0;
  library_.log.line(name + ".CreateSoundBuffer called. " + std::to_string(requested) + " bytes requested");
  if (lpcDSBufferDesc != nullptr && lpcDSBufferDesc->lpwfxFormat != nullptr) {
    // Saved before the call and whatever its result: the recording takes the
    // format of the last buffer made with one.
    const WAVEFORMATEX& format = *lpcDSBufferDesc->lpwfxFormat;
    TAviOutput& avi = library_.avi;
    // Clamped because the field is signed: a rate of 0xFFFFFFFF becomes 2147483647 instead of -1.
    avi.sample_rate = static_cast<std::int32_t>(std::min<DWORD>(format.nSamplesPerSec, INT32_MAX));
    avi.block_align = format.nBlockAlign;
    std::memcpy(avi.saved_wave_format.data(), &format, avi.saved_wave_format.size());
  }
  const HRESULT result = inner->CreateSoundBuffer(lpcDSBufferDesc, lplpDirectSoundBuffer, pUnkOuter);
  if (lplpDirectSoundBuffer == nullptr) return result;
  // A success code without a buffer also ends here: the host gets the null pointer together with
  // the real result.
  if (result != DS_OK || *lplpDirectSoundBuffer == nullptr) {
    *lplpDirectSoundBuffer = nullptr;
    return result;
  }
  const DWORD flags = lpcDSBufferDesc ? lpcDSBufferDesc->dwFlags : 0;
  // The nothrow form turns a failed allocation of the wrapper into null. The real buffer is then
  // released, since the host would have no pointer left to release it with.
  MyIDirectSoundBuffer* wrapper = new (std::nothrow) MyIDirectSoundBuffer(library_, *lplpDirectSoundBuffer, flags);
  if (wrapper == nullptr) {
    (*lplpDirectSoundBuffer)->Release();
    *lplpDirectSoundBuffer = nullptr;
    return DSERR_OUTOFMEMORY;
  }
  *lplpDirectSoundBuffer = wrapper;
  return result;
}

MyIDirectSoundBuffer::MyIDirectSoundBuffer(TCaptureLibrary& library, IDirectSoundBuffer* real, DWORD flags)
    : TPassDirectSoundBuffer(real, next_wrapper_name(library, "MyIDirectSoundBuffer")), buffer_flags(flags), library_(library) {
  library_.log.piece(name + ": Stub object created");
  library_.log.line(buffer_flags == DSBCAPS_PRIMARYBUFFER ? " (primary buffer)" : " (secondary buffer)");
}

ULONG STDMETHODCALLTYPE MyIDirectSoundBuffer::Release() {
  const ULONG count = inner->Release();
  library_.log.line(name + ": Stub destroyed");
  delete this;
  return count;
}

HRESULT STDMETHODCALLTYPE MyIDirectSoundBuffer::GetCaps(LPDSBCAPS lpDSBufferCaps) {
  const HRESULT result = inner->GetCaps(lpDSBufferCaps);
  const DWORD size = lpDSBufferCaps ? lpDSBufferCaps->dwBufferBytes : 0;
  library_.log.line(name + ".GetCaps: Buff Size=" + std::to_string(size) + " bytes");
  return result;
}

// The bytes are read before the real Unlock, after which the pointers are no longer valid.
// Example: 1000 bytes written at offset 3600 of a 4000-byte buffer arrive as 400 bytes in the
// first region and 600 in the second.
HRESULT STDMETHODCALLTYPE MyIDirectSoundBuffer::Unlock(LPVOID pvAudioPtr1, DWORD dwAudioBytes1, LPVOID pvAudioPtr2,
                                     DWORD dwAudioBytes2) {
  if (library_.settings.save_enabled && library_.cells.sound_gate_open()) {
    // The regions are recorded in the order the host wrote them: the first,
    // then the part that wrapped around the end of the buffer.
    auto length = [](DWORD bytes) { return static_cast<std::int32_t>(std::min<DWORD>(bytes, INT32_MAX)); };
    library_.avi.write_sound_block(static_cast<const std::uint8_t*>(pvAudioPtr1), length(dwAudioBytes1));
    library_.avi.write_sound_block(static_cast<const std::uint8_t*>(pvAudioPtr2), length(dwAudioBytes2));
  }
  return inner->Unlock(pvAudioPtr1, dwAudioBytes1, pvAudioPtr2, dwAudioBytes2);
}

}  // namespace morvix
