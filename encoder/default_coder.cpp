/*
 * Codes a frame block by block: each block's candidate methods go into a chain, the rate control
 * settles on one per block for the given budget, and the chosen ones are drawn into the shared
 * views. setup_encoder has to run first; block_output then reads the choices left by the latest
 * compress_frame.
 */
#include "default_coder.h"

#include <stdexcept>
#include <string>

#include "palette.h"
#include "pixel_mapping.h"

TDefaultMethodCoder::TDefaultMethodCoder(const TRunSettings& settings, const TMovieInfo& movie,
                                         const TFrameCounters& counters, const TMveFile& file,
                                         std::int32_t first_frame, std::int32_t last_frame, std::ostream& console)
    : encoder_(views_, console), rate_(settings, movie, counters, file, first_frame, last_frame, console) {}

void TDefaultMethodCoder::setup_encoder(std::int32_t width, std::int32_t height, TPalette& palette, bool dither) {
  // Only the address is kept, so the palette must outlive the frames mapped with it; until it is
  // set, compress_frame throws.
  palette_ = &palette;
  views_.setup(width, height);
  encoder_.setup_palette_tables(palette, width);
  rate_.setup(views_.grid.block_count);
  dither_ = dither;
}

std::int32_t TDefaultMethodCoder::frame_budget(std::int32_t chunk_audio_bytes) {
  return rate_.frame_budget(chunk_audio_bytes);
}

void TDefaultMethodCoder::map_frame(const std::uint8_t* rgb_frame) {
  const std::int32_t w = views_.grid.width;
  const std::int32_t h = views_.grid.height;
  if (dither_)
    palette_map_dither(*palette_, rgb_frame, views_.current_view.get(), w, h);
  else
    palette_map(*palette_, rgb_frame, views_.current_view.get(), w, h);
  palette_map_half(*palette_, rgb_frame, views_.half_res_view.get(), w, h);
}

void TDefaultMethodCoder::compress_frame(const std::uint8_t* rgb_frame, std::int32_t budget, bool high_quality) {
  if (!palette_) throw std::logic_error("compress_frame before setup_encoder");
  views_.rotate_views(high_quality);
  map_frame(rgb_frame);
  total_energy_ += encoder_.frame_energy(rgb_frame);
  rate_.reset_frame();
  const std::int32_t blocks = views_.grid.block_count;
  for (std::int32_t n = 0; n < blocks; ++n) {
    const std::int32_t count = encoder_.evaluate_block(rgb_frame, n, high_quality);
    rate_.build_chain(n, encoder_.candidates(), count);
  }
  // The budget is spread over the whole frame, so this waits until every block has its chain.
  rate_.step_to_budget(budget);
  rate_.finish_frame();
  // The chosen methods draw the decoder view of the frame, block by block.
  for (std::int32_t n = 0; n < blocks; ++n) apply_candidate(*rate_.chosen(n), views_);
}

std::uint8_t TDefaultMethodCoder::block_output(std::int32_t block, TBytes& block_data) {
  if (block < 0 || block >= views_.grid.block_count || !rate_.chosen(block))
    throw std::out_of_range("block_output: no block " + std::to_string(block) + " was coded");
  emit_buffer_.clear();
  emit_candidate(*rate_.chosen(block), views_, emit_buffer_);
  // The buffer holds the byte to return, a length, then the data: with 5, 2, 10, 20 in it, 10 and
  // 20 are appended to block_data and 5 is returned.
  const std::size_t length = emit_buffer_[1];
  block_data.insert(block_data.end(), emit_buffer_.begin() + 2,
                    emit_buffer_.begin() + 2 + static_cast<std::ptrdiff_t>(length));
  return emit_buffer_[0];
}
