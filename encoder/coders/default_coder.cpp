#include "coders/default_coder.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ostream>
#include <stdexcept>

#include "colours/palette.h"
#include "colours/palette_mapper.h"
#include "colours/pixel_mapping.h"

TDefaultMethodCoder::TDefaultMethodCoder(const TRunSettings& settings, const TMovieInfo& movie,
                                         const TFrameCounters& counters, const TMveFile& file,
                                         std::int32_t first_frame, std::int32_t last_frame, std::ostream& console,
                                         TWorkerPool* pool)
    : encoder_(views_, console),
      rate_(settings, movie, counters, file, first_frame, last_frame, console),
      high_quality_(settings.high_quality),
      copies_inside_(settings.compat),
      console_(console),
      threads_(pool != nullptr ? pool->size() : settings.threads > 0 ? settings.threads : machine_cores()),
      run_pool_(pool) {}

namespace {
// Blocks a worker takes at a time: enough to make the hand-out cheap, few
// enough that the workers finish a frame together.
constexpr std::int32_t blocks_per_batch = 16;
}  // namespace

void TDefaultMethodCoder::setup_encoder(std::int32_t width, std::int32_t height, const TPalette& palette,
                                        bool dither) {
  palette_ = &palette;
  mapper_ = std::make_shared<const TPaletteMapper>(palette);
  views_.setup(width, height);
  encoder_.setup_palette_tables(mapper_, width);
  encoder_.keep_copies_inside(copies_inside_);
  rate_.setup(views_.grid.block_count);
  dither_ = dither;
  const std::int32_t blocks = views_.grid.block_count;
  const std::int32_t batches = (blocks + blocks_per_batch - 1) / blocks_per_batch;
  // More workers than batches would only wait.
  const std::int32_t workers = std::min(threads_, batches);
  workers_.clear();
  pool_ = nullptr;
  own_pool_.reset();
  if (workers > 1) {
    for (std::int32_t w = 0; w < workers; ++w) {
      workers_.push_back(std::make_unique<TWorker>(views_));
      workers_.back()->encoder.share_palette_tables(encoder_);
      workers_.back()->encoder.keep_copies_inside(copies_inside_);
    }
    chain_bytes_.assign(static_cast<std::size_t>(blocks), 0);
    batch_messages_.assign(static_cast<std::size_t>(batches), std::string());
    batch_payloads_.assign(static_cast<std::size_t>(batches), TBytes());
    payload_ends_.assign(static_cast<std::size_t>(blocks), 0);
    codes_.assign(static_cast<std::size_t>(blocks), 0);
    block_pictures_.assign(static_cast<std::size_t>(blocks), TPictureMethods{});
    if (run_pool_ == nullptr) own_pool_ = std::make_unique<TWorkerPool>(workers);
    pool_ = run_pool_ != nullptr ? run_pool_ : own_pool_.get();
  }
}

void TDefaultMethodCoder::evaluate_blocks(const std::uint8_t* rgb_frame, bool high_quality) {
  if (pool_) {
    evaluate_blocks_on_workers(rgb_frame, high_quality);
    return;
  }
  const std::int32_t blocks = views_.grid.block_count;
  for (std::int32_t n = 0; n < blocks; ++n) {
    const std::int32_t count = encoder_.evaluate_block(rgb_frame, n, high_quality);
    rate_.build_chain(n, encoder_.candidates(), count);
  }
}

void TDefaultMethodCoder::keep_batch_messages(TWorker& worker, std::int32_t batch) {
  if (worker.messages.tellp() == 0) return;
  batch_messages_[static_cast<std::size_t>(batch)] = worker.messages.str();
  worker.messages.str(std::string());
}

