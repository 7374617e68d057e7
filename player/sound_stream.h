// The movie's sound streamed through one secondary DirectSound buffer: the
// decoded PCM waits in a queue and is written into the looping buffer between
// the last write and the play cursor, a Lock and Unlock for each piece.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "audio_decoder.h"
#include "directx.h"

namespace tovel {

class TSoundStream {
 public:
  ~TSoundStream() { close(); }
  // Creates DirectSound and the buffer for this format (about two seconds of
  // sound, at least twice what the movie asks for); throws std::runtime_error
  // when DirectSound refuses.
  void open(const mve::TSoundFormat& format);
  bool is_open() const { return buffer_ != nullptr; }
  void push(const std::uint8_t* pcm, std::size_t bytes);
  // Starts playing (the movie's audio_start); the queue is written first.
  void start();
  // Moves queued sound into the buffer as far as the play cursor allows.
  void pump();
  // Waits (by the library's clock) until everything queued has been played,
  // then stops the buffer.  The waiting goes through wait(microseconds),
  // which returns false when the player must stop at once; without it the
  // library's clock is slept on.
  using TWait = std::function<bool(std::uint64_t)>;
  void finish(const TWait& wait = {});
  void close();
  // Bytes of the movie's sound written into the buffer (padding not counted).
  std::uint64_t bytes_written() const { return movie_bytes_; }
  bool playing() const { return playing_; }

 private:
  void track_cursor();
  void write(const std::uint8_t* bytes, DWORD count, bool movie_sound);

  IDirectSound* sound_ = nullptr;
  IDirectSoundBuffer* buffer_ = nullptr;
  mve::TSoundFormat format_{};
  DWORD size_ = 0;
  DWORD block_ = 1;
  std::deque<std::uint8_t> queue_;
  std::vector<std::uint8_t> staging_;
  DWORD next_write_ = 0;          // buffer offset of the next byte to write
  DWORD last_play_ = 0;           // play cursor at the last look
  std::uint64_t written_total_ = 0;  // bytes written into the buffer (movie sound and padding)
  std::uint64_t played_total_ = 0;   // bytes the play cursor has passed
  std::uint64_t movie_bytes_ = 0;
  bool playing_ = false;
};

}  // namespace tovel
