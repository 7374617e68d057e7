#include "driver/conversion.h"

#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "colours/colour_reduction.h"
#include "driver/command_line.h"
#include "console/console_text.h"
#include "console/console_break.h"
#include "console/message_box.h"
#include "console/console_status.h"
#include "mve/movie_chunks.h"
#include "mve/mve_writer.h"
#include "colours/palette.h"
#include "colours/palette_refinement.h"
#include "files/path_rules.h"
#include "colours/pass1_histograms.h"
#include "files/replacement_file.h"
#include "coders/default_coder.h"
#include "coders/fast_coder.h"
#include "input/frame_reader.h"
#include "coders/hicolor_coder.h"
#include "coders/hicolor_fast_coder.h"
#include "driver/run_error.h"
#include "driver/run_report.h"
#include "driver/run_state.h"
#include "mve/sound_chunks.h"
#include "input/video_source.h"
#include "driver/worker_pool.h"

namespace {

constexpr std::int32_t max_width = largest_picture_width;
constexpr std::int32_t max_height = largest_picture_height;

void fill_palette6(TPalette& palette, TPalette6& palette6, TPaletteEntries& entries) {
  palette6.palette_colours = palette_get(palette, entries);
  for (int i = 0; i < max_palette_colours; ++i) {
    palette6.red[i] = entries[4 * i] >> 2;
    palette6.green[i] = entries[4 * i + 1] >> 2;
    palette6.blue[i] = entries[4 * i + 2] >> 2;
  }
}

// One conversion. Every resource is a member, so leaving run() by any path,
// an error end included, releases them all in one place: the destructor.
class TConversion {
 public:
  TConversion(const TRunSettings& settings, std::ostream& console, const TFrameObserver* observer)
      : settings_(settings), console_(console), observer_(observer), video_(settings, console) {}

  int run();

 private:
  void check_inputs();
  void check_outputs(bool reads_sound);
  void create_output();
  void open_input();
  void fix_frame_range();
  void obtain_palette();
  void run_pass1(const std::string& palette_file_name);
  void set_up_pass2();
  void code_frames();
  void finish_movie();
  void report_frame();
  void wait_for_enter();
  // The run's threads: -threads workers (0: one per core), started at the
  // first use.
  TWorkerPool& pool();