void TDefaultMethodCoder::evaluate_blocks_on_workers(const std::uint8_t* rgb_frame, bool high_quality) {
  const std::int32_t blocks = views_.grid.block_count;
  // The picture methods were evaluated while the frame before was finished,
  // their consistency lines kept for now.
  const bool pictures_evaluated = pictures_evaluated_;
  const bool chains_stored = chains_stored_;
  pictures_evaluated_ = chains_stored_ = false;
  if (!chains_stored) pool_->for_each_batch(batch_count(), worker_count(), [&](std::int32_t w, std::int32_t batch) {
    TWorker& worker = *workers_[static_cast<std::size_t>(w)];
    const std::int32_t end = std::min(blocks, (batch + 1) * blocks_per_batch);
    for (std::int32_t n = batch * blocks_per_batch; n < end; ++n) {
      const std::int32_t count =
          pictures_evaluated
              ? worker.encoder.offer_candidates(rgb_frame, n, high_quality, block_pictures_[static_cast<std::size_t>(n)])
              : worker.encoder.evaluate_block(rgb_frame, n, high_quality);
      chain_bytes_[static_cast<std::size_t>(n)] = rate_.store_chain(n, worker.encoder.candidates(), count);
    }
    keep_batch_messages(worker, batch);
  });
  for (std::string& messages : batch_messages_) {
    if (messages.empty()) continue;
    console_ << messages;
    messages.clear();
  }
  for (std::int32_t n = 0; n < blocks; ++n) rate_.queue_chain(n, chain_bytes_[static_cast<std::size_t>(n)]);
}

std::int32_t TDefaultMethodCoder::frame_budget(std::int32_t chunk_audio_bytes) {
  return rate_.frame_budget(chunk_audio_bytes);
}

void TDefaultMethodCoder::map_frame(const std::uint8_t* rgb_frame) {
  const std::int32_t w = views_.grid.width;
  const std::int32_t h = views_.grid.height;
  if (dither_)
    palette_map_dither(*mapper_, rgb_frame, views_.current_view.get(), w, h);
  else
    palette_map(*mapper_, rgb_frame, views_.current_view.get(), w, h);
  palette_map_half(*mapper_, rgb_frame, views_.half_res_view.get(), w, h);
}

std::size_t TDefaultMethodCoder::prepared_bytes() const {
  return 2 * static_cast<std::size_t>(views_.grid.view_bytes()) + sizeof(double);
}

void TDefaultMethodCoder::prepare_frame(const std::uint8_t* rgb_frame, std::uint8_t* premapped) const {
  if (!palette_) throw std::logic_error("prepare_frame before setup_encoder");
  const std::int32_t w = views_.grid.width;
  const std::int32_t h = views_.grid.height;
  const std::size_t view_bytes = static_cast<std::size_t>(views_.grid.view_bytes());
  if (dither_)
    palette_map_dither(*mapper_, rgb_frame, premapped, w, h);
  else
    palette_map(*mapper_, rgb_frame, premapped, w, h);
  palette_map_half(*mapper_, rgb_frame, premapped + view_bytes, w, h);
  const double energy = encoder_.frame_energy(rgb_frame);
  std::memcpy(premapped + 2 * view_bytes, &energy, sizeof energy);
}

