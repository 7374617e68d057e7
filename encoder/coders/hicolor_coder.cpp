/*
 * Codes a frame by fitting a list of candidates to each 8x8 block, having the rate control pick
 * one per block within a byte budget, and emitting the picks. code_frame rotates the views and
 * reduces the picture to 15 bits, then evaluate_and_store fills each block's own slots in fitted_,
 * records_ and chain_bytes_. From there the work is serial: the chains are queued and stepped to
 * the budget, and the chosen blocks are drawn and emitted. Evaluation has to be complete before
 * drawing starts, because it reads views_, which the drawing changes.
 */
#include "coders/hicolor_coder.h"

#include <algorithm>

#include "colours/colour15_reduction.h"

namespace {
// Blocks a worker takes at a time.
constexpr std::int32_t blocks_per_batch = 16;
}  // namespace

THicolorCoder::THicolorCoder(const TRunSettings& settings, const TMovieInfo& movie, const TFrameCounters& counters,
                             const TMveFile& file, std::int32_t first_frame, std::int32_t last_frame,
                             std::ostream& console, TWorkerPool* pool)
    : settings_(settings),
      rate_(settings, movie, counters, file, first_frame, last_frame, console),
      width_(movie.padded_width),
      height_(movie.padded_height),
      block_cols_(movie.padded_width / 8),
      block_count_(movie.padded_width / 8 * (movie.padded_height / 8)) {
  views_.setup(width_, height_);
  rate_.setup(block_count_);
  // Block n owns slots n * 13 to n * 13 + 12 of both fitted_ and records_. They are sized once,
  // here, because the candidate lists hold pointers into records_ that a later resize would
  // invalidate.
  fitted_.resize(static_cast<std::size_t>(block_count_) * max_candidates);
  records_.resize(fitted_.size());
  chain_bytes_.assign(static_cast<std::size_t>(block_count_), 0);
  const std::int32_t threads =
      pool != nullptr ? pool->size() : settings.threads > 0 ? settings.threads : machine_cores();
  const std::int32_t batches = (block_count_ + blocks_per_batch - 1) / blocks_per_batch;
  // More workers than batches would have nothing to do: 40 blocks make 3 batches, so 8 threads
  // give 3 workers.
  workers_ = std::min(threads, batches);
  if (workers_ > 1 && pool == nullptr) own_pool_ = std::make_unique<TWorkerPool>(workers_);
  // With a single worker pool_ stays null even if the caller gave a pool, and code_frame then
  // evaluates on its own thread.
  if (workers_ > 1) pool_ = pool != nullptr ? pool : own_pool_.get();
}

std::int32_t THicolorCoder::evaluate_block(const std::uint8_t* rgb_frame, std::int32_t n,
                                           const TBlockCandidate** list) {
  const std::int32_t row = n / block_cols_;
  const std::int32_t column = n % block_cols_;
  // Index of the block's top left pixel: with width_ 640, block 81 is row 1, column 1, so 1 * 8 *
  // 640 + 8 = 5128.
  const std::int32_t offset = row * 8 * width_ + column * 8;
  TSourceBlock source;
  read_source_block(rgb_frame, width_, offset, source);
  THicolorBlock* fitted = &fitted_[static_cast<std::size_t>(n) * max_candidates];
  TBlockCandidate* records = &records_[static_cast<std::size_t>(n) * max_candidates];
  std::int32_t count = 0;
  // Makes the record for the fitted block at index count, then moves count on. The block must be
  // complete, its code included, before this runs.
  auto offer = [&](std::int32_t error) {
    TBlockCandidate& r = records[count];
    r = TBlockCandidate{};
    r.code = fitted[count].code;
    r.error = error;
    r.size = hicolor_payload_size(fitted[count]);
    r.offset = count;  // which fitted block it is
    list[count] = &r;
    ++count;
  };
  // Clears the slot, which still holds what was fitted there for the frame before. count moves
  // only in offer, so a second call without an offer between them returns the same slot.
  const auto next = [&]() -> THicolorBlock& { return fitted[count] = THicolorBlock{}; };
  offer(fit_raw(source, picture15_.data() + offset, width_, next()));
  if (!views_.previous.empty()) {
    next().code = 0x0;
    offer(picture_error(source, views_.previous.data() + offset, width_, unavailable_error));
  }
  if (!views_.two_back.empty()) {
    next().code = 0x1;
    offer(picture_error(source, views_.current.data() + offset, width_, unavailable_error));
  }
  if (settings_.high_quality && !views_.previous.empty()) {
    // The whole reach of code 0x4, rows first; a displacement must keep the
    // block inside the picture (counted linearly, as a player does), and with
    // -compat its source may not cross the left or right edge either.
    const std::int32_t last_offset = (height_ - 8) * width_ + width_ - 8;
    std::int32_t best = unavailable_error;
    std::int32_t best_dx = 0, best_dy = 0;
    for (std::int32_t dy = -8; dy <= 7; ++dy)
      for (std::int32_t dx = -8; dx <= 7; ++dx) {
        if (dx == 0 && dy == 0) continue;  // the previous copy
        const std::int32_t source_offset = offset + dy * width_ + dx;
        if (source_offset < 0 || source_offset > last_offset) continue;
        if (settings_.compat && (column * 8 + dx < 0 || column * 8 + dx > width_ - 8)) continue;
        const std::int32_t e = picture_error(source, views_.previous.data() + source_offset, width_, best);
        // Strictly less, so among equal errors the first displacement met wins, counting up from
        // dy -8, dx -8.
        if (e < best) {
          best = e;
          best_dx = dx;
          best_dy = dy;
        }
      }
    if (best != unavailable_error) {
      THicolorBlock& motion = next();
      motion.code = 0x4;
      motion.dx = static_cast<std::int8_t>(best_dx);
      motion.dy = static_cast<std::int8_t>(best_dy);
      offer(best);
    }
  }
  // Fitted in pairs (two and four colours share their start): the pair's
  // blocks are the next two, offered in turn.
  std::int32_t errors[2];
  // Both slots are cleared and fitted while count still names the first. The first offer moves
  // count on, so the second one reads the four-colour block; the errors must stay in that same
  // order.
  const auto offer_pair = [&](auto fit_pair) {
    fitted[count] = fitted[count + 1] = THicolorBlock{};
    fit_pair(fitted[count], fitted[count + 1], errors);
    offer(errors[0]);
    offer(errors[1]);
  };
  offer_pair([&](THicolorBlock& two, THicolorBlock& four, std::int32_t* e) {
    fit_two_and_four_colour(source, THicolorLayout::pixels, two, four, e);
  });
  offer(fit_solid(source, next()));
  offer(fit_quad_solid(source, next()));
  offer_pair([&](THicolorBlock& two, THicolorBlock& four, std::int32_t* e) {
    fit_quad_two_and_four_colour(source, two, four, e);
  });
  offer_pair([&](THicolorBlock& two, THicolorBlock& four, std::int32_t* e) {
    fit_two_and_four_colour(source, THicolorLayout::cells, two, four, e);
  });
  // With everything offered this is number 13: raw, two copies, motion, three pairs, solid, quad
  // solid and half resolution. A further candidate needs max_candidates raised, or it would write
  // into the next block's slots.
  offer(fit_half_res(source, next()));
  return count;
}