  const TRunSettings& settings_;
  std::ostream& console_;
  const TFrameObserver* observer_;
  TRunDecisions decisions_;
  std::string output_name_;
  TVideoSource video_;
  TMovieInfo movie_;
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  TFrameRange range_;
  std::unique_ptr<TPalette> palette_;
  TPalette6 palette6_;
  TPaletteEntries entries_{};
  // The palette of pass 1, complete under its temporary name until the movie
  // is: both take their names together, so that a failed run leaves an older
  // movie and its palette as they were.
  TReplacementFile palette_file_;
  TMveFile file_;
  TFrameCounters counters_;
  std::unique_ptr<TSoundChunks> sound_chunks_;
  std::unique_ptr<TWorkerPool> pool_;  // before the coder, which uses it
  std::unique_ptr<TVideoCoder> coder_;
  TDefaultMethodCoder* default_coder_ = nullptr;  // coder_ with the default method, for the statistics
  THicolorCoder* hicolor_coder_ = nullptr;        // coder_ of a 16-bit movie's default method
  std::unique_ptr<TMovieChunks> chunks_;
  std::chrono::steady_clock::time_point pass2_start_;
  std::chrono::steady_clock::time_point pass2_end_;
};

namespace {

// An input file named on the command line must be a regular file that can be
// looked at: a pipe or a device would block the run in its open, or never end.
void check_input_file(const std::string& name, const std::string& what) {
  std::error_code failure;
  const std::filesystem::file_status status = std::filesystem::status(name, failure);
  if (status.type() == std::filesystem::file_type::not_found)
    throw TRunError(what + " doesn't exist: " + quoted_name(name));
  if (failure) throw TRunError("Cannot open " + quoted_name(name) + ": " + failure.message());
  if (status.type() != std::filesystem::file_type::regular)
    throw TRunError(what + " is not a regular file: " + quoted_name(name));
}

struct TNamedFile {
  std::string description;  // "the input movie", as the message names it
  std::string name;
};

}  // namespace

void TConversion::check_inputs() {
  check_input_file(settings_.input_name, "Input movie");
  if (!settings_.palette_name.empty()) check_input_file(settings_.palette_name, "Input palette");
  const bool reads_sound = !settings_.no_sound;
  if (reads_sound && settings_.sound_named) check_input_file(settings_.sound_name, "Input sound file");
  output_name_ = settings_.output_name.empty() ? derive_output_name(settings_.input_name) : settings_.output_name;
  check_outputs(reads_sound);
}

void TConversion::check_outputs(bool reads_sound) {
  // Nothing may be written over a file the run reads, nor the movie over its
  // own palette file: refused before anything is written.
  std::vector<TNamedFile> inputs = {{"the input movie", settings_.input_name}};
  if (reads_sound && settings_.sound_name != settings_.input_name)
    inputs.push_back({"the sound file", settings_.sound_name});
  if (!settings_.palette_name.empty()) inputs.push_back({"the palette", settings_.palette_name});
  auto refuse_same = [](const TNamedFile& written, const TNamedFile& read) {
    if (same_file(written.name, read.name))
      throw TRunError(written.description + " " + quoted_name(written.name) + " is the same file as " +
                      read.description + " " + quoted_name(read.name));
  };
  const TNamedFile output{"The output", output_name_};
  for (const TNamedFile& input : inputs) refuse_same(output, input);
  const bool runs_pass1 = settings_.palette_name.empty() && !(settings_.per_frame_palette && settings_.old_method) &&
                          !settings_.hicolor;
  if (runs_pass1) {
    const std::string name = change_extension(output_name_, settings_.act_palettes ? ".act" : ".pal");
    refuse_same(output, {"the palette file of pass 1", name});
    for (const TNamedFile& input : inputs) refuse_same({"The palette file of pass 1", name}, input);
  }
}

void TConversion::open_input() {
  video_.open_avi_input(settings_.input_name, settings_.sound_name);
  // The movie's own track may be missing; a sound file named with -w may not.
  if (settings_.sound_named && !settings_.no_sound && !video_.has_sound())
    throw TRunError("The sound file " + quoted_name(settings_.sound_name) + " holds no sound that can be used.");
  movie_ = video_.info();
  width_ = movie_.padded_width;
  height_ = movie_.padded_height;
  if (width_ > max_width || height_ > max_height)
    throw TRunError("Your movie is too large. The limit is 640x480 pixels.\n"
                    "Give -fit to scale it down to that size, keeping its shape.",
                    "");
  decisions_.sound_through_stream_audio = video_.sound_through_stream_audio();
  console_ << "\n";
}

void TConversion::fix_frame_range() {
  range_ = frame_range(settings_, movie_.first_frame, movie_.frame_count);
  const std::int64_t last_frame = std::int64_t{movie_.first_frame} + movie_.frame_count - 1;
  if (settings_.start_frame != -1 && settings_.start_frame > last_frame && movie_.frame_count > 0)
    console_ << "Warning: The start frame " << settings_.start_frame << " lies past the last frame ("
              << last_frame << "); the movie is converted from frame " << range_.first << ".\n";
  console_ << "Processing frames from " << range_.first << " to " << range_.last << "\n";
  if (range_.frames() == 0) throw TRunError("The movie has no frames to process.");
  if (settings_.per_frame_palette && !settings_.old_method) {
    // Only the old coder can change the palette between frames; the default
    // coder's decoder views and error measures assume one palette.
    console_ << "Warning: A palette per frame (-loc) needs the old method (-old); "
                 "the movie gets one palette.\n";
  }
  decisions_.per_frame_palette = settings_.per_frame_palette && settings_.old_method;
  if (range_.first != 0 && video_.has_sound()) video_.sound().seek_sound(range_.first);
}

void TConversion::run_pass1(const std::string& palette_file_name) {
  console_ << "Pass 1. Color reduction.\n";
  TPassStatus status(1, range_.frames());
  // With more than one thread the frames are counted on the others while
  // this one decodes.
  TPass1Histograms counting(*palette_, pool(), width_, height_);
  TFrameReader frames(video_, range_.first, range_.last, TFramePreparation{}, frames_read_ahead(settings_.threads),
                      pool());
  for (std::int32_t f = range_.first; f <= range_.last; ++f) {
    if ((f + 1) % 50 == 0) console_ << (f + 1) << " " << std::flush;
    counting.add_bgr(frames.next().picture);
    status.frames_done(f - range_.first + 1);
  }
  counting.finish();
  status.end();
  palette_compute(*palette_);
  // Ends the line of frame numbers, before the outcome or the error.
  console_ << "\n";
  if (!file_.is_regular()) {
    // A palette file goes beside a movie file, never beside /dev/null.
    console_ << "Done. Palette not saved: " << quoted_name(output_name_) << " is not a regular file.\n";
    return;
  }
  palette_save_pending(*palette_, palette_file_, palette_file_name, settings_.act_palettes ? 1 : 0);
  console_ << "Done. Palette saved to " << quoted_name(palette_file_name) << "\n";
}

void TConversion::obtain_palette() {
  if (settings_.hicolor) {
    console_ << "Pass 1 skipped. A 16-bit movie has no palette.\n\n";
    return;
  }
  // -compat leaves palette entries 0 and 255 to the player.
  palette_ = palette_create(settings_.compat ? compat_palette_colours : max_palette_colours);
  if (settings_.refine_palette) palette_enable_refinement(*palette_);
  if (decisions_.per_frame_palette) return;
  if (!settings_.palette_name.empty()) {
    palette_load(*palette_, settings_.palette_name, settings_.act_palettes ? 1 : 0);
    console_ << "Pass 1 skipped. Palette loaded from " << quoted_name(settings_.palette_name) << "\n";
    if (settings_.compat && palette_->colour_count > compat_palette_colours) {
      // An ACT file always holds 256 entries, a movie's palette of pass 1 as many.
      console_ << "  -compat keeps " << compat_palette_colours << " of its " << palette_->colour_count
               << " colours\n";
      palette_limit_colours(*palette_, compat_palette_colours);
    }
  } else {
    run_pass1(change_extension(output_name_, settings_.act_palettes ? ".act" : ".pal"));
  }
  console_ << "\n";
}

void TConversion::create_output() {
  // Opened before pass 1, so that an output that cannot be written ends the
  // run at once; the movie appears under its name only when complete.
  try {
    file_.create(output_name_);
    // A device that takes the open but no data (/dev/full) shows it here.
    file_.write_file_header();
    file_.flush();
  } catch (const TOutputError& failure) {
    // No progress text is open yet: the line stands alone.
    throw TRunError(failure.what());
  }
}

void TConversion::set_up_pass2() {
  console_ << "Pass 2. Making MVE.\n";
  pass2_start_ = std::chrono::steady_clock::now();
  if (!settings_.old_method) {
    if (settings_.limit_kind == TLimitKind::rate)
      console_ << "  bitrate limit: " << settings_.rate_limit << " bytes per second\n";
    else
      console_ << "  MVE size limit: " << settings_.size_limit << " bytes\n";
  }
  if (settings_.hicolor) console_ << "  16-bit colour: 15-bit red-green-blue blocks, no palette\n";
  if (settings_.dither) console_ << "  Floyd-Steinberg dithering\n";
  console_ << std::flush;

  if (video_.has_sound()) {
    try {
      sound_chunks_ = std::make_unique<TSoundChunks>(video_.sound(), video_.sound().format(), movie_, settings_.compat);
    } catch (const TSoundTooLarge& refused) {
      console_ << refused.what() << "\nNo soundtrack.\n";
    }
  }
  std::unique_ptr<TDefaultMethodCoder> default_coder;
  if (!settings_.old_method && !settings_.hicolor) {
    default_coder =
        std::make_unique<TDefaultMethodCoder>(settings_, movie_, counters_, file_, range_.first, range_.last, console_,
                                              &pool());
    default_coder_ = default_coder.get();
  }
  chunks_ = std::make_unique<TMovieChunks>(
      TMovieChunksContext{settings_, decisions_, movie_, counters_, palette6_, sound_chunks_.get()});

  if (!decisions_.per_frame_palette && !settings_.hicolor) fill_palette6(*palette_, palette6_, entries_);
  chunks_->write_video_setup(file_);
  if (settings_.hicolor && settings_.old_method) {
    coder_ = std::make_unique<THicolorFastCoder>(width_, height_, settings_.dither);
  } else if (settings_.hicolor) {
    auto hicolor_coder =
        std::make_unique<THicolorCoder>(settings_, movie_, counters_, file_, range_.first, range_.last, console_,
                                        &pool());
    hicolor_coder_ = hicolor_coder.get();
    coder_ = std::move(hicolor_coder);
  } else if (default_coder) {
    default_coder->setup_encoder(width_, height_, *palette_, settings_.dither);
    coder_ = std::move(default_coder);
  } else {
    coder_ = std::make_unique<TFastCoder>(width_, height_, *palette_, settings_.dither, decisions_.per_frame_palette);
  }
  if (sound_chunks_) sound_chunks_->write_sound_setup(file_);
}

TWorkerPool& TConversion::pool() {
  if (!pool_) {
    // The input's decoder has a part of the threads of its own.
    const std::int32_t threads = settings_.threads > 0 ? settings_.threads : machine_cores();
    pool_ = std::make_unique<TWorkerPool>(threads - input_decoding_threads(settings_.threads));
  }
  return *pool_;
}

void TConversion::report_frame() {
  // The observer (the -play preview) shows palette indices; a 16-bit movie has none.
  if (!observer_ || !observer_->after_frame || settings_.hicolor) return;
  palette_get(*palette_, entries_);
  observer_->after_frame(coder_->shown_picture(), width_, height_, entries_.data());
}

// Pass 2 frame by frame: fetch, convert (top row first, red-green-blue),
// the frame's own palette, code, write.
void TConversion::code_frames() {
  TPassStatus status(2, range_.frames());
  TFramePreparation preparation;
  preparation.rgb = true;
  // Only "-play" draws the work picture in pass 2; else the frames are
  // decoded straight into the coders' picture.
  preparation.work_picture = video_.shows_preview();
  const std::int32_t ahead = frames_read_ahead(settings_.threads);
  if (ahead > 0 && coder_->prepared_bytes() > 0) {
    // What the coder makes of a frame ahead needs nothing of the frames
    // before it (the default method's mappings, whose error diffusion with
    // dithering is the longest serial piece of a frame): the frames read
    // ahead are prepared on threads of their own.
    preparation.extra_bytes = coder_->prepared_bytes();
    preparation.step = [this](const std::uint8_t* rgb_frame, std::uint8_t* prepared) {
      coder_->prepare_frame(rgb_frame, prepared);
    };
    preparation.step_threads = mapping_threads(settings_.threads);
  }
  TFrameReader frames(video_, range_.first, range_.last, preparation, ahead, pool());
  for (std::int32_t f = range_.first; f <= range_.last; ++f) {
    const TReadFrame frame = frames.next();
    // The frame after it, when read ahead and prepared: the coder may begin on it.
    std::optional<TFrameToCode> next;
    if (frame.extra)
      if (const std::optional<TReadFrame> coming = frames.peek(); coming && coming->extra)
        next = TFrameToCode{coming->rgb, coming->extra};
    if (sound_chunks_) sound_chunks_->prepare_chunk_audio();
    counters_.frame_number += 1;
    const TCodedFrame coded = coder_->code_frame(TFrameToCode{frame.rgb, frame.extra}, next ? &*next : nullptr,
                                                 sound_chunks_ ? sound_chunks_->chunk_audio_bytes() : 0);
    if (coder_->palette_changed()) fill_palette6(*palette_, palette6_, entries_);
    const std::string progress = progress_text(settings_.old_method, range_.first + counters_.frame_number);
    if (!progress.empty()) console_ << progress << std::flush;
    chunks_->write_frame(file_, coded);
    report_frame();
    status.frames_done(f - range_.first + 1);
    if (break_requested) break;
  }
  status.end();
  console_ << "\nDone.\n" << std::endl;
  pass2_end_ = std::chrono::steady_clock::now();
}

// What the rate control of a coder under a byte budget (the 8-bit default
// method or the 16-bit coder) adds to the statistics, the limit it held
// among them, so that a movie over its limit says so at either depth.
template <class TBudgetCoder>
void add_rate_control_statistics(const TBudgetCoder& coder, const TRunSettings& settings,
                                 TRunStatistics& statistics) {
  statistics.bytes_before_frames = coder.bytes_before_frames();
  statistics.store_bytes = std::int64_t{coder.block_count()} * coder.store_bytes_per_block();
  statistics.peak_store_bytes = coder.peak_store_bytes();
  statistics.total_error = coder.total_error();
  statistics.total_energy = coder.total_energy();
  statistics.limit_kind = settings.limit_kind;
  statistics.limit = settings.limit_kind == TLimitKind::size ? settings.size_limit : settings.rate_limit;
  statistics.limit_second_frames = coder.rate_window_frames();
}

void TConversion::finish_movie() {
  file_.write_stream_end();
  file_.write_file_end();
  TRunStatistics statistics;
  statistics.old_method = settings_.old_method;
  statistics.frames_coded = counters_.frame_number;
  statistics.video_bytes = counters_.video_bytes;
  statistics.bytes_written = file_.bytes_written;
  statistics.frames_split = counters_.frames_split;
  statistics.frames_per_second = movie_.frames_per_second;
  statistics.width = width_;
  statistics.height = height_;
  statistics.pass2_seconds = std::chrono::duration<double>(pass2_end_ - pass2_start_).count();
  if (default_coder_) add_rate_control_statistics(*default_coder_, settings_, statistics);
  if (hicolor_coder_) add_rate_control_statistics(*hicolor_coder_, settings_, statistics);
  statistics.hicolor = settings_.hicolor;
  print_statistics(console_, statistics);
  // The movie first: it carries its palette, the palette file is there to be
  // used again with -p.
  file_.close();
  palette_file_.commit();
}

void TConversion::wait_for_enter() {
  if (!settings_.wait_at_end || break_requested) return;
  console_ << "Press Enter to close the window... " << std::flush;
  std::string line;
  std::getline(std::cin, line);
}

int TConversion::run() {
  try {
    check_inputs();
    open_input();
    if (settings_.test_only) {
      console_ << "Test run. Processing is skipped.\n";
    } else {
      fix_frame_range();
      create_output();
      obtain_palette();
      set_up_pass2();
      code_frames();
      finish_movie();
    }
    wait_for_enter();
    console_ << std::flush;
    return break_requested && !settings_.test_only ? exit_user_break : exit_success;
  } catch (const TRunError& end) {
    console_ << end.console_line() << std::endl;
  } catch (const std::filesystem::filesystem_error& failure) {
    console_ << "Error: " << failure.code().message() << ": " << quoted_name(failure.path1().string()) << std::endl;
  } catch (const std::bad_alloc&) {
    console_ << std::flush;
    show_message_box("Error", "could not alloc mem");
  }
  return exit_error;
}

}  // namespace

int convert_movie(const TRunSettings& settings, std::ostream& console, const TFrameObserver* observer) {
  TConversion conversion(settings, console, observer);
  return conversion.run();
}

int quarvel_main(const std::vector<std::string>& arguments) {
  switch (info_request(arguments)) {
    case TInfoRequest::version:
      std::cout << version_text() << std::flush;
      return exit_success;
    case TInfoRequest::help:
      // Asked for, so it goes where a pager or grep can read it.
      print_banner();
      std::cout << usage_text() << std::flush;
      return exit_success;
    case TInfoRequest::none:
      break;
  }
  print_banner();
  // On a terminal only: the status line and the picture's own rows.
  const std::unique_ptr<TTerminalConsole> terminal = TTerminalConsole::install_on_terminal();
  TRunSettings settings;
  std::string rejection;
  std::vector<std::string> warnings;
  if (!parse_command_line(arguments, settings, rejection, &warnings)) {
    if (!rejection.empty()) std::cerr << "quarvel: " << rejection << "\n";
    show_usage();
    return exit_usage;
  }
  for (const std::string& warning : warnings) std::cout << warning << "\n";
  return convert_movie(settings, std::cout);
}