void TDefaultMethodCoder::map_frame_on_workers(const std::uint8_t* rgb_frame, bool map, bool expand_previous,
                                               bool sum_quadrants) {
  // The mappings only read the palette's mapper (setup_encoder), so they
  // may share it. The error-diffusion scan and
  // the energy sum run whole, each on one worker; the plain and the
  // half-resolution mappings in strips of rows (an even number, so that no
  // 2x2 cell is split) on the others.
  constexpr std::int32_t rows_per_strip = 16;
  const std::int32_t w = views_.grid.width;
  const std::int32_t h = views_.grid.height;
  const std::size_t row = static_cast<std::size_t>(w);
  const std::int32_t strips = (h + rows_per_strip - 1) / rows_per_strip;
  const std::int32_t whole_tasks = map ? (dither_ ? 2 : 1) : 0;
  const std::int32_t plain_strips = map && !dither_ ? strips : 0;
  const std::int32_t half_strips = map ? strips : 0;
  const std::int32_t expand_strips = expand_previous ? strips : 0;
  const std::int32_t tasks = whole_tasks + plain_strips + half_strips + expand_strips;
  std::atomic<std::int32_t> next_task{0};
  double energy = 0.0;
  pool_->run([&](std::int32_t) {
    for (;;) {
      std::int32_t task = next_task.fetch_add(1, std::memory_order_relaxed);
      if (task >= tasks) break;
      if (task == 0 && map) {
        energy = encoder_.frame_energy(rgb_frame);
        continue;
      }
      if (task == 1 && map && dither_) {
        palette_map_dither(*mapper_, rgb_frame, views_.current_view.get(), w, h);
        continue;
      }
      task -= whole_tasks;
      if (task >= plain_strips + half_strips) {
        const std::int32_t y = (task - plain_strips - half_strips) * rows_per_strip;
        const std::size_t first = row * static_cast<std::size_t>(y);
        expand_to_colours(views_.previous_view.get() + first, static_cast<std::int32_t>(row) * std::min(rows_per_strip, h - y),
                          views_.previous_view_rgb.get() + 3 * first, views_.palette_rgb);
        if (sum_quadrants) views_.sum_previous_quadrants(y, rows_per_strip);
        continue;
      }
      const bool plain = task < plain_strips;
      const std::int32_t strip = plain ? task : task - plain_strips;
      const std::int32_t y = strip * rows_per_strip;
      const std::int32_t rows = std::min(rows_per_strip, h - y);
      const std::uint8_t* source = rgb_frame + 3 * row * static_cast<std::size_t>(y);
      if (plain)
        palette_map(*mapper_, source, views_.current_view.get() + row * static_cast<std::size_t>(y), w, rows);
      else
        palette_map_half(*mapper_, source, views_.half_res_view.get() + row * static_cast<std::size_t>(y), w, rows);
    }
  });
  total_energy_ += energy;
}

// Every method draws its own block only, from the other views, and its
// payload reads nothing but its own block: a batch's payloads are emitted as
// soon as it is drawn, and coded_frame joins them in block order.
void TDefaultMethodCoder::draw_batch(std::int32_t batch) {
  const std::int32_t end = std::min(views_.grid.block_count, (batch + 1) * blocks_per_batch);
  TBytes& payloads = batch_payloads_[static_cast<std::size_t>(batch)];
  payloads.clear();
  for (std::int32_t n = batch * blocks_per_batch; n < end; ++n) {
    const TBlockCandidate& chosen = *rate_.chosen(n);
    apply_candidate(chosen, views_);
    emit_candidate(chosen, views_, payloads);
    payload_ends_[static_cast<std::size_t>(n)] = static_cast<std::uint32_t>(payloads.size());
    codes_[static_cast<std::size_t>(n)] = chosen.code;
  }
}

void TDefaultMethodCoder::draw_chosen_on_workers() {
  pool_->for_each_batch(batch_count(), worker_count(), [&](std::int32_t, std::int32_t batch) { draw_batch(batch); });
}

void TDefaultMethodCoder::evaluate_next_pictures(TWorker& worker, std::int32_t batch) {
  const std::uint8_t* const mapped = next_premapped_;
  const std::uint8_t* const half_res = mapped + views_.grid.view_bytes();
  const std::int32_t end = std::min(views_.grid.block_count, (batch + 1) * blocks_per_batch);
  for (std::int32_t n = batch * blocks_per_batch; n < end; ++n)
    worker.encoder.evaluate_picture_methods(next_rgb_, mapped, half_res, n, block_pictures_[static_cast<std::size_t>(n)]);
  keep_batch_messages(worker, batch);
}

