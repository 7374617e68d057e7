// TVideoDecoder and TAudioDecoder, the same on every platform: each call
// goes to the platform's state under a guard naming the file it reads (see
// media_fault_guard.h).
#include "input/media_input.h"

#include "input/media_decoder_states.h"
#include "input/media_fault_guard.h"

// Passes the decoders' calls on to a state object that each decoder creates at construction and
// owns until its end. Calls that open, decode, seek or tear down hold a guard for their whole
// length, while those that just read or set the state's fields go without one.
TVideoDecoder::TVideoDecoder() : state_(std::make_unique<TVideoDecoderState>()) {}
TVideoDecoder::~TVideoDecoder() {
  const TMediaCallGuard guard(state_->file_name);
  // Reset by hand while the guard stands: left to the member's own destruction, the state would be
  // torn down after the guard had gone.
  state_.reset();
}
int TVideoDecoder::open(const std::string& path) {
  // The guard takes its name from the argument, since the state is given the path only by the call
  // below.
  const TMediaCallGuard guard(path);
  return state_->open(path);
}
// A reference into the state, so it must not outlive the decoder.
const TVideoStreamInfo& TVideoDecoder::info() const { return state_->info; }
bool TVideoDecoder::open_decoder(std::int32_t width, std::int32_t height) {
  const TMediaCallGuard guard(state_->file_name);
  return state_->open_decoder(width, height, decoding_threads_);
}
bool TVideoDecoder::decode_frame(std::int64_t n, std::uint8_t* first_row, std::ptrdiff_t stride, TPixelOrder order) {
  const TMediaCallGuard guard(state_->file_name);
  return state_->decode_frame(n, first_row, stride, order);
}
std::int64_t TVideoDecoder::frames_decoded() const { return state_->decoded; }
std::int64_t TVideoDecoder::seeks() const { return state_->seeks; }
std::string TVideoDecoder::refusal_hint() const { return state_->refusal_hint; }

TAudioDecoder::TAudioDecoder() : state_(std::make_unique<TAudioDecoderState>()) {}
TAudioDecoder::~TAudioDecoder() {
  const TMediaCallGuard guard(state_->file_name);
  // As for video, the teardown has to happen inside the guard's scope.
  state_.reset();
}
int TAudioDecoder::open(const std::string& path, bool first_stream) {
  const TMediaCallGuard guard(path);
  return state_->open(path, first_stream);
}
std::optional<TAudioDecoderFailure> TAudioDecoder::open_decoder(const TSoundRequest& wanted) {
  const TMediaCallGuard guard(state_->file_name);
  return state_->open_decoder(wanted);
}
const TAudioStreamInfo& TAudioDecoder::info() const { return state_->info; }
int TAudioDecoder::decode_more(std::vector<std::uint8_t>& out) {
  const TMediaCallGuard guard(state_->file_name);
  return state_->decode_more(out);
}
bool TAudioDecoder::seek_to_sample(std::int64_t sample) {
  const TMediaCallGuard guard(state_->file_name);
  return state_->seek_to_sample(sample);
}
void TAudioDecoder::set_time_origin(double seconds) {
  // A flag of its own, so that an origin of 0 seconds differs from none set.
  state_->has_time_origin = true;
  state_->time_origin = seconds;
}