// Workers run this at the same time on separate ranges, end excluded. No two blocks share a slot
// of fitted_, records_ or chain_bytes_, and list is local to the call; code added here must keep
// to block n's own data.
void THicolorCoder::evaluate_and_store(const std::uint8_t* rgb_frame, std::int32_t first, std::int32_t end) {
  const TBlockCandidate* list[max_candidates];
  for (std::int32_t n = first; n < end; ++n) {
    const std::int32_t count = evaluate_block(rgb_frame, n, list);
    chain_bytes_[static_cast<std::size_t>(n)] = rate_.store_chain(n, list, count);
  }
}

TCodedFrame THicolorCoder::code_frame(const TFrameToCode& current, const TFrameToCode* /*next*/,
                                      std::int32_t chunk_audio_bytes) {
  const std::uint8_t* rgb_frame = current.rgb;
  // The displacement stream's offset comes out of the frame's budget.
  const std::int32_t budget = std::max(rate_.frame_budget(chunk_audio_bytes) - 2, 0);
  if (frames_coded_ > 0) views_.rotate();
  ++frames_coded_;
  reduce_to_colour15(rgb_frame, width_, height_, settings_.dither, picture15_);
  std::uint64_t energy = 0;
  // Sum of squares over the source bytes, before the reduction to 15 bits: a pixel of 10, 20, 30
  // adds 100 + 400 + 900 = 1400.
  for (std::size_t i = 0, bytes = static_cast<std::size_t>(width_) * height_ * 3; i < bytes; ++i)
    energy += static_cast<std::uint32_t>(rgb_frame[i]) * rgb_frame[i];
  total_energy_ += static_cast<double>(energy);

  rate_.reset_frame();
  if (pool_) {
    const std::int32_t batches = (block_count_ + blocks_per_batch - 1) / blocks_per_batch;
    pool_->for_each_batch(batches, workers_, [&](std::int32_t, std::int32_t b) {
      // The last batch may be short, hence the minimum: 40 blocks are taken as 0 to 15, 16 to 31
      // and 32 to 39.
      evaluate_and_store(rgb_frame, b * blocks_per_batch, std::min((b + 1) * blocks_per_batch, block_count_));
    });
  } else {
    evaluate_and_store(rgb_frame, 0, block_count_);
  }
  for (std::int32_t n = 0; n < block_count_; ++n) rate_.queue_chain(n, chain_bytes_[static_cast<std::size_t>(n)]);
  rate_.step_to_budget(budget);
  rate_.finish_frame();

  TCodedFrame coded;
  coded.codes.reserve(static_cast<std::size_t>(block_count_));
  coded.payload_ends.reserve(static_cast<std::size_t>(block_count_));
  for (std::int32_t n = 0; n < block_count_; ++n) {
    const TBlockCandidate& chosen = *rate_.chosen(n);
    // chosen.offset is the position offer gave the candidate among its block's slots; it leads
    // from the rate control's record back to the fitted colours.
    const THicolorBlock& block =
        fitted_[static_cast<std::size_t>(n) * max_candidates + static_cast<std::size_t>(chosen.offset)];
    const std::int32_t offset = (n / block_cols_) * 8 * width_ + (n % block_cols_) * 8;
    draw_hicolor_block(block, views_, offset);
    emit_hicolor_block(block, coded.payloads);
    coded.add_block(block.code);
  }
  return coded;
}