void TDefaultMethodCoder::finish_beside_next_frame(std::int32_t budget) {
  // The next frame's picture methods read its own pictures and write what
  // its blocks keep of them; the steps read the chains' store and the drawing
  // writes this frame's view: nothing is shared but the tables all read.
  evaluated_premapped_ = next_premapped_;
  pool_->for_each_batch_beside(
      batch_count(), worker_count(),
      [&](std::int32_t w, std::int32_t batch) { evaluate_next_pictures(*workers_[static_cast<std::size_t>(w)], batch); },
      [&] {
        rate_.step_to_budget(budget);
        rate_.finish_frame();
        const std::int32_t draw_batches = static_cast<std::int32_t>(batch_payloads_.size());
        for (std::int32_t batch = 0; batch < draw_batches; ++batch) draw_batch(batch);
      });
  pictures_evaluated_ = true;
}

void TDefaultMethodCoder::finish_and_offer_next_frame(std::int32_t budget) {
  // The next frame's copies read this frame's view at their own block only
  // (no motion search), so a batch is drawn and then offered by the same
  // worker; its chains overwrite the store of the batch's own blocks, whose
  // chosen entries the drawing has just read (it keeps their codes). The
  // offers need every picture method of their batch and the steps: they are
  // a job of their own after those.
  const std::uint8_t* const rgb_frame = next_rgb_;
  const TFrameEncoder::TCopyViews next_views{next_premapped_, views_.current_view.get(), views_.previous_view.get()};
  const std::int32_t blocks = views_.grid.block_count;
  pool_->for_each_batch_beside(
      batch_count(), worker_count(),
      [&](std::int32_t w, std::int32_t batch) { evaluate_next_pictures(*workers_[static_cast<std::size_t>(w)], batch); },
      [&] {
        rate_.step_to_budget(budget);
        rate_.finish_frame();
      });
  pool_->for_each_batch(batch_count(), worker_count(), [&](std::int32_t w, std::int32_t batch) {
    TWorker& worker = *workers_[static_cast<std::size_t>(w)];
    draw_batch(batch);
    const std::int32_t end = std::min(blocks, (batch + 1) * blocks_per_batch);
    for (std::int32_t n = batch * blocks_per_batch; n < end; ++n) {
      const std::int32_t count =
          worker.encoder.offer_candidates(rgb_frame, next_views, n, block_pictures_[static_cast<std::size_t>(n)]);
      chain_bytes_[static_cast<std::size_t>(n)] = rate_.store_chain(n, worker.encoder.candidates(), count);
    }
  });
  evaluated_premapped_ = next_premapped_;
  pictures_evaluated_ = chains_offered_ = true;
}

