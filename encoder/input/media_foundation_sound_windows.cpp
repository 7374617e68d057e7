// Media Foundation's sound of a movie as PCM: see media_foundation_input.h.
#include "input/media_foundation_input.h"

#include <mfapi.h>
#include <mferror.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "input/four_character_code.h"
#include "input/media_foundation_pictures.h"
#include "input/media_foundation_reader.h"
#include "input/mp4_edit_list.h"

namespace {

// Names for the wave format tags of Media Foundation's sound subtypes that
// the converter's own table lacks.
std::string sound_codec_name(std::uint32_t tag) {
  // Tags without a name here, and the 0 that open_reader passes for subtypes wider than 16 bits,
  // give an empty name.
  switch (tag) {
    case 0x1610:
      return "AAC";
    case 0x0160:
    case 0x0161:
    case 0x0162:
    case 0x0163:
      return "WMA";
    case 0x0050:
      return "MPEG audio";
    case 0x0003:
      return "PCM float";
    case 0xF1AC:
      return "FLAC";
    case 0x6C61:
      return "ALAC";
    case 0x704F:
      return "Opus";
    default:
      return "";
  }
}

}  // namespace

// The state behind TMediaFoundationAudio. open settles the PCM format and reads one block ahead to
// learn the start time; decode_more hands that block out first and then reads on; restart begins
// again with a new reader in the same format.
class TMediaFoundationAudioState {
 public:
  std::wstring path;
  IMFSourceReader* reader = nullptr;
  TAudioStreamInfo info;
  double start_seconds = 0.0;
  // Filled by open and emptied by the first decode_more. restart and reopen_as drop it, because
  // their new reader delivers the same sound again.
  std::vector<std::uint8_t> carry;  // PCM read ahead (the first block)
  // Set at the end of the stream, on a failed read, on a change of format and after too many empty
  // reads. Only open_reader clears it, so until then read_block returns 0.
  bool ended = false;
  // Both wishes outlive the open that used them, so a later restart negotiates the same format
  // again.
  std::uint32_t wanted_rate = 0;  // asked for; 0: the track's own
  std::uint16_t wanted_channels = 0;

  ~TMediaFoundationAudioState() { close_reader_for_good(reader); }
  int open(const std::wstring& name);
  int decode_more(std::vector<std::uint8_t>& out);
  bool restart();

 private:
  // With describe set, the source and target formats are recorded in info; without it, info stays
  // as it is and the negotiated format must equal the recorded one.
  HRESULT open_reader(bool describe);
  // Appends one block to out and returns its size in bytes, 0 at the end, or a failure code.
  int read_block(std::vector<std::uint8_t>& out, LONGLONG* time);
};

