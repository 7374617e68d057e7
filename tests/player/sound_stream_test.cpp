// tovel's sound stream against the real sound buffer of libdirectx, watched
// the way a capture library watches it: DirectSoundCreate is interposed by
// this test program (its own definition wins over the library's, and the real
// one is reached with dlsym(RTLD_NEXT)), and every Unlock is recorded with the
// value of the sound gate.  The movie's sound must pass through Unlock
// exactly once, in order, with the gate open; only silence with it closed.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "directx.h"
#include "host_cells.h"
#include "sound_stream.h"

namespace {

// One recorded Unlock. Both parts of the locked region are joined in bytes, in the order they were
// written, so a reader of the records need not care where the buffer's end fell.
struct TUnlock {
  // The gate's value at the moment of the Unlock, not when the sound was queued.
  std::int32_t gate;
  std::vector<std::uint8_t> bytes;
  bool wrapped;
};
// Shared by the buffer wrapper, which appends, and the test, which clears it first and reads it
// once the stream is gone.
std::vector<TUnlock> unlocks;

// Pass-through wrappers made from the slot lists; only the slots that matter
// here are written by hand.
#define PASS(slot, ret, name, params, args) \
  ret name params override { return inner->name args; }

// Stands in for the real buffer. The slot list generates the remaining interface methods, each of
// them a plain forward except Unlock, which records first.
class TWatchedBuffer final : public IDirectSoundBuffer {
 public:
  explicit TWatchedBuffer(IDirectSoundBuffer* real) : inner(real) {}
  HRESULT QueryInterface(REFIID riid, LPVOID* ppvObj) override { return inner->QueryInterface(riid, ppvObj); }
  ULONG AddRef() override { return inner->AddRef(); }
  ULONG Release() override {
    const ULONG left = inner->Release();
    delete this;
    return left;
  }
// Pastes the method's name onto a prefix, so that each slot of the list picks its own macro: PASS
// for a forward, or a body written by hand.
#define BUFFER_SLOT(slot, ret, name, params, args) BUFFER_SLOT_##name(slot, ret, name, params, args)
// The bytes are copied before the real Unlock is called, because the locked pointers may be used
// only until then. The second part is empty unless the region runs past the end of the buffer and
// goes on at its start. The parameter names come from the slot list, so this body depends on them.
#define BUFFER_SLOT_Unlock(slot, ret, name, params, args)                                                  \
  ret name params override {                                                                           \
    TUnlock u{host_sound_gate, {}, pvAudioPtr2 != nullptr && dwAudioBytes2 > 0};                       \
    const auto* a = static_cast<const std::uint8_t*>(pvAudioPtr1);                                     \
    u.bytes.assign(a, a + dwAudioBytes1);                                                              \
    if (pvAudioPtr2) {                                                                                 \
      const auto* b = static_cast<const std::uint8_t*>(pvAudioPtr2);                                   \
      u.bytes.insert(u.bytes.end(), b, b + dwAudioBytes2);                                             \
    }                                                                                                  \
    unlocks.push_back(std::move(u));                                                                   \
    return inner->name args;                                                                           \
  }
// Each of these expands to the bare name PASS, which then takes the argument list that follows it.
// A slot added to the list needs a line here too, or its name stays unexpanded and the class does
// not compile.
#define BUFFER_SLOT_GetCaps PASS
#define BUFFER_SLOT_GetCurrentPosition PASS
#define BUFFER_SLOT_GetFormat PASS
#define BUFFER_SLOT_GetVolume PASS
#define BUFFER_SLOT_GetPan PASS
#define BUFFER_SLOT_GetFrequency PASS
#define BUFFER_SLOT_GetStatus PASS
#define BUFFER_SLOT_Initialize PASS
#define BUFFER_SLOT_Lock PASS
#define BUFFER_SLOT_Play PASS
#define BUFFER_SLOT_SetCurrentPosition PASS
#define BUFFER_SLOT_SetFormat PASS
#define BUFFER_SLOT_SetVolume PASS
#define BUFFER_SLOT_SetPan PASS
#define BUFFER_SLOT_SetFrequency PASS
#define BUFFER_SLOT_Stop PASS
#define BUFFER_SLOT_Restore PASS
  DIRECTX_IDIRECTSOUNDBUFFER_SLOTS(BUFFER_SLOT)

