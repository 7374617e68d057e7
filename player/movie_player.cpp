/*
 * Runs the playing loop and writes the dump. play() takes chunks from the reader and feeds their
 * opcodes to the decoder, which calls back into the on_ methods here; these queue sound, wait for
 * a frame's due time and show or drop it. Due times are counted from the first frame, so small
 * delays do not add up. The sound stream needs regular pumping, hence the calls after a chunk,
 * during waits and after a shown frame. Once the loop has begun, both ways out close sound, dump
 * and screen in that order.
 */
#include "movie_player.h"

#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "directx.h"
#include "host_cells.h"
#include "stop_signals.h"

namespace tovel {

// ---------------------------------------------------------------------------
// Dump
// ---------------------------------------------------------------------------
TDump::~TDump() {
  // Files are still open here only if close() did not take them over, for instance when open() got
  // the first file but not the second.
  if (video_) std::fclose(video_);
  if (audio_) std::fclose(audio_);
  if (colours_) std::fclose(colours_);
}

void TDump::open(const std::string& dir, const std::string& movie) {
  std::error_code error;
  // Makes only the last folder of the path; its parent has to exist.
  std::filesystem::create_directory(dir, error);  // an existing folder is no error
  if (error) throw std::runtime_error("cannot create the dump folder " + dir + ": " + error.message());
  // All four names are tested before the first fopen, because "wb" empties a file on opening. Two
  // of them are opened only later. A file that does not exist yet cannot be the movie, so the
  // error from equivalent is ignored.
  for (const char* name : {"/video.pal8", "/video.rgb555", "/audio.pcm", "/info.txt"}) {
    std::error_code unknown;
    if (std::filesystem::equivalent(dir + name, movie, unknown))
      throw std::runtime_error("the dump file " + dir + name + " is the movie being played: it is not written over");
  }
  dir_ = dir;
  video_ = std::fopen((dir + "/video.pal8").c_str(), "wb");
  audio_ = std::fopen((dir + "/audio.pcm").c_str(), "wb");
  if (!video_ || !audio_) throw std::runtime_error("cannot write the dump files in " + dir);
}

void TDump::frame(const std::uint8_t* indices, std::size_t count, const std::uint8_t* palette_rgb) {
  // Without a dump this does nothing, so the player calls it for each 8-bit frame unasked. A 320
  // by 200 picture adds 64000 + 768 bytes.
  if (!video_) return;
  if (std::fwrite(indices, 1, count, video_) != count || std::fwrite(palette_rgb, 1, 768, video_) != 768)
    throw std::runtime_error("cannot write the dump file " + dir_ + "/video.pal8");
}

void TDump::frame_colours(const std::uint16_t* colours, std::size_t count) {
  if (!video_) return;
  // Made at the first 16-bit frame, so an 8-bit movie leaves no such file; for a 16-bit one
  // video.pal8 stays empty.
  if (!colours_) colours_ = std::fopen((dir_ + "/video.rgb555").c_str(), "wb");
  bool ok = colours_ != nullptr;
  for (std::size_t i = 0; ok && i < count; ++i) {
    // Low byte first whatever the machine's byte order: 0x7C1F is written as 1F 7C.
    const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(colours[i]), static_cast<std::uint8_t>(colours[i] >> 8)};
    ok = std::fwrite(bytes, 1, 2, colours_) == 2;
  }
  if (!ok) throw std::runtime_error("cannot write the dump file " + dir_ + "/video.rgb555");
}

void TDump::sound(const std::uint8_t* pcm, std::size_t bytes) {
  if (audio_ && bytes && std::fwrite(pcm, 1, bytes, audio_) != bytes)
    throw std::runtime_error("cannot write the dump file " + dir_ + "/audio.pcm");
}