HRESULT TMediaFoundationAudioState::open_reader(bool describe) {
  ended = false;
  const DWORD audio = static_cast<DWORD>(MF_SOURCE_READER_FIRST_AUDIO_STREAM);
  // This closes the previous reader first, so reading starts over at the beginning of the track
  // without a seek.
  HRESULT r = open_stream_reader(path, audio, reader);
  if (FAILED(r)) return r;
  TComPtr<IMFMediaType> native;
  r = reader->GetNativeMediaType(audio, 0, native.out());
  if (FAILED(r)) return r;
  GUID subtype{};
  native->GetGUID(MF_MT_SUBTYPE, &subtype);
  const UINT32 channels = MFGetAttributeUINT32(native.get(), MF_MT_AUDIO_NUM_CHANNELS, 0);
  const UINT32 rate = MFGetAttributeUINT32(native.get(), MF_MT_AUDIO_SAMPLES_PER_SECOND, 0);
  const UINT32 bits = MFGetAttributeUINT32(native.get(), MF_MT_AUDIO_BITS_PER_SAMPLE, 0);
  // A missing attribute reads as 0 and is refused here. The bit depth isn't checked, since
  // compressed sound need not state one.
  if (channels == 0 || rate == 0 || channels > 64) return MF_E_INVALIDMEDIATYPE;
  if (describe) {
    TWaveFormat& source = info.source;
    // Subtypes that are not wave format tags have codes above 0xFFFF; they are recorded as 0
    // rather than cut to a misleading tag.
    source.format_tag = static_cast<std::uint16_t>(subtype_code(subtype) <= 0xFFFF ? subtype_code(subtype) : 0);
    source.channels = static_cast<std::uint16_t>(channels);
    source.samples_per_sec = rate;
    source.bits_per_sample = static_cast<std::uint16_t>(std::min<UINT32>(bits, 0xFFFF));
    source.block_align = static_cast<std::uint16_t>(MFGetAttributeUINT32(native.get(), MF_MT_AUDIO_BLOCK_ALIGNMENT, 0));
    source.avg_bytes_per_sec = MFGetAttributeUINT32(native.get(), MF_MT_AUDIO_AVG_BYTES_PER_SECOND, 0);
    info.codec_name = sound_codec_name(source.format_tag);
  }
  // What the MVE sound carries: 8-bit PCM stays 8-bit, everything else 16
  // bits; more than two channels mixed down to stereo; the track's own rate
  // unless it is faster than an MVE header can state.
  const bool pcm8 = subtype == MFAudioFormat_PCM && bits == 8;
  TWaveFormat target;
  target.format_tag = wave_format_pcm;
  target.channels = wanted_channels != 0 ? wanted_channels : static_cast<std::uint16_t>(std::min<UINT32>(channels, 2));
  target.samples_per_sec = wanted_rate != 0                   ? wanted_rate
                           : rate > largest_mve_sample_rate ? resampled_sample_rate
                                                            : rate;
  target.bits_per_sample = pcm8 ? 8 : 16;
  // Stereo at 16 bits gives 2 * 16 / 8 = 4 bytes a sample frame, and at 44100 Hz 176400 bytes a
  // second.
  target.block_align = static_cast<std::uint16_t>(target.channels * target.bits_per_sample / 8);
  target.avg_bytes_per_sec = target.samples_per_sec * target.block_align;
  TComPtr<IMFMediaType> type;
  r = make_output_type(MFMediaType_Audio, MFAudioFormat_PCM, type.out());
  if (SUCCEEDED(r)) r = type->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, target.channels);
  if (SUCCEEDED(r)) r = type->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, target.samples_per_sec);
  if (SUCCEEDED(r)) r = type->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, target.bits_per_sample);
  if (SUCCEEDED(r)) r = type->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, target.block_align);
  if (SUCCEEDED(r)) r = type->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, target.avg_bytes_per_sec);
  if (SUCCEEDED(r)) r = reader->SetCurrentMediaType(audio, nullptr, type.get());
  if (FAILED(r)) return r;
  // What the reader agreed to deliver is what is handed out.
  TComPtr<IMFMediaType> current;
  r = reader->GetCurrentMediaType(audio, current.out());
  if (FAILED(r)) return r;
  GUID current_subtype{};
  current->GetGUID(MF_MT_SUBTYPE, &current_subtype);
  target.channels = static_cast<std::uint16_t>(MFGetAttributeUINT32(current.get(), MF_MT_AUDIO_NUM_CHANNELS, 0));
  target.samples_per_sec = MFGetAttributeUINT32(current.get(), MF_MT_AUDIO_SAMPLES_PER_SECOND, 0);
  target.bits_per_sample =
      static_cast<std::uint16_t>(MFGetAttributeUINT32(current.get(), MF_MT_AUDIO_BITS_PER_SAMPLE, 0));
  // The reader's answer is checked afresh, as the fields just read may differ from the request and
  // are 0 where an attribute is missing.
  if (current_subtype != MFAudioFormat_PCM || target.channels < 1 || target.channels > 2 ||
      (target.bits_per_sample != 8 && target.bits_per_sample != 16) || target.samples_per_sec == 0 ||
      target.samples_per_sec > largest_mve_sample_rate)
    return MF_E_INVALIDMEDIATYPE;
  target.block_align = static_cast<std::uint16_t>(target.channels * target.bits_per_sample / 8);
  target.avg_bytes_per_sec = target.samples_per_sec * target.block_align;
  if (describe) {
    info.target = target;
  } else if (std::memcmp(&target, &info.target, sizeof target) != 0) {
    return MF_E_INVALIDMEDIATYPE;  // a restart must deliver what the first open did
  }
  return S_OK;
}

