#include "coders/default_coder.h"

#include <algorithm>
#include <cstring>
#include <ostream>
#include <stdexcept>
#include <vector>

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

TFramePlan plan_frame(const TFrameFacts& frame) {
  // -hq searches motion, and so does a refined palette (near displacements only).
  const bool motion = frame.high_quality || frame.refined_palette;
  TFramePlan plan;
  plan.on_workers = frame.workers;
  plan.mapped_ahead = frame.prepared;
  plan.previous_colours = motion && frame.previous_view;
  plan.quadrant_sums = frame.high_quality && frame.previous_view;
  if (!frame.workers) return plan;
  // The chains made ahead were offered without a motion search: they count
  // only for a frame that searches none.
  if (frame.ahead == TFrameAhead::pictures_and_chains && !motion)
    plan.evaluation = TBlockEvaluation::chains_ahead;
  else if (frame.ahead != TFrameAhead::nothing)
    plan.evaluation = TBlockEvaluation::pictures_ahead;
  // The next frame is begun on only with this one's mappings made ahead too.
  // Its copies are offered with the drawing only where no motion is
  // searched: a motion search reads the whole drawn view, a copy its own
  // block of it.
  if (!frame.prepared || !frame.next_prepared)
    plan.finish = TFrameFinish::drawing_on_workers;
  else if (motion)
    plan.finish = TFrameFinish::beside_next_pictures;
  else
    plan.finish = TFrameFinish::beside_next_pictures_and_chains;
  return plan;
}

TFrameFacts TDefaultMethodCoder::frame_facts(bool high_quality, const std::uint8_t* prepared,
                                             const TFrameToCode* next) const {
  TFrameFacts frame;
  frame.workers = pool_ != nullptr;
  frame.high_quality = high_quality;
  frame.refined_palette = mapper_->refined();
  frame.previous_view = views_.current_view != nullptr;  // the last frame's, about to become the previous view
  frame.prepared = prepared != nullptr;
  frame.next_prepared = next != nullptr && next->rgb != nullptr && next->prepared != nullptr;
  // What was made ahead belongs to the frame it was made of only.
  if (work_ahead_.frame != nullptr && work_ahead_.frame == prepared) frame.ahead = work_ahead_.made;
  return frame;
}

TDefaultMethodCoder::TBlockRange TDefaultMethodCoder::batch_blocks(std::int32_t batch) const {
  return {batch * blocks_per_batch, std::min(views_.grid.block_count, (batch + 1) * blocks_per_batch)};
}

void TDefaultMethodCoder::evaluate_blocks(const TFramePlan& plan, const std::uint8_t* rgb_frame, bool high_quality) {
  const std::int32_t blocks = views_.grid.block_count;
  if (!plan.on_workers) {
    for (std::int32_t n = 0; n < blocks; ++n) {
      const std::int32_t count = encoder_.evaluate_block(rgb_frame, n, high_quality);
      rate_.build_chain(n, encoder_.candidates(), count);
    }
    return;
  }
  if (plan.evaluation != TBlockEvaluation::chains_ahead)
    store_chains_on_workers(rgb_frame, high_quality, plan.evaluation == TBlockEvaluation::pictures_ahead);
  // The picture methods made ahead kept their consistency lines for now.
  print_batch_messages();
  for (std::int32_t n = 0; n < blocks; ++n) rate_.queue_chain(n, chain_bytes_[static_cast<std::size_t>(n)]);
}

void TDefaultMethodCoder::store_chains_on_workers(const std::uint8_t* rgb_frame, bool high_quality,
                                                  bool pictures_ahead) {
  pool_->for_each_batch(batch_count(), worker_count(), [&](std::int32_t w, std::int32_t batch) {
    TWorker& worker = *workers_[static_cast<std::size_t>(w)];
    const TBlockRange range = batch_blocks(batch);
    for (std::int32_t n = range.first; n < range.end; ++n) {
      const std::int32_t count =
          pictures_ahead
              ? worker.encoder.offer_candidates(rgb_frame, n, high_quality, block_pictures_[static_cast<std::size_t>(n)])
              : worker.encoder.evaluate_block(rgb_frame, n, high_quality);
      chain_bytes_[static_cast<std::size_t>(n)] = rate_.store_chain(n, worker.encoder.candidates(), count);
    }
    keep_batch_messages(worker, batch);
  });
}