 private:
  // The constructor takes over the caller's reference and adds none of its own.
  IDirectSoundBuffer* inner;
};

class TWatchedSound final : public IDirectSound {
 public:
  explicit TWatchedSound(IDirectSound* real) : inner(real) {}
  HRESULT QueryInterface(REFIID riid, LPVOID* ppvObj) override { return inner->QueryInterface(riid, ppvObj); }
  ULONG AddRef() override { return inner->AddRef(); }
  ULONG Release() override {
    const ULONG left = inner->Release();
    delete this;
    return left;
  }
#define SOUND_SLOT(slot, ret, name, params, args) SOUND_SLOT_##name(slot, ret, name, params, args)
// Swaps the new buffer for a wrapper only on DS_OK, since the out pointer need not hold a buffer
// after a failure. This swap is what brings the stream's Unlock calls to the recorder.
#define SOUND_SLOT_CreateSoundBuffer(slot, ret, name, params, args)                               \
  ret name params override {                                                                  \
    const HRESULT r = inner->name args;                                                       \
    if (r == DS_OK) *lplpDirectSoundBuffer = new TWatchedBuffer(*lplpDirectSoundBuffer);      \
    return r;                                                                                 \
  }
#define SOUND_SLOT_GetCaps PASS
#define SOUND_SLOT_DuplicateSoundBuffer PASS
#define SOUND_SLOT_SetCooperativeLevel PASS
#define SOUND_SLOT_Compact PASS
#define SOUND_SLOT_GetSpeakerConfig PASS
#define SOUND_SLOT_SetSpeakerConfig PASS
#define SOUND_SLOT_Initialize PASS
  DIRECTX_IDIRECTSOUND_SLOTS(SOUND_SLOT)

 private:
  IDirectSound* inner;
};

}  // namespace

// Needs C linkage and a place outside the unnamed namespace, otherwise the stream's call would not
// bind to it. Wrapping the sound object here leads to the wrapped buffer, and so to the records.
extern "C" HRESULT DirectSoundCreate(LPCGUID guid, LPDIRECTSOUND* out, IUnknown* outer) {
  using TCreate = HRESULT (*)(LPCGUID, LPDIRECTSOUND*, IUnknown*);
  // Looked up once, at the first call. RTLD_NEXT skips this program's own definition; a plain
  // lookup could find it again and recurse.
  static const auto real = reinterpret_cast<TCreate>(dlsym(RTLD_NEXT, "DirectSoundCreate"));
  if (!real) return DSERR_NODRIVER;
  const HRESULT r = real(guid, out, outer);
  if (r == DS_OK) *out = new TWatchedSound(*out);
  return r;
}