void TDump::close(const std::vector<std::pair<std::string, long long>>& info) {
  if (!video_) return;
  bool ok = std::fclose(video_) == 0 && std::fclose(audio_) == 0;
  if (colours_) ok = std::fclose(colours_) == 0 && ok;
  // Cleared before anything below can throw, so the destructor does not close the files again and
  // active() turns false.
  video_ = audio_ = colours_ = nullptr;
  std::FILE* text = std::fopen((dir_ + "/info.txt").c_str(), "w");
  if (!text) throw std::runtime_error("cannot write the dump file " + dir_ + "/info.txt");
  for (const auto& [key, value] : info) std::fprintf(text, "%s %lld\n", key.c_str(), value);
  // A fault met while closing the data files is told only now, after info.txt has been written.
  if (std::fclose(text) != 0 || !ok) throw std::runtime_error("cannot finish the dump files in " + dir_);
}

// ---------------------------------------------------------------------------
// Player
// ---------------------------------------------------------------------------
TPlayResult TMoviePlayer::play() {
  // Opened first, so that a file that is no movie throws before a dump folder is made or the
  // screen opened.
  mve::TMveReader reader(options_.movie);
  if (!options_.dump_dir.empty()) dump_.open(options_.dump_dir, options_.movie);
  screen_.open(options_.present);
  report_missing_devices();
  mve::TChunk chunk;
  try {
    while (!decoder_.ended() && !stop_requested() && reader.next_chunk(chunk)) {
      if (chunk.kind > mve::file_end) continue;  // a chunk kind of its own: skipped by its length
      // The opcodes point into chunk's payload, so chunk must stay unchanged until this loop ends;
      // next_chunk refills it afterwards.
      for (const mve::TOpcode& op : mve::split_opcodes(chunk)) {
        try {
          decoder_.handle(op);
        } catch (const mve::TMveError& e) {
          mve::rethrow_with_place(e, op);
        }
        // Tested after each opcode, as a chunk can hold several: a stop need not wait for the
        // rest, and nothing after the end of stream is handled.
        if (decoder_.ended() || stop_requested()) break;
      }
      sound_.pump();
    }
    if (!decoder_.ended() && !stop_requested())
      throw mve::TMveError("the movie ends without its end of stream (the file may be truncated)");
  } catch (...) {
    // A broken movie still gets its info.txt, describing what was decoded up to the fault.
    sound_.close();
    close_dump();
    screen_.close();
    throw;
  }
  // Stopped by a signal or a key: the sound already handed to the buffer is
  // the last played; the rest of the queue is not waited for.
  if (!stop_requested()) {
    // The callback turns a length of time into a moment on the library's clock and returns false
    // once a stop is requested. wait_until calls sound_.pump(), so pump() runs while finish() is
    // still active.
    sound_.finish([this](std::uint64_t us) {
      wait_until(directx_clock_us() + us);
      return !stop_requested();
    });
    report_missing_devices();
  }
  result_.sound_bytes = sound_.bytes_written();
  // Stays 0 when the stop came from the window alone, and main then exits with 0.
  result_.stop_signal = stop_signal();
  sound_.close();
  close_dump();
  screen_.close();
  return result_;
}

bool TMoviePlayer::stop_requested() const { return directx_quit_requested() || stop_signal() != 0; }

void TMoviePlayer::report_missing_devices() {
  if (options_.headless || options_.fast) return;
  // Set only once a problem was found, so later calls can still report one that appears after
  // this.
  if (!display_reported_) {
    if (const char* why = directx_display_problem()) {
      std::fprintf(stderr, "tovel: no display (%s); playing without pictures\n", why);
      display_reported_ = true;
    }
  }
  if (const char* why = directx_sound_problem()) report_missing_sound(why);
}

void TMoviePlayer::report_missing_sound(const char* why) {
  // The options are tested here too, because on_sound_format calls this directly.
  if (options_.headless || options_.fast || sound_reported_) return;
  std::fprintf(stderr, "tovel: no sound device (%s); playing without sound\n", why);
  sound_reported_ = true;
}

void TMoviePlayer::on_sound_format(const mve::TSoundFormat& format) {
  try {
    sound_.open(format);
  } catch (const std::runtime_error& e) {
    // Only playback is given up: the decoder keeps the format and goes on sending samples, so the
    // dump still gets them.
    sound_.close();
    report_missing_sound(e.what());
  }
}

