// The real DirectSound objects of libdirectx.
#pragma once

#include <mutex>
#include <vector>

#include "directx.h"

namespace directx {

class TRealSoundBuffer final : public IDirectSoundBuffer {
 public:
  // Takes the description as checked by the creating DirectSound object.
  TRealSoundBuffer(DWORD flags, DWORD bytes, const WAVEFORMATEX& format, bool primary);
  static TRealSoundBuffer* from(IDirectSoundBuffer* b);

  DIRECTX_IUNKNOWN_SLOTS(DIRECTX_DECLARE_OVERRIDE_SLOT)
  DIRECTX_IDIRECTSOUNDBUFFER_SLOTS(DIRECTX_DECLARE_OVERRIDE_SLOT)

 private:
  ~TRealSoundBuffer();
  void advance();  // moves the play cursor to the clock's present
  void feed_device();  // hands the device what lies between the play and write cursors
  DWORD lead() const;
  DWORD write_cursor() const;
  bool inside(const void* p, DWORD n) const;

  std::mutex mutex_;
  ULONG references_ = 1;
  DWORD flags_;
  WAVEFORMATEX format_;
  bool primary_;
  std::vector<std::uint8_t> memory_;
  bool playing_ = false;
  bool looping_ = false;
  DWORD play_ = 0;                 // play cursor, bytes from the start
  std::uint64_t last_us_ = 0;      // clock time the cursor was last moved
  std::uint64_t pending_ = 0;      // played time not yet a whole block, in bytes * 1e6
  std::uint64_t played_total_ = 0;  // bytes the play cursor has moved since the buffer was made
  std::uint64_t queued_total_ = 0;  // the same count for what went to the audio device
  LONG volume_ = 0;
  LONG pan_ = 0;
  DWORD frequency_ = 0;
  std::uint32_t device_ = 0;       // audio device, 0 when none
};

class TRealDirectSound final : public IDirectSound {
 public:
  TRealDirectSound();
  DIRECTX_IUNKNOWN_SLOTS(DIRECTX_DECLARE_OVERRIDE_SLOT)
  DIRECTX_IDIRECTSOUND_SLOTS(DIRECTX_DECLARE_OVERRIDE_SLOT)

 private:
  ~TRealDirectSound() = default;
  ULONG references_ = 1;
  DWORD level_ = 0;
  DWORD speakers_ = DSSPEAKER_STEREO;
};

// A PCM format this library plays: 1 or 2 channels of 8 or 16 bits, with
// consistent block alignment.
bool valid_pcm(const WAVEFORMATEX& f);

}  // namespace directx
