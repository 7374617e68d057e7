#include "sound_stream.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "host_cells.h"

namespace tovel {
namespace {

void check(HRESULT r, const char* call) {
  if (FAILED(r)) {
    char text[96];
    std::snprintf(text, sizeof(text), "DirectSound %s failed with 0x%08X", call, static_cast<unsigned>(r));
    throw std::runtime_error(text);
  }
}

}  // namespace

void TSoundStream::open(const mve::TSoundFormat& format) {
  close();
  format_ = format;
  block_ = static_cast<DWORD>(format.block_align());
  check(DirectSoundCreate(nullptr, &sound_, nullptr), "DirectSoundCreate");
  check(sound_->SetCooperativeLevel(directx_window(), DSSCL_PRIORITY), "SetCooperativeLevel");
  WAVEFORMATEX wave{};
  wave.wFormatTag = WAVE_FORMAT_PCM;
  wave.nChannels = static_cast<WORD>(format.channels);
  wave.nSamplesPerSec = static_cast<DWORD>(format.rate);
  wave.wBitsPerSample = static_cast<WORD>(format.bits);
  wave.nBlockAlign = static_cast<WORD>(block_);
  wave.nAvgBytesPerSec = wave.nSamplesPerSec * block_;
  const std::uint64_t wanted = std::max<std::uint64_t>(2ull * wave.nAvgBytesPerSec, 2ull * format.buffer_bytes);
  size_ = static_cast<DWORD>(std::min<std::uint64_t>(wanted, 16u << 20) / block_ * block_);
  DSBUFFERDESC d{};
  d.dwSize = sizeof(d);
  d.dwFlags = DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_GLOBALFOCUS;
  d.dwBufferBytes = size_;
  d.lpwfxFormat = &wave;
  check(sound_->CreateSoundBuffer(&d, &buffer_, nullptr), "CreateSoundBuffer");
  next_write_ = 0;
  last_play_ = 0;
  written_total_ = 0;
  played_total_ = 0;
  movie_bytes_ = 0;
  playing_ = false;
}

void TSoundStream::push(const std::uint8_t* pcm, std::size_t bytes) { queue_.insert(queue_.end(), pcm, pcm + bytes); }

void TSoundStream::start() {
  if (!buffer_ || playing_) return;
  pump();
  check(buffer_->Play(0, 0, DSBPLAY_LOOPING), "Play");
  playing_ = true;
  host_sound_gate = 1;
}

// Counts what the play cursor passed since the last look.  Sound between the
// play and write cursors is already on its way to the device; when the
// written sound does not reach past the write cursor (the player fell behind,
// or the buffer started with less), writing resumes at the write cursor.
void TSoundStream::track_cursor() {
  DWORD play = 0, write_cursor = 0;
  if (FAILED(buffer_->GetCurrentPosition(&play, &write_cursor))) return;
  if (playing_) played_total_ += (play + size_ - last_play_) % size_;
  last_play_ = play;
  const std::uint64_t committed = playing_ ? (write_cursor + size_ - play) % size_ : 0;
  if (written_total_ < played_total_ + committed) {
    written_total_ = played_total_ + committed;
    next_write_ = playing_ ? write_cursor : play;
  }
}

void TSoundStream::write(const std::uint8_t* bytes, DWORD count, bool movie_sound) {
  LPVOID p1 = nullptr, p2 = nullptr;
  DWORD n1 = 0, n2 = 0;
  if (FAILED(buffer_->Lock(next_write_, count, &p1, &n1, &p2, &n2, 0))) return;
  std::memcpy(p1, bytes, n1);
  if (p2 && n2) std::memcpy(p2, bytes + n1, n2);
  // The gate tells the capture library which Unlocks carry the movie's sound.
  const std::int32_t gate = host_sound_gate;
  host_sound_gate = movie_sound ? 1 : 0;
  buffer_->Unlock(p1, n1, p2, n2);
  host_sound_gate = gate;
  next_write_ = (next_write_ + count) % size_;
  written_total_ += count;
  if (movie_sound) movie_bytes_ += count;
}

void TSoundStream::pump() {
  if (!buffer_) return;
  track_cursor();
  const std::uint64_t unplayed = written_total_ - played_total_;
  const std::uint64_t room = size_ - std::min<std::uint64_t>(size_, unplayed + block_);
  const DWORD count = static_cast<DWORD>(std::min<std::uint64_t>(room, queue_.size()) / block_ * block_);
  if (count == 0) return;
  staging_.assign(queue_.begin(), queue_.begin() + count);
  queue_.erase(queue_.begin(), queue_.begin() + count);
  write(staging_.data(), count, true);
}

void TSoundStream::finish(const TWait& wait) {
  if (!buffer_) return;
  const auto sleep = [&wait](std::uint64_t us) {
    if (wait) return wait(us);
    directx_sleep_us(us);
    return true;
  };
  if (!playing_) start();
  // On the real clock the device is fed every 10 ms; on the fast clock a
  // quarter of the buffer's time per step keeps it fed without spinning.
  const bool fast = (directx_mode() & DIRECTX_MODE_FAST_CLOCK) != 0;
  const std::uint64_t step_us =
      fast ? std::max<std::uint64_t>(10000, size_ * 250000ull / (static_cast<std::uint64_t>(format_.rate) * block_))
           : 10000;
  // Every queued byte reaches the buffer; the time limit only guards against
  // a clock that does not move.
  const std::uint64_t budget_us =
      (queue_.size() + size_) * 1000000ull / (static_cast<std::uint64_t>(format_.rate) * block_) + 2000000;
  std::uint64_t waited = 0;
  bool go_on = true;
  while (go_on && queue_.size() >= block_ && waited < budget_us) {
    pump();
    go_on = sleep(step_us);
    waited += step_us;
  }
  pump();
  const std::uint64_t movie_end = written_total_;
  // Silence behind the last sound, so that the loop does not replay old sound
  // while the end plays.
  track_cursor();
  const std::uint64_t unplayed = written_total_ - played_total_;
  const DWORD pad = static_cast<DWORD>((size_ - std::min<std::uint64_t>(size_, unplayed + block_)) / block_ * block_);
  if (pad > 0) {
    staging_.assign(pad, format_.bits == 8 ? 0x80 : 0x00);
    write(staging_.data(), pad, false);
  }
  while (go_on && played_total_ < movie_end && waited < budget_us) {
    go_on = sleep(step_us);
    waited += step_us;
    track_cursor();
  }
  buffer_->Stop();
  playing_ = false;
  host_sound_gate = 0;
}

void TSoundStream::close() {
  if (buffer_) {
    if (playing_) buffer_->Stop();
    buffer_->Release();
  }
  if (sound_) sound_->Release();
  buffer_ = nullptr;
  sound_ = nullptr;
  playing_ = false;
  host_sound_gate = 0;
}

}  // namespace tovel