void TMoviePlayer::close_dump() {
  if (!dump_.active()) return;
  const bool sound = decoder_.has_sound();
  const mve::TSoundFormat& f = decoder_.sound_format();
  const bool deep = decoder_.true_colour();
  // Dropped frames are counted because the dump holds them too. sound_bytes is what was decoded,
  // whereas result_.sound_bytes is what the sound stream wrote.
  dump_.close({{"width", deep ? decoder_.video16().width() : decoder_.video().width()},
               {"height", deep ? decoder_.video16().height() : decoder_.video().height()},
               {"frames", result_.frames_shown + result_.frames_dropped},
               {"channels", sound ? f.channels : 0},
               {"bits", sound ? f.bits : 0},
               {"rate", sound ? f.rate : 0},
               {"sound_bytes", static_cast<long long>(dumped_sound_)},
               {"bad_vectors", deep ? decoder_.video16().bad_vectors() : decoder_.video().bad_vectors()},
               {"code6_blocks", deep ? 0 : decoder_.video().code6_blocks()},
               {"true_colour", deep ? 1 : 0}});
}

void TMoviePlayer::on_picture_size(int width, int height) { screen_.set_movie_size(width, height); }

void TMoviePlayer::on_sound(const std::uint8_t* pcm, std::size_t bytes) {
  sound_.push(pcm, bytes);
  dump_.sound(pcm, bytes);
  dumped_sound_ += bytes;
}

void TMoviePlayer::wait_until(std::uint64_t when_us) {
  // Short sleeps, so that the sound keeps being fed while the player waits.
  for (;;) {
    // Comes before the time test, so keys are read even when the moment has already passed.
    directx_poll_events();
    const std::uint64_t now = directx_clock_us();
    if (now >= when_us || stop_requested()) return;
    // At most 10 ms at a time: 25000 us left becomes sleeps of about 10000, 10000 and 5000. The
    // subtraction cannot wrap, since now is below when_us here.
    directx_sleep_us(std::min<std::uint64_t>(when_us - now, 10000));
    sound_.pump();
  }
}

void TMoviePlayer::on_show_frame() {
  const mve::TVideoDecoder8& video = decoder_.video();
  const mve::TVideoDecoder16& video16 = decoder_.video16();
  const bool true_colour = decoder_.true_colour();
  // Dropped frames count as well, so each later frame keeps its own place in time.
  const long index = result_.frames_shown + result_.frames_dropped;
  // The clock is read after the sound start and the report, so time spent on them does not make
  // the first frame late. An audio_start opcode may have called start() before.
  if (index == 0) {
    if (decoder_.has_sound()) sound_.start();
    report_missing_devices();
    start_us_ = directx_clock_us();
  }
  // With 40000 us a frame, index 3 is due at start + 120000 and is dropped only after start +
  // 160000. The dump is written before that test, so it has the dropped frames too.
  const std::uint64_t due = start_us_ + static_cast<std::uint64_t>(index) * frame_us_;
  if (true_colour)
    dump_.frame_colours(video16.picture(), static_cast<std::size_t>(video16.width()) * video16.height());
  else
    dump_.frame(video.picture(), static_cast<std::size_t>(video.width()) * video.height(), decoder_.palette_rgb());
  // More than a whole frame late: this one is skipped to catch up.
  if (directx_clock_us() > due + frame_us_) {
    ++result_.frames_dropped;
    host_frames_dropped = static_cast<std::int32_t>(result_.frames_dropped);
    return;
  }
  // A stop request ends the wait early; the frame is then still shown and counted.
  wait_until(due);
  if (true_colour) screen_.show_colours(video16.picture());
  else screen_.show(video.picture(), decoder_.palette_rgb());
  ++result_.frames_shown;
  host_frames_played = static_cast<std::int32_t>(result_.frames_shown);
  sound_.pump();
}

}  // namespace tovel