namespace {

struct TStreamCase {
  const char* name;
  double preload_seconds;  // sound queued before playing starts
  double seconds;          // the whole sound
};

// Test names show the case, not its bytes.
void PrintTo(const TStreamCase& c, std::ostream* os) { *os << c.name; }

class SoundStream : public ::testing::TestWithParam<TStreamCase> {};

// Streams a movie's worth of sound as tovel does (a chunk per frame, the
// player waiting for each frame) and compares what went through Unlock.
TEST_P(SoundStream, MovieSoundPassesThroughUnlockOnceInOrder) {
  directx_set_mode(DIRECTX_MODE_HEADLESS | DIRECTX_MODE_FAST_CLOCK);
  // The cases run in one process by default and share the records.
  unlocks.clear();
  mve::TSoundFormat format;
  format.channels = 2;
  format.bits = 16;
  format.rate = 22050;
  // One second of sound: 22050 frames of 4 bytes, 88200 in all.
  format.buffer_bytes = 22050 * 4;
  // 22050 / 12 is cut to 1837 frames, or 7348 bytes. Twelve chunks make 88176 bytes, 24 short of
  // the buffer, so a later chunk has to straddle its end.
  const int fps = 12, chunk_frames = format.rate / fps;  // chunks that do not divide the buffer
  std::vector<std::uint8_t> sound;
  const int chunks = static_cast<int>(GetParam().seconds * fps);
  // Counts single samples, two to a frame. The six-second case has 72 chunks, which gives 264528
  // samples and 529056 bytes.
  for (int i = 0; i < chunks * chunk_frames * 2; ++i) {
    const auto v = static_cast<std::int16_t>(9000 * std::sin(i * 0.01) + 1);
    sound.push_back(static_cast<std::uint8_t>(v));
    // The shift binds tighter than the or, so the lowest bit of the high byte is set and no sample
    // can be mistaken for padding.
    sound.push_back(static_cast<std::uint8_t>(v >> 8 | 1));  // never silence
  }
  const std::size_t chunk_bytes = static_cast<std::size_t>(chunk_frames) * 4;
  const int preload = static_cast<int>(GetParam().preload_seconds * fps);
  {
    // The inner block destroys the stream before the records are read and before the gate is
    // checked at the end.
    tovel::TSoundStream stream;
    stream.open(format);
    int next = 0;
    for (; next < preload; ++next) stream.push(sound.data() + next * chunk_bytes, chunk_bytes);
    stream.start();
    const std::uint64_t start = directx_clock_us();
    // Here next carries on from the preload while frame starts at 0, so the chunks stay ahead of
    // their due times by the preload.
    for (int frame = 0; next < chunks; ++frame, ++next) {
      stream.push(sound.data() + next * chunk_bytes, chunk_bytes);
      // Computed from the start rather than added up, so rounding does not pile up: frame 6 is due
      // at exactly 500000 microseconds.
      const std::uint64_t due = start + static_cast<std::uint64_t>(frame) * 1000000 / fps;
      while (directx_clock_us() < due) {
        directx_sleep_us(10000);
        stream.pump();
      }
      // Pumps once for each chunk even when the wait loop did not run, as for frame 0, which is
      // due at the start itself.
      stream.pump();
    }
    stream.finish();
    // The count must equal the movie's sound alone, without the silence that pads it.
    EXPECT_EQ(stream.bytes_written(), sound.size());
  }
  std::vector<std::uint8_t> recorded;
  bool closed_seen = false, wrapped = false;
  for (const TUnlock& u : unlocks) {
    wrapped = wrapped || u.wrapped;
    // An open gate marks movie sound, a closed one padding. Once padding has been seen, any
    // further movie sound is an error, so the silence can only form the tail.
    if (u.gate != 0) {
      EXPECT_FALSE(closed_seen) << "movie sound after the padding";
      recorded.insert(recorded.end(), u.bytes.begin(), u.bytes.end());
    } else {
      closed_seen = true;
      for (std::uint8_t b : u.bytes) ASSERT_EQ(b, 0) << "padding that is not silence";
    }
  }
  // Compared as a bool so that a failure prints two sizes instead of half a million bytes.
  EXPECT_TRUE(recorded == sound) << recorded.size() << " bytes recorded of " << sound.size();
  EXPECT_TRUE(wrapped) << "the stream never wrapped around the end of its buffer";
  EXPECT_EQ(host_sound_gate, 0);
}

INSTANTIATE_TEST_SUITE_P(Streams, SoundStream,
                         ::testing::Values(TStreamCase{"one_second_preload", 1.0, 6.0},
                                           TStreamCase{"short_preload", 0.0, 5.0}),
                         [](const ::testing::TestParamInfo<TStreamCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