void TDefaultMethodCoder::compress_frame(const std::uint8_t* rgb_frame, std::int32_t budget, bool high_quality,
                                         const std::uint8_t* prepared, const TFrameToCode* next) {
  if (!palette_) throw std::logic_error("compress_frame before setup_encoder");
  premapped_ = prepared;
  // The next frame is begun on only with this one's mappings made ahead too.
  if (prepared && next && next->prepared) {
    next_rgb_ = next->rgb;
    next_premapped_ = next->prepared;
  }
  // With workers, the colours of the previous view, which the motion search
  // reads, are expanded on them with the mappings. -hq searches motion, and
  // so does a refined palette (near displacements only).
  const bool motion = high_quality || palette_->refined;
  views_.rotate_views(motion && !pool_);
  const bool expand = pool_ && motion && views_.previous_view;
  const std::size_t view_bytes = static_cast<std::size_t>(views_.grid.view_bytes());
  if (expand && !views_.previous_view_rgb)
    views_.previous_view_rgb = std::make_unique_for_overwrite<std::uint8_t[]>(3 * view_bytes);
  // The whole search's lower bounds: the previous view's quadrant sums,
  // summed with the colours.
  const bool sum_quadrants = high_quality && views_.previous_view;
  if (sum_quadrants && !views_.previous_quadrant_sums)
    views_.previous_quadrant_sums = std::make_unique_for_overwrite<std::uint64_t[]>(view_bytes);
  if (sum_quadrants && !pool_) views_.sum_previous_quadrants(0, views_.grid.height);
  // Picture methods and chains evaluated ahead count for the frame they were
  // made of only, and the chains only where no motion is searched.
  if (premapped_ != evaluated_premapped_) pictures_evaluated_ = false;
  chains_stored_ = pictures_evaluated_ && chains_offered_ && !motion;
  chains_offered_ = false;
  evaluated_premapped_ = nullptr;
  if (premapped_) {
    std::copy_n(premapped_, view_bytes, views_.current_view.get());
    std::copy_n(premapped_ + view_bytes, view_bytes, views_.half_res_view.get());
    double energy = 0.0;
    std::memcpy(&energy, premapped_ + 2 * view_bytes, sizeof energy);
    total_energy_ += energy;
    premapped_ = nullptr;
    if (expand) map_frame_on_workers(rgb_frame, false, true, sum_quadrants);
  } else if (pool_) {
    map_frame_on_workers(rgb_frame, true, expand, sum_quadrants);
  } else {
    map_frame(rgb_frame);
    total_energy_ += encoder_.frame_energy(rgb_frame);
  }
  views_.previous_quadrants_summed = sum_quadrants;
  rate_.reset_frame();
  evaluate_blocks(rgb_frame, high_quality);
  if (pool_ && next_rgb_ && next_premapped_ && !motion) {
    finish_and_offer_next_frame(budget);
  } else if (pool_ && next_rgb_ && next_premapped_) {
    finish_beside_next_frame(budget);
  } else {
    rate_.step_to_budget(budget);
    rate_.finish_frame();
    // The chosen methods draw the decoder view of the frame, block by block.
    if (pool_) {
      draw_chosen_on_workers();
    } else {
      const std::int32_t blocks = views_.grid.block_count;
      for (std::int32_t n = 0; n < blocks; ++n) apply_candidate(*rate_.chosen(n), views_);
    }
  }
  next_rgb_ = next_premapped_ = nullptr;
  frame_coded_ = true;
}

TCodedFrame TDefaultMethodCoder::coded_frame() const {
  if (!frame_coded_) throw std::logic_error("coded_frame before compress_frame");
  const std::int32_t blocks = views_.grid.block_count;
  std::size_t base = 0;
  TCodedFrame coded;
  coded.codes.reserve(static_cast<std::size_t>(blocks));
  coded.payload_ends.reserve(static_cast<std::size_t>(blocks));
  if (pool_) {
    // The payloads the workers emitted with the drawing, batch after batch.
    for (std::int32_t n = 0; n < blocks; ++n) {
      if (n % blocks_per_batch == 0) {
        const TBytes& payloads = batch_payloads_[static_cast<std::size_t>(n / blocks_per_batch)];
        base = coded.payloads.size();
        coded.payloads.insert(coded.payloads.end(), payloads.begin(), payloads.end());
      }
      coded.codes.push_back(codes_[static_cast<std::size_t>(n)]);
      coded.payload_ends.push_back(static_cast<std::uint32_t>(base) + payload_ends_[static_cast<std::size_t>(n)]);
    }
    return coded;
  }
  for (std::int32_t n = 0; n < blocks; ++n) {
    const TBlockCandidate& chosen = *rate_.chosen(n);
    emit_candidate(chosen, views_, coded.payloads);
    coded.add_block(chosen.code);
  }
  return coded;
}

TCodedFrame TDefaultMethodCoder::code_frame(const TFrameToCode& current, const TFrameToCode* next,
                                            std::int32_t chunk_audio_bytes) {
  compress_frame(current.rgb, frame_budget(chunk_audio_bytes), high_quality_, current.prepared, next);
  return coded_frame();
}