void TDefaultMethodCoder::keep_batch_messages(TWorker& worker, std::int32_t batch) {
  if (worker.messages.tellp() == 0) return;
  batch_messages_[static_cast<std::size_t>(batch)] = worker.messages.str();
  worker.messages.str(std::string());
}

void TDefaultMethodCoder::print_batch_messages() {
  for (std::string& messages : batch_messages_) {
    if (messages.empty()) continue;
    console_ << messages;
    messages.clear();
  }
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
  if (!mapper_) throw std::logic_error("prepare_frame before setup_encoder");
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

namespace {
// One piece of a frame's mappings on the workers.
struct TMappingTask {
  enum TKind : std::uint8_t { energy, dither, plain_strip, half_strip, previous_colours_strip } kind;
  std::int32_t first_row;
};

constexpr std::int32_t rows_per_strip = 16;

// The pieces, the long ones first: the error-diffusion scan and the energy
// sum run whole, each on one worker; the plain and the half-resolution
// mappings and the previous view's colours in strips of rows (an even
// number, so that no 2x2 cell is split) on the others.
std::vector<TMappingTask> mapping_tasks(std::int32_t height, bool map, bool dither, bool expand_previous) {
  std::vector<TMappingTask> tasks;
  const auto add_strips = [&](TMappingTask::TKind kind) {
    for (std::int32_t y = 0; y < height; y += rows_per_strip) tasks.push_back({kind, y});
  };
  if (map) {
    tasks.push_back({TMappingTask::energy, 0});
    if (dither) tasks.push_back({TMappingTask::dither, 0});
    if (!dither) add_strips(TMappingTask::plain_strip);
    add_strips(TMappingTask::half_strip);
  }
  if (expand_previous) add_strips(TMappingTask::previous_colours_strip);
  return tasks;
}
}  // namespace

void TDefaultMethodCoder::map_frame_on_workers(const std::uint8_t* rgb_frame, bool map, bool expand_previous,
                                               bool sum_quadrants) {
  // The mappings only read the palette's mapper (setup_encoder), so they
  // may share it.
  const std::int32_t w = views_.grid.width;
  const std::int32_t h = views_.grid.height;
  const std::size_t row = static_cast<std::size_t>(w);
  const std::vector<TMappingTask> tasks = mapping_tasks(h, map, dither_, expand_previous);
  double energy = 0.0;
  pool_->for_each_in_order(static_cast<std::int32_t>(tasks.size()), pool_->size(), [&](std::int32_t, std::int32_t t) {
    const std::int32_t y = tasks[static_cast<std::size_t>(t)].first_row;
    const std::int32_t rows = std::min(rows_per_strip, h - y);
    const std::size_t first = row * static_cast<std::size_t>(y);
    const std::uint8_t* source = rgb_frame + 3 * first;
    switch (tasks[static_cast<std::size_t>(t)].kind) {
      case TMappingTask::energy:
        energy = encoder_.frame_energy(rgb_frame);
        break;
      case TMappingTask::dither:
        palette_map_dither(*mapper_, rgb_frame, views_.current_view.get(), w, h);
        break;
      case TMappingTask::plain_strip:
        palette_map(*mapper_, source, views_.current_view.get() + row * static_cast<std::size_t>(y), w, rows);
        break;
      case TMappingTask::half_strip:
        palette_map_half(*mapper_, source, views_.half_res_view.get() + row * static_cast<std::size_t>(y), w, rows);
        break;
      case TMappingTask::previous_colours_strip:
        expand_to_colours(views_.previous_view.get() + first, static_cast<std::int32_t>(row) * rows,
                          views_.previous_view_rgb.get() + 3 * first, views_.palette_rgb);
        if (sum_quadrants) views_.sum_previous_quadrants(y, rows_per_strip);
        break;
    }
  });
  total_energy_ += energy;
}

// Every method draws its own block only, from the other views, and its
// payload reads nothing but its own block: a batch's payloads are emitted as
// soon as it is drawn, and coded_frame joins them in block order.
void TDefaultMethodCoder::draw_batch(std::int32_t batch) {
  const TBlockRange range = batch_blocks(batch);
  TBytes& payloads = batch_payloads_[static_cast<std::size_t>(batch)];
  payloads.clear();
  for (std::int32_t n = range.first; n < range.end; ++n) {
    const TBlockCandidate& chosen = *rate_.chosen(n);
    apply_candidate(chosen, views_);
    emit_candidate(chosen, views_, payloads);
    payload_ends_[static_cast<std::size_t>(n)] = static_cast<std::uint32_t>(payloads.size());
    codes_[static_cast<std::size_t>(n)] = chosen.code;
  }
}

void TDefaultMethodCoder::choose_methods(std::int32_t budget) {
  rate_.step_to_budget(budget);
  rate_.finish_frame();
}

void TDefaultMethodCoder::finish_here(std::int32_t budget) {
  choose_methods(budget);
  // The chosen methods draw the decoder view of the frame, block by block.
  const std::int32_t blocks = views_.grid.block_count;
  for (std::int32_t n = 0; n < blocks; ++n) apply_candidate(*rate_.chosen(n), views_);
}

void TDefaultMethodCoder::finish_drawing_on_workers(std::int32_t budget) {
  choose_methods(budget);
  pool_->for_each_batch(batch_count(), worker_count(), [&](std::int32_t, std::int32_t batch) { draw_batch(batch); });
}

void TDefaultMethodCoder::evaluate_next_pictures(TWorker& worker, std::int32_t batch, const TFrameToCode& next) {
  const std::uint8_t* const mapped = next.prepared;
  const std::uint8_t* const half_res = mapped + views_.grid.view_bytes();
  const TBlockRange range = batch_blocks(batch);
  for (std::int32_t n = range.first; n < range.end; ++n)
    worker.encoder.evaluate_picture_methods(next.rgb, mapped, half_res, n, block_pictures_[static_cast<std::size_t>(n)]);
  keep_batch_messages(worker, batch);
}

void TDefaultMethodCoder::finish_beside_next_pictures(std::int32_t budget, const TFrameToCode& next) {
  // The next frame's picture methods read its own pictures and write what
  // its blocks keep of them; the steps read the chains' store and the drawing
  // writes this frame's view: nothing is shared but the tables all read.
  pool_->for_each_batch_beside(
      batch_count(), worker_count(),
      [&](std::int32_t w, std::int32_t batch) {
        evaluate_next_pictures(*workers_[static_cast<std::size_t>(w)], batch, next);
      },
      [&] {
        choose_methods(budget);
        for (std::int32_t batch = 0; batch < batch_count(); ++batch) draw_batch(batch);
      });
}

void TDefaultMethodCoder::finish_beside_next_pictures_and_chains(std::int32_t budget, const TFrameToCode& next) {
  // The next frame's copies read this frame's view at their own block only
  // (no motion search), so a batch is drawn and then offered by the same
  // worker; its chains overwrite the store of the batch's own blocks, whose
  // chosen entries the drawing has just read (it keeps their codes). The
  // offers need every picture method of their batch and the steps: they are
  // a job of their own after those.
  const TFrameEncoder::TCopyViews next_views{next.prepared, views_.current_view.get(), views_.previous_view.get()};
  pool_->for_each_batch_beside(
      batch_count(), worker_count(),
      [&](std::int32_t w, std::int32_t batch) {
        evaluate_next_pictures(*workers_[static_cast<std::size_t>(w)], batch, next);
      },
      [&] { choose_methods(budget); });
  pool_->for_each_batch(batch_count(), worker_count(), [&](std::int32_t w, std::int32_t batch) {
    TWorker& worker = *workers_[static_cast<std::size_t>(w)];
    draw_batch(batch);
    const TBlockRange range = batch_blocks(batch);
    for (std::int32_t n = range.first; n < range.end; ++n) {
      const std::int32_t count =
          worker.encoder.offer_candidates(next.rgb, next_views, n, block_pictures_[static_cast<std::size_t>(n)]);
      chain_bytes_[static_cast<std::size_t>(n)] = rate_.store_chain(n, worker.encoder.candidates(), count);
    }
  });
}

void TDefaultMethodCoder::take_prepared_mappings(const std::uint8_t* prepared) {
  const std::size_t view_bytes = static_cast<std::size_t>(views_.grid.view_bytes());
  std::copy_n(prepared, view_bytes, views_.current_view.get());
  std::copy_n(prepared + view_bytes, view_bytes, views_.half_res_view.get());
  double energy = 0.0;
  std::memcpy(&energy, prepared + 2 * view_bytes, sizeof energy);
  total_energy_ += energy;
}

void TDefaultMethodCoder::map_frame_as_planned(const TFramePlan& plan, const std::uint8_t* rgb_frame,
                                               const std::uint8_t* prepared) {
  const std::size_t view_bytes = static_cast<std::size_t>(views_.grid.view_bytes());
  if (plan.previous_colours && !views_.previous_view_rgb)
    views_.previous_view_rgb = std::make_unique_for_overwrite<std::uint8_t[]>(3 * view_bytes);
  if (plan.quadrant_sums && !views_.previous_quadrant_sums)
    views_.previous_quadrant_sums = std::make_unique_for_overwrite<std::uint64_t[]>(view_bytes);
  if (plan.mapped_ahead) take_prepared_mappings(prepared);
  if (plan.on_workers) {
    // The previous view's colours (on this thread rotate_views expands them)
    // and quadrant sums are made on the workers with the mappings.
    if (!plan.mapped_ahead || plan.previous_colours)
      map_frame_on_workers(rgb_frame, !plan.mapped_ahead, plan.previous_colours, plan.quadrant_sums);
  } else {
    if (plan.quadrant_sums) views_.sum_previous_quadrants(0, views_.grid.height);
    if (!plan.mapped_ahead) {
      map_frame(rgb_frame);
      total_energy_ += encoder_.frame_energy(rgb_frame);
    }
  }
  views_.previous_quadrants_summed = plan.quadrant_sums;
}

void TDefaultMethodCoder::compress_frame(const std::uint8_t* rgb_frame, std::int32_t budget, bool high_quality,
                                         const std::uint8_t* prepared, const TFrameToCode* next) {
  if (!mapper_) throw std::logic_error("compress_frame before setup_encoder");
  const TFramePlan plan = plan_frame(frame_facts(high_quality, prepared, next));
  // What was made ahead is this frame's (plan.evaluation says what of it
  // counts) or no frame's.
  work_ahead_ = TWorkAhead{};
  views_.rotate_views(plan.previous_colours && !plan.on_workers);
  map_frame_as_planned(plan, rgb_frame, prepared);
  rate_.reset_frame();
  evaluate_blocks(plan, rgb_frame, high_quality);
  switch (plan.finish) {
    case TFrameFinish::here:
      finish_here(budget);
      break;
    case TFrameFinish::drawing_on_workers:
      finish_drawing_on_workers(budget);
      break;
    case TFrameFinish::beside_next_pictures:
      finish_beside_next_pictures(budget, *next);
      work_ahead_ = {next->prepared, TFrameAhead::pictures};
      break;
    case TFrameFinish::beside_next_pictures_and_chains:
      finish_beside_next_pictures_and_chains(budget, *next);
      work_ahead_ = {next->prepared, TFrameAhead::pictures_and_chains};
      break;
  }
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