int TMediaFoundationAudioState::read_block(std::vector<std::uint8_t>& out, LONGLONG* time) {
  const DWORD audio = static_cast<DWORD>(MF_SOURCE_READER_FIRST_AUDIO_STREAM);
  // The count starts anew with each call, so only empty reads in a row use it up.
  for (int empty = 0; !ended && empty < most_empty_reads; ++empty) {
    DWORD stream = 0, flags = 0;
    LONGLONG at = 0;
    TComPtr<IMFSample> sample;
    HRESULT r = reader->ReadSample(audio, 0, &stream, &flags, &at, sample.out());
    if (FAILED(r) || (flags & MF_SOURCE_READERF_ERROR)) {
      ended = true;
      return windows_failure_code(FAILED(r) ? r : E_FAIL);
    }
    // A change of format midway would change what the bytes mean.
    if (flags & MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED) {
      ended = true;
      return windows_failure_code(MF_E_INVALIDMEDIATYPE);
    }
    // Data that comes along with this flag is still delivered below; the next call then returns 0.
    if (flags & MF_SOURCE_READERF_ENDOFSTREAM) ended = true;
    if (sample.get() == nullptr) continue;
    const std::size_t before = out.size();
    if (!copy_sample(sample.get(), out)) {
      ended = true;
      return windows_failure_code(E_FAIL);
    }
    // Whole samples only.
    const std::size_t align = std::max<std::uint16_t>(info.target.block_align, 1);
    // Only the newly added bytes are trimmed; what out held before stays. With 10 bytes before, 7
    // added and an alignment of 4, the size becomes 10 + 7 / 4 * 4 = 14, and the 3 odd bytes are
    // dropped.
    out.resize(before + (out.size() - before) / align * align);
    if (out.size() == before) continue;
    if (time != nullptr) *time = at;
    return static_cast<int>(out.size() - before);
  }
  ended = true;
  return 0;
}

int TMediaFoundationAudioState::open(const std::wstring& name) {
  path = name;
  HRESULT r = open_reader(true);
  if (FAILED(r)) return windows_failure_code(r);
  info.reader = media_foundation_reader_name;
  // False only when the track is already PCM with the bit depth, channels and rate that are handed
  // out.
  info.needs_conversion =
      info.source.format_tag != wave_format_pcm || info.source.bits_per_sample != info.target.bits_per_sample ||
      info.source.channels != info.target.channels || info.source.samples_per_sec != info.target.samples_per_sec;
  info.duration_seconds = presentation_seconds(reader);
  // Counted at the source's rate, not the target's: 2.5 seconds at 44100 Hz are 110250 samples. An
  // unknown duration, -1, gives 0.
  info.length_samples =
      info.duration_seconds > 0 ? std::llround(info.duration_seconds * info.source.samples_per_sec) : 0;
  info.can_seek = true;
  // The first block tells when the track starts; it is kept for the first read.
  LONGLONG time = 0;
  // A track that ends before giving any sound fails to open.
  const int n = read_block(carry, &time);
  if (n <= 0) return windows_failure_code(n < 0 ? n : MF_E_END_OF_STREAM);
  // The block's time is in 100-nanosecond units, so 5000000 goes in as 0.5 seconds.
  start_seconds = presented_seconds(path, "soun", static_cast<double>(time) / clock_units_per_second);
  return 0;
}

int TMediaFoundationAudioState::decode_more(std::vector<std::uint8_t>& out) {
  // The kept block is returned alone, without touching the reader; reading resumes with the next
  // call.
  if (!carry.empty()) {
    out.insert(out.end(), carry.begin(), carry.end());
    const int n = static_cast<int>(carry.size());
    carry.clear();
    return n;
  }
  // The reader is null before an open and after one that could not create it.
  if (reader == nullptr) return 0;
  return read_block(out, nullptr);
}

// start_seconds and info keep the values of the first open.
bool TMediaFoundationAudioState::restart() {
  carry.clear();
  return SUCCEEDED(open_reader(false));
}

TMediaFoundationAudio::TMediaFoundationAudio() : state_(std::make_unique<TMediaFoundationAudioState>()) {}
// Defined here, where the state class is complete, as its deletion needs.
TMediaFoundationAudio::~TMediaFoundationAudio() = default;
int TMediaFoundationAudio::open(const std::wstring& path) { return state_->open(path); }
int TMediaFoundationAudio::reopen_as(std::uint32_t sample_rate, std::uint16_t channels) {
  // A 0 in either argument brings back the default choice for it. info is then described anew by
  // open.
  state_->wanted_rate = sample_rate;
  state_->wanted_channels = channels;
  // read_block appends, so a block left from the old format would otherwise come before the new
  // one.
  state_->carry.clear();
  return state_->open(state_->path);
}
const TAudioStreamInfo& TMediaFoundationAudio::info() const { return state_->info; }
double TMediaFoundationAudio::start_seconds() const { return state_->start_seconds; }
int TMediaFoundationAudio::decode_more(std::vector<std::uint8_t>& out) { return state_->decode_more(out); }
bool TMediaFoundationAudio::restart() { return state_->restart(); }

