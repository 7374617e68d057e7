// The real DirectSound objects: sound buffers are memory with a play cursor
// that moves with the library's clock (so on the fast clock the cursor runs as
// fast as the player sleeps), and a write cursor a little ahead of it.  What
// the play cursor passes goes to the audio device when there is one.
#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_set>

#include "directx_internal.h"
#include "directx_sound.h"

namespace directx {
namespace {

constexpr HRESULT DSERR_ALREADYINITIALIZED = directx_result(0x88780082u);
// Volume runs in hundredths of a decibel from -10000 up to 0, which is full volume; pan runs from
// -10000 to 10000 with 0 in the middle.
constexpr LONG kVolumeMin = -10000;
constexpr LONG kPanRight = 10000;

// Guards only the set of live buffers. Each buffer's cursors and counters are under its own
// mutex_.
std::mutex registry_mutex;
std::unordered_set<const void*>& live_buffers() {
  static std::unordered_set<const void*> set;
  return set;
}

// 22050 frames of 2 bytes make 44100 bytes a second. CreateSoundBuffer also uses that figure as
// the primary buffer's size, so it holds one second of sound.
WAVEFORMATEX default_primary_format() {
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = 2;
  f.nSamplesPerSec = 22050;
  f.wBitsPerSample = 8;
  f.nBlockAlign = 2;
  f.nAvgBytesPerSec = 44100;
  return f;
}

}  // namespace

// Everything that divides by nBlockAlign relies on this check, which leaves only 1, 2 or 4 (16-bit
// stereo: 2 * 16 / 8 = 4). nAvgBytesPerSec is not looked at, because the constructor and SetFormat
// compute it themselves.
bool valid_pcm(const WAVEFORMATEX& f) {
  return f.wFormatTag == WAVE_FORMAT_PCM && (f.nChannels == 1 || f.nChannels == 2) &&
         (f.wBitsPerSample == 8 || f.wBitsPerSample == 16) && f.nSamplesPerSec >= 100 &&
         f.nSamplesPerSec <= 200000 && f.nBlockAlign == f.nChannels * f.wBitsPerSample / 8;
}

// ---------------------------------------------------------------------------
// Sound buffer
// ---------------------------------------------------------------------------
TRealSoundBuffer::TRealSoundBuffer(DWORD flags, DWORD bytes, const WAVEFORMATEX& format, bool primary)
    : flags_(flags), format_(format), primary_(primary) {
  // Recomputed rather than taken from the caller: advance() turns time into bytes with it, so a
  // wrong figure would move the cursor at the wrong speed.
  format_.nAvgBytesPerSec = format_.nSamplesPerSec * format_.nBlockAlign;
  format_.cbSize = 0;
  // 8-bit samples are unsigned with their middle at 0x80, while 16-bit samples are signed around
  // zero.
  memory_.assign(bytes, format.wBitsPerSample == 8 ? 0x80 : 0x00);  // silence
  frequency_ = format_.nSamplesPerSec;
  std::lock_guard<std::mutex> lock(registry_mutex);
  live_buffers().insert(this);
}
TRealSoundBuffer::~TRealSoundBuffer() {
  // Closing may wait about a second for queued sound, so it comes before the registry lock is
  // taken; otherwise from() would stall for other buffers meanwhile.
  TPresenter::instance().close_audio(device_);
  std::lock_guard<std::mutex> lock(registry_mutex);
  live_buffers().erase(this);
}
// The pointer is looked up by its address and not followed, so one that is not a live buffer of
// this library gives null.
TRealSoundBuffer* TRealSoundBuffer::from(IDirectSoundBuffer* b) {
  std::lock_guard<std::mutex> lock(registry_mutex);
  return b && live_buffers().count(b) ? static_cast<TRealSoundBuffer*>(b) : nullptr;
}

// Brings the play cursor up to the present. No timer moves it: the methods that read or change
// playback call this first, with mutex_ already held.
void TRealSoundBuffer::advance() {
  const std::uint64_t now = now_us();
  if (!playing_) {
    // Time spent stopped is passed over, so it is not counted as played later.
    last_us_ = now;
    return;
  }
  // A clock reading that is not later than the last one counts as no time; the unsigned difference
  // would otherwise be enormous.
  const std::uint64_t elapsed = now > last_us_ ? now - last_us_ : 0;
  last_us_ = now;
  // pending_ holds bytes times a million, so that fractions survive between calls. At 88200 bytes
  // a second with 4-byte frames, 10000 us add 882000000, or 882 bytes: 880 are played and 2000000
  // stays for the next call. Dropping the rest each time would make frequent callers slow the
  // sound down.
  pending_ += elapsed * format_.nAvgBytesPerSec;
  const std::uint64_t block = format_.nBlockAlign;
  std::uint64_t bytes = pending_ / 1000000 / block * block;
  pending_ -= bytes * 1000000;
  const DWORD size = static_cast<DWORD>(memory_.size());
  if (looping_) {
    // The remainder also covers several laps in one step: with 1000 bytes, a cursor at 900 and
    // 2300 bytes to go, it lands on 200. played_total_ does not wrap.
    play_ = static_cast<DWORD>((play_ + bytes) % size);
    played_total_ += bytes;
  } else if (play_ + bytes >= size) {  // a buffer played once stops at its end
    // Only the bytes up to the end count as played, however late the call comes. The cursor goes
    // back to 0, so the next Play starts from the beginning.
    played_total_ += size - play_;
    play_ = 0;
    playing_ = false;
    pending_ = 0;
  } else {
    play_ += static_cast<DWORD>(bytes);
    played_total_ += bytes;
  }
  feed_device();
}

// The device gets the sound up to the write cursor, ahead of the play cursor,
// so that it never runs dry between two calls of the player; what lies there
// is committed, as the host writes only at or after the write cursor.
void TRealSoundBuffer::feed_device() {
  // Called with mutex_ held and the cursor up to date.
  if (device_ == 0 || !playing_) return;
  const DWORD size = static_cast<DWORD>(memory_.size());
  if (queued_total_ < played_total_) queued_total_ = played_total_;  // the device missed some: go on from here
  // Both totals count along one unwrapped line, so their difference is how far the device is ahead
  // of the play cursor, whatever the position in memory.
  const std::uint64_t target = played_total_ + lead();
  while (queued_total_ < target) {
    const std::uint64_t ahead = queued_total_ - played_total_;
    // A buffer played once has nothing after its end; wrapping here would queue its beginning
    // again.
    if (!looping_ && play_ + ahead >= size) break;
    const DWORD position = static_cast<DWORD>((play_ + ahead) % size);
    // A piece stops at the end of memory and the next pass goes on from its start. With 44100
    // bytes, the cursor at 42000, a lead of 4410 and nothing queued, the passes give 2100 bytes
    // from 42000 and 2310 from 0.
    const DWORD count = static_cast<DWORD>(std::min<std::uint64_t>(target - queued_total_, size - position));
    TPresenter::instance().queue_audio(device_, memory_.data() + position, count);
    queued_total_ += count;
  }
}

// About 40 ms of sound, 100 ms with an audio device (which takes its sound in
// pieces of up to 512 sample frames, and must not run dry while the player is
// held up), in whole
// sample frames and less than the buffer.
DWORD TRealSoundBuffer::lead() const {
  const DWORD size = static_cast<DWORD>(memory_.size());
  const DWORD ms = device_ != 0 ? 100 : 40;
  // At 44100 bytes a second with 4-byte frames, 100 ms are 4410 bytes, rounded down to 4408; 40 ms
  // are 1764. The largest accepted rate, 800000 bytes a second times 100, still fits in 32 bits.
  const DWORD lead = format_.nAvgBytesPerSec * ms / 1000 / format_.nBlockAlign * format_.nBlockAlign;
  // At least one frame short of the buffer: a lead of the full size would wrap the write cursor
  // onto the play cursor.
  return std::min(lead, size - format_.nBlockAlign);
}

// The write cursor leads the play cursor while playing; sound in between is
// already on its way to the device.
DWORD TRealSoundBuffer::write_cursor() const {
  // While stopped, nothing ahead of the play cursor is reserved, so the two cursors coincide.
  if (!playing_) return play_;
  return (play_ + lead()) % static_cast<DWORD>(memory_.size());
}

// Compares the length with the room left after p instead of forming p + n, which could run past
// the address range. Ten bytes before the end, n may be 10 but not 11.
bool TRealSoundBuffer::inside(const void* p, DWORD n) const {
  const auto* b = static_cast<const std::uint8_t*>(p);
  const std::uint8_t* start = memory_.data();
  return b >= start && b <= start + memory_.size() && n <= static_cast<std::size_t>(start + memory_.size() - b);
}

HRESULT TRealSoundBuffer::QueryInterface(REFIID riid, LPVOID* ppvObj) {
  if (!ppvObj) return DSERR_INVALIDPARAM;
  if (riid == IID_IUnknown || riid == IID_IDirectSoundBuffer) {
    // The pointer handed out carries its own reference, which the caller must release.
    AddRef();
    *ppvObj = static_cast<IDirectSoundBuffer*>(this);
    return DS_OK;
  }
  *ppvObj = nullptr;
  return E_NOINTERFACE;
}
ULONG TRealSoundBuffer::AddRef() {
  std::lock_guard<std::mutex> lock(mutex_);
  return ++references_;
}
ULONG TRealSoundBuffer::Release() {
  ULONG left;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    left = --references_;
  }
  // The deletion waits until the lock's scope has ended, because the mutex is a member and must
  // not be destroyed while held.
  if (left == 0) delete this;
  return left;
}
HRESULT TRealSoundBuffer::GetCaps(LPDSBCAPS caps) {
  if (!caps || caps->dwSize != sizeof(DSBCAPS)) return DSERR_INVALIDPARAM;
  caps->dwFlags = flags_ | DSBCAPS_LOCSOFTWARE;
  caps->dwBufferBytes = static_cast<DWORD>(memory_.size());
  caps->dwUnlockTransferRate = 0;
  caps->dwPlayCpuOverhead = 0;
  return DS_OK;
}
// Both cursors are byte offsets taken under one lock after one advance(), so they belong to the
// same moment. Either pointer may be null.
HRESULT TRealSoundBuffer::GetCurrentPosition(LPDWORD play, LPDWORD write) {
  std::lock_guard<std::mutex> lock(mutex_);
  advance();
  if (play) *play = play_;
  if (write) *write = write_cursor();
  return DS_OK;
}
HRESULT TRealSoundBuffer::GetFormat(LPWAVEFORMATEX wfx, DWORD allocated, LPDWORD written) {
  // A null structure asks for the size needed; the caller then allocates and calls again.
  if (!wfx) {
    if (!written) return DSERR_INVALIDPARAM;
    *written = sizeof(WAVEFORMATEX);
    return DS_OK;
  }
  // A smaller space gets only the leading bytes of the format, and written tells how many.
  const DWORD n = std::min<DWORD>(allocated, sizeof(WAVEFORMATEX));
  std::memcpy(wfx, &format_, n);
  if (written) *written = n;
  return DS_OK;
}
HRESULT TRealSoundBuffer::GetVolume(LPLONG v) {
  if (!v) return DSERR_INVALIDPARAM;
  // A control can be read or set only if the buffer was created with its flag; pan and frequency
  // follow the same rule.
  if (!(flags_ & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
  *v = volume_;
  return DS_OK;
}
HRESULT TRealSoundBuffer::GetPan(LPLONG p) {
  if (!p) return DSERR_INVALIDPARAM;
  if (!(flags_ & DSBCAPS_CTRLPAN)) return DSERR_CONTROLUNAVAIL;
  *p = pan_;
  return DS_OK;
}
HRESULT TRealSoundBuffer::GetFrequency(LPDWORD f) {
  if (!f) return DSERR_INVALIDPARAM;
  if (!(flags_ & DSBCAPS_CTRLFREQUENCY)) return DSERR_CONTROLUNAVAIL;
  *f = frequency_;
  return DS_OK;
}
HRESULT TRealSoundBuffer::GetStatus(LPDWORD status) {
  if (!status) return DSERR_INVALIDPARAM;
  std::lock_guard<std::mutex> lock(mutex_);
  // A buffer played once may have reached its end since the last call; advancing first makes it
  // report as stopped.
  advance();
  *status = (playing_ ? DSBSTATUS_PLAYING : 0) | (playing_ && looping_ ? DSBSTATUS_LOOPING : 0);
  return DS_OK;
}
HRESULT TRealSoundBuffer::Initialize(LPDIRECTSOUND, LPCDSBUFFERDESC) { return DSERR_ALREADYINITIALIZED; }
// Hands out pointers straight into memory_, without a copy. mutex_ is held only during the call,
// not until Unlock, so the cursor keeps moving while the host writes.
HRESULT TRealSoundBuffer::Lock(DWORD offset, DWORD bytes, LPVOID* p1, LPDWORD n1, LPVOID* p2, LPDWORD n2,
                               DWORD flags) {
  if (!p1 || !n1) return DSERR_INVALIDPARAM;
  std::lock_guard<std::mutex> lock(mutex_);
  advance();
  const DWORD size = static_cast<DWORD>(memory_.size());
  // The write cursor replaces the caller's offset, and is read after advance() so that it is
  // current.
  if (flags & DSBLOCK_FROMWRITECURSOR) offset = write_cursor();
  if (flags & DSBLOCK_ENTIREBUFFER) bytes = size;
  if (offset >= size || bytes == 0 || bytes > size) return DSERR_INVALIDPARAM;
  // A region that passes the end is split: with 1000 bytes, offset 900 and 300 bytes asked, the
  // first part is 100 bytes at 900 and the second 200 at the start.
  const DWORD first = std::min(bytes, size - offset);
  const DWORD second = bytes - first;
  if (second > 0 && (!p2 || !n2)) return DSERR_INVALIDPARAM;  // the region wraps and there is no place for it
  *p1 = memory_.data() + offset;
  *n1 = first;
  if (p2) *p2 = second > 0 ? memory_.data() : nullptr;
  if (n2) *n2 = second;
  return DS_OK;
}
HRESULT TRealSoundBuffer::Play(DWORD, DWORD, DWORD flags) {
  std::lock_guard<std::mutex> lock(mutex_);
  advance();
  // On a buffer already playing, this flag is the only thing Play changes; the sound goes on
  // without restarting. A stopped buffer resumes from its play cursor.
  looping_ = (flags & DSBPLAY_LOOPING) != 0;
  if (!playing_) {
    playing_ = true;
    last_us_ = now_us();
    pending_ = 0;
    // The device is opened at the first start and kept until the buffer is destroyed. An answer of
    // 0 means no device: the cursor still runs, and a later start tries again. The primary buffer
    // does not ask for one.
    if (!primary_ && device_ == 0) device_ = TPresenter::instance().open_audio(format_);
    // Queueing starts from the play cursor, and the device is filled now rather than at the host's
    // next call.
    queued_total_ = played_total_;
    feed_device();
  }
  return DS_OK;
}
HRESULT TRealSoundBuffer::SetCurrentPosition(DWORD position) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (position >= memory_.size()) return DSERR_INVALIDPARAM;
  // Time up to the jump is charged to the old position before the cursor moves.
  advance();
  // Rounded down to a whole frame, so 10 becomes 8 with 4-byte frames; from the middle of a frame,
  // bytes and channels would be taken for one another.
  play_ = position / format_.nBlockAlign * format_.nBlockAlign;
  TPresenter::instance().clear_audio(device_);  // what was queued came from the old position
  // With the queue emptied, the mark returns to the play cursor so that the lead is sent again
  // from the new position.
  queued_total_ = played_total_;
  feed_device();
  return DS_OK;
}
HRESULT TRealSoundBuffer::SetFormat(LPCWAVEFORMATEX f) {
  if (!primary_) return DSERR_INVALIDCALL;  // a secondary buffer keeps its creation format
  if (!f || !valid_pcm(*f)) return DSERR_BADFORMAT;
  std::lock_guard<std::mutex> lock(mutex_);
  // The memory keeps its size, so its length in time changes: 44100 bytes last one second at the
  // default format, but half a second at 88200 bytes a second.
  format_ = *f;
  format_.nAvgBytesPerSec = format_.nSamplesPerSec * format_.nBlockAlign;
  format_.cbSize = 0;
  return DS_OK;
}
HRESULT TRealSoundBuffer::SetVolume(LONG v) {
  if (!(flags_ & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
  if (v < kVolumeMin || v > 0) return DSERR_INVALIDPARAM;
  volume_ = v;
  return DS_OK;
}
HRESULT TRealSoundBuffer::SetPan(LONG p) {
  if (!(flags_ & DSBCAPS_CTRLPAN)) return DSERR_CONTROLUNAVAIL;
  if (p < -kPanRight || p > kPanRight) return DSERR_INVALIDPARAM;
  pan_ = p;
  return DS_OK;
}
// The frequency is kept and reported; playback stays at the format's rate.
HRESULT TRealSoundBuffer::SetFrequency(DWORD f) {
  if (!(flags_ & DSBCAPS_CTRLFREQUENCY)) return DSERR_CONTROLUNAVAIL;
  if (f != 0 && (f < 100 || f > 200000)) return DSERR_INVALIDPARAM;
  // Zero returns to the format's own rate.
  frequency_ = f == 0 ? format_.nSamplesPerSec : f;
  return DS_OK;
}
HRESULT TRealSoundBuffer::Stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Counts the time played until now. The cursor then stays where it is for a later Play; only the
  // fraction of a frame is dropped.
  advance();
  playing_ = false;
  pending_ = 0;
  // What the device still holds lies before the write cursor: committed
  // sound, which plays out rather than being cut off.
  return DS_OK;
}
// The host wrote directly into memory_, so nothing is copied back; the parts are only checked to
// lie within it. A null second part, as Lock gives for a region that does not wrap, is skipped.
HRESULT TRealSoundBuffer::Unlock(LPVOID p1, DWORD n1, LPVOID p2, DWORD n2) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!p1 || !inside(p1, n1)) return DSERR_INVALIDPARAM;
  if (p2 && !inside(p2, n2)) return DSERR_INVALIDPARAM;
  return DS_OK;
}
// The samples are in ordinary memory, which is not lost as a sound card's can be, so there is
// nothing to bring back.
HRESULT TRealSoundBuffer::Restore() { return DS_OK; }

// ---------------------------------------------------------------------------
// DirectSound object
// ---------------------------------------------------------------------------
TRealDirectSound::TRealDirectSound() = default;

HRESULT TRealDirectSound::QueryInterface(REFIID riid, LPVOID* ppvObj) {
  if (!ppvObj) return DSERR_INVALIDPARAM;
  if (riid == IID_IUnknown || riid == IID_IDirectSound) {
    AddRef();
    *ppvObj = static_cast<IDirectSound*>(this);
    return DS_OK;
  }
  *ppvObj = nullptr;
  return E_NOINTERFACE;
}
ULONG TRealDirectSound::AddRef() { return ++references_; }
ULONG TRealDirectSound::Release() {
  // The count is kept in a local because the member is gone once the object is deleted.
  const ULONG left = --references_;
  if (left == 0) delete this;
  return left;
}
HRESULT TRealDirectSound::CreateSoundBuffer(LPCDSBUFFERDESC d, LPDIRECTSOUNDBUFFER* out, IUnknown* outer) {
  if (!out) return DSERR_INVALIDPARAM;
  *out = nullptr;
  if (outer) return DSERR_NOAGGREGATION;
  if (!d || d->dwSize != sizeof(DSBUFFERDESC)) return DSERR_INVALIDPARAM;
  TRealSoundBuffer* buffer = nullptr;
  if (d->dwFlags & DSBCAPS_PRIMARYBUFFER) {
    // The caller may name neither size nor format for the primary buffer; it starts with the
    // default format, and SetFormat can change that later.
    if (d->dwBufferBytes != 0 || d->lpwfxFormat) return DSERR_INVALIDPARAM;
    const WAVEFORMATEX f = default_primary_format();
    buffer = new (std::nothrow) TRealSoundBuffer(d->dwFlags, f.nAvgBytesPerSec, f, true);
  } else {
    if (!d->lpwfxFormat) return DSERR_INVALIDPARAM;
    if (!valid_pcm(*d->lpwfxFormat)) return DSERR_BADFORMAT;
    // The format is checked first, so nBlockAlign is not zero in the division. A whole number of
    // frames keeps the cursors on frame boundaries when they wrap.
    if (d->dwBufferBytes < DSBSIZE_MIN || d->dwBufferBytes > DSBSIZE_MAX ||
        d->dwBufferBytes % d->lpwfxFormat->nBlockAlign != 0)
      return DSERR_INVALIDPARAM;
    buffer = new (std::nothrow) TRealSoundBuffer(d->dwFlags, d->dwBufferBytes, *d->lpwfxFormat, false);
  }
  if (!buffer) return DSERR_OUTOFMEMORY;
  *out = buffer;
  return DS_OK;
}
HRESULT TRealDirectSound::GetCaps(LPDSCAPS caps) {
  if (!caps || caps->dwSize != sizeof(DSCAPS)) return DSERR_INVALIDPARAM;
  // Fields not filled in below read as zero, and dwSize is put back after the clearing.
  std::memset(caps, 0, sizeof(DSCAPS));
  caps->dwSize = sizeof(DSCAPS);
  caps->dwFlags = DSCAPS_PRIMARYMONO | DSCAPS_PRIMARYSTEREO | DSCAPS_PRIMARY8BIT | DSCAPS_PRIMARY16BIT |
                  DSCAPS_EMULDRIVER | DSCAPS_SECONDARYMONO | DSCAPS_SECONDARYSTEREO | DSCAPS_SECONDARY8BIT |
                  DSCAPS_SECONDARY16BIT;
  // The same limits that valid_pcm applies to a format's rate.
  caps->dwMinSecondarySampleRate = 100;
  caps->dwMaxSecondarySampleRate = 200000;
  caps->dwPrimaryBuffers = 1;
  return DS_OK;
}
HRESULT TRealDirectSound::DuplicateSoundBuffer(LPDIRECTSOUNDBUFFER, LPDIRECTSOUNDBUFFER* dup) {
  if (dup) *dup = nullptr;
  return DSERR_UNSUPPORTED;
}
HRESULT TRealDirectSound::SetCooperativeLevel(HWND, DWORD level) {
  // Levels are accepted as one continuous range, and the window is not used.
  if (level < DSSCL_NORMAL || level > DSSCL_WRITEPRIMARY) return DSERR_INVALIDPARAM;
  level_ = level;
  return DS_OK;
}
HRESULT TRealDirectSound::Compact() { return DS_OK; }
HRESULT TRealDirectSound::GetSpeakerConfig(LPDWORD config) {
  if (!config) return DSERR_INVALIDPARAM;
  *config = speakers_;
  return DS_OK;
}
HRESULT TRealDirectSound::SetSpeakerConfig(DWORD config) {
  speakers_ = config;
  return DS_OK;
}
HRESULT TRealDirectSound::Initialize(LPCGUID) { return DSERR_ALREADYINITIALIZED; }

}  // namespace directx
