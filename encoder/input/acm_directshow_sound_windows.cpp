// The Windows media input's sound: the movie's track (or the "-w" file's)
// through AVIFile, the Audio Compression Manager decoding a compressed track
// to the PCM format it suggests; the generic sound source ("-da" and the
// fallback) through DirectShow's multimedia streaming, which hands out PCM of
// whatever file its filters can play; Media Foundation for the sound of a
// movie whose pictures it reads where AVIFile cannot open that sound.
#include "input/avifile_decoder_states.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "input/media_fault_guard.h"
#include "input/mp3_padding.h"
#include "input/track_alignment.h"
#include "input/windows_media_platform.h"

namespace {

// The published identifiers the multimedia streaming service is reached by;
// kept here so no import library has to carry them.
constexpr GUID clsid_filter_graph = {0xE436EBB3, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
constexpr GUID iid_graph_builder = {0x56A868A9, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
constexpr GUID clsid_am_multimedia_stream = {0x49C47CE5, 0x9BA4, 0x11D0, {0x82, 0x12, 0x00, 0xC0, 0x4F, 0xC3, 0x2C, 0x45}};
constexpr GUID iid_am_multimedia_stream = {0xBEBE595C, 0x9A6F, 0x11D0, {0x8F, 0xDE, 0x00, 0xC0, 0x4F, 0xD9, 0x18, 0x9D}};
constexpr GUID purpose_primary_audio = {0xA35FF56B, 0x9FDA, 0x11D0, {0x8F, 0xDF, 0x00, 0xC0, 0x4F, 0xD9, 0x18, 0x9D}};
constexpr GUID iid_audio_media_stream = {0xF7537560, 0xA3BE, 0x11D0, {0x82, 0x12, 0x00, 0xC0, 0x4F, 0xC3, 0x2C, 0x45}};
constexpr GUID clsid_am_audio_data = {0xF2468580, 0xAF8A, 0x11D0, {0x82, 0x12, 0x00, 0xC0, 0x4F, 0xC3, 0x2C, 0x45}};
constexpr GUID iid_audio_data = {0x54C719C0, 0xAF60, 0x11D0, {0x82, 0x12, 0x00, 0xC0, 0x4F, 0xC3, 0x2C, 0x45}};

}  // namespace

TAudioDecoderState::~TAudioDecoderState() {
  if (header_prepared) {
    // The header goes back with the sizes it was prepared with.
    header.cbSrcLength = static_cast<DWORD>(header.dwSrcUser);
    header.cbDstLength = static_cast<DWORD>(header.dwDstUser);
    acmStreamUnprepareHeader(conversion, &header, 0);
  }
  if (conversion != nullptr) acmStreamClose(conversion, 0);
  release_stream(stream);
  release(sample);
  release(audio_data);
  release(audio);
  release(media);
  release(multimedia);
}

int TAudioDecoderState::open(const std::string& name, bool first_stream) {
  start_platform_services();
  file_name = name;
  through_directshow = !first_stream;
  return through_directshow ? open_multimedia_stream(name) : open_avi_track(name);
}

int TAudioDecoderState::open_avi_track(const std::string& name) {
  HRESULT r = AVIStreamOpenFromFileA(&stream, name.c_str(), streamtypeAUDIO, 0, OF_READ, nullptr);
  if (r != 0) {
    stream = nullptr;
    if (movie_read_through_media_foundation(name)) {
      auto reader = std::make_unique<TMediaFoundationAudio>();
      if (reader->open(wide_name(name)) != 0) return windows_failure_code(r);
      info = reader->info();
      track_start_seconds = reader->start_seconds();
      foundation = std::move(reader);
      return 0;
    }
    return windows_failure_code(r);
  }
  r = AVIStreamInfoA(stream, &stream_info, sizeof stream_info);
  if (r != 0) return windows_failure_code(r);
  source_format = read_stream_format(stream, sizeof(WAVEFORMATEX));
  WAVEFORMATEX f;
  std::memcpy(&f, source_format.data(), sizeof f);
  // A PCM format may end before its extra-size field; it has no extra bytes.
  if (f.wFormatTag == WAVE_FORMAT_PCM) f.cbSize = 0;
  std::memcpy(source_format.data(), &f, sizeof f);
  info.source = wave_format_of(f);
  // The ACM's name for the format, for tags the converter has no name of its own for.
  ACMFORMATTAGDETAILSA details{};
  details.cbStruct = sizeof details;
  details.dwFormatTag = f.wFormatTag;
  if (acmFormatTagDetailsA(nullptr, &details, ACM_FORMATTAGDETAILSF_FORMATTAG) == 0) info.codec_name = details.szFormatTag;
  info.avi = stream_header_of(stream_info);
  info.length_samples = stream_info.dwLength;
  if (stream_info.dwRate != 0)
    track_start_seconds = static_cast<double>(stream_info.dwStart) * stream_info.dwScale / stream_info.dwRate;
  info.duration_seconds = stream_info.dwRate != 0 ? static_cast<double>(stream_info.dwLength) *
                                                        stream_info.dwScale / stream_info.dwRate
                                                  : -1.0;
  info.can_seek = true;
  return 0;
}

int TAudioDecoderState::open_multimedia_stream(const std::string& name) {
  // The filter graph only proves that DirectShow is there.
  IUnknown* graph = nullptr;
  HRESULT r = CoCreateInstance(clsid_filter_graph, nullptr, CLSCTX_INPROC_SERVER, iid_graph_builder,
                               reinterpret_cast<void**>(&graph));
  if (FAILED(r)) {
    info.service_missing = true;  // the generic source says so on its console
    return windows_failure_code(r);
  }
  release(graph);
  r = CoCreateInstance(clsid_am_multimedia_stream, nullptr, CLSCTX_INPROC_SERVER, iid_am_multimedia_stream,
                       reinterpret_cast<void**>(&multimedia));
  if (FAILED(r)) return windows_failure_code(r);
  // No graph thread of its own: every sample is updated on this thread.
  r = multimedia->Initialize(STREAMTYPE_READ, AMMSF_NOGRAPHTHREAD, nullptr);
  if (FAILED(r)) return windows_failure_code(r);
  r = multimedia->AddMediaStream(nullptr, &purpose_primary_audio, 0, &media);
  if (FAILED(r)) return windows_failure_code(r);
  r = media->QueryInterface(iid_audio_media_stream, reinterpret_cast<void**>(&audio));
  if (FAILED(r)) return windows_failure_code(r);
  const std::wstring wide = wide_name(name);
  r = multimedia->OpenFile(wide.c_str(), AMMSF_RUN);
  if (FAILED(r)) return windows_failure_code(r);
  WAVEFORMATEX f{};
  r = audio->GetFormat(&f);
  if (FAILED(r)) return windows_failure_code(r);
  info.source = wave_format_of(f);
  // Kept for a conversion to the rate and channels asked for (-ar, -ac).
  f.cbSize = 0;
  source_format.assign(reinterpret_cast<const std::uint8_t*>(&f), reinterpret_cast<const std::uint8_t*>(&f) + sizeof f);
  // A format that is not PCM is left to the caller to refuse (it has the message).
  if (f.wFormatTag != WAVE_FORMAT_PCM || f.nAvgBytesPerSec == 0) return 0;
  sample_buffer.assign(f.nAvgBytesPerSec, 0);
  r = CoCreateInstance(clsid_am_audio_data, nullptr, CLSCTX_INPROC_SERVER, iid_audio_data,
                       reinterpret_cast<void**>(&audio_data));
  if (FAILED(r)) return windows_failure_code(r);
  r = audio_data->SetBuffer(static_cast<DWORD>(sample_buffer.size()), sample_buffer.data(), 0);
  if (FAILED(r)) return windows_failure_code(r);
  r = audio_data->SetFormat(&f);
  if (FAILED(r)) return windows_failure_code(r);
  r = audio->CreateSample(audio_data, 0, &sample);
  if (FAILED(r)) return windows_failure_code(r);
  STREAM_TIME duration = 0;
  info.duration_seconds = SUCCEEDED(multimedia->GetDuration(&duration)) ? duration * 1e-7 : -1.0;
  info.length_samples = info.duration_seconds > 0 ? static_cast<std::int64_t>(info.duration_seconds * f.nSamplesPerSec) : 0;
  DWORD flags = 0;
  STREAM_TYPE type{};
  service_can_seek = SUCCEEDED(multimedia->GetInformation(&flags, &type)) && (flags & MMSSF_SUPPORTSEEK) != 0;
  if (const std::optional<TMp3Padding> padding = read_mp3_padding(name);
      padding && padding->sample_rate == f.nSamplesPerSec) {
    lead_in_left = padding->leading;
    stated_samples_left = padding->length;
  }
  // Before the first read every position can be reached, by dropping what lies before it.
  info.can_seek = true;
  return 0;
}

std::optional<TAudioDecoderFailure> TAudioDecoderState::open_decoder(const TSoundRequest& wanted) {
  TAudioDecoderStep step = TAudioDecoderStep::pcm_format;
  const WAVEFORMATEX* src = reinterpret_cast<const WAVEFORMATEX*>(source_format.data());
  // A rate or channel count asked for (-ar, -ac) that the track does not
  // have: the ACM converts to it, PCM (DirectShow's included) as well.
  const bool other_format = (wanted.sample_rate != 0 && wanted.sample_rate != info.source.samples_per_sec) ||
                            (wanted.channels != 0 && wanted.channels != info.source.channels);
  if (foundation) {
    // Media Foundation delivers PCM of its own: the format asked for, or the
    // one chosen at open.
    if (!other_format) return std::nullopt;
    const int r = foundation->reopen_as(wanted.sample_rate, wanted.channels);
    if (r != 0) return TAudioDecoderFailure{r, TAudioDecoderStep::conversion};
    info = foundation->info();
    track_start_seconds = foundation->start_seconds();
    return std::nullopt;
  }
  const bool stored_as_pcm = info.source.format_tag == WAVE_FORMAT_PCM;
  if ((through_directshow || stored_as_pcm) && !(stored_as_pcm && other_format)) {
    // PCM is handed on as it is stored (or as DirectShow delivers it; what is
    // not PCM there the caller refuses).
    info.target = info.source;
    info.needs_conversion = false;
    target.wFormatTag = info.source.format_tag;
  } else {
    // Only what is prescribed is fixed (the tag, and the rate and channels
    // asked for): the ACM chooses the rest.
    target = WAVEFORMATEX{};
    target.wFormatTag = WAVE_FORMAT_PCM;
    DWORD fixed = ACM_FORMATSUGGESTF_WFORMATTAG;
    if (wanted.sample_rate != 0) {
      target.nSamplesPerSec = wanted.sample_rate;
      fixed |= ACM_FORMATSUGGESTF_NSAMPLESPERSEC;
    }
    if (wanted.channels != 0) {
      target.nChannels = wanted.channels;
      fixed |= ACM_FORMATSUGGESTF_NCHANNELS;
    }
    MMRESULT m = acmFormatSuggest(nullptr, const_cast<WAVEFORMATEX*>(src), &target, sizeof target, fixed);
    if (m != 0) return TAudioDecoderFailure{-static_cast<int>(m), step};
    step = TAudioDecoderStep::decoder;
    m = acmStreamOpen(&conversion, nullptr, const_cast<WAVEFORMATEX*>(src), &target, nullptr, 0, 0,
                      ACM_STREAMOPENF_NONREALTIME);
    if (m != 0) {
      conversion = nullptr;
      return TAudioDecoderFailure{-static_cast<int>(m), step};
    }
    info.target = wave_format_of(target);
    info.target.extra_size = 0;
    info.needs_conversion = true;
  }
  if (through_directshow && !info.needs_conversion) return std::nullopt;
  step = TAudioDecoderStep::conversion;
  // One second of the track as stored: (rate div scale) samples of its block
  // alignment; DirectShow's second of PCM.
  const DWORD align = std::max<DWORD>(info.source.block_align, 1);
  const DWORD per_second = through_directshow    ? info.source.samples_per_sec
                           : stream_info.dwScale != 0 ? stream_info.dwRate / stream_info.dwScale
                                                      : 0;
  samples_per_read = static_cast<LONG>(std::clamp<DWORD>(per_second, 1, 1u << 20));
  source.assign(std::clamp<std::size_t>(std::size_t{per_second} * align, align, 64u << 20), 0);
  samples_per_read = static_cast<LONG>(source.size() / align);
  source_held = 0;
  read_position = static_cast<LONG>(stream_info.dwStart);
  end_reached = false;
  if (!info.needs_conversion) return std::nullopt;
  pcm.assign(std::clamp<std::size_t>(std::size_t{2} * target.nAvgBytesPerSec, 4096, 64u << 20), 0);
  header = ACMSTREAMHEADER{};
  header.cbStruct = sizeof header;
  header.pbSrc = source.data();
  header.cbSrcLength = static_cast<DWORD>(source.size());
  header.dwSrcUser = header.cbSrcLength;
  header.pbDst = pcm.data();
  header.cbDstLength = static_cast<DWORD>(pcm.size());
  header.dwDstUser = header.cbDstLength;
  MMRESULT m = acmStreamPrepareHeader(conversion, &header, 0);
  if (m != 0) return TAudioDecoderFailure{-static_cast<int>(m), step};
  header_prepared = true;
  if (through_directshow) return std::nullopt;
  // A track AVIFile cannot read is no track: Wine's AVIFile gives nothing of
  // MP3 stored in packets, and the caller then tries DirectShow, which can.
  if (read_avi_samples() == 0) return TAudioDecoderFailure{-static_cast<int>(MMSYSERR_READERROR), step};
  return std::nullopt;
}

// The next second of the track into the (empty) source buffer; 0 at its end.
int TAudioDecoderState::read_avi_samples() {
  // Past its end a stream must not be asked at all: Wine's AVIFile stops the
  // program on such a read instead of failing it.
  const std::int64_t end = std::int64_t{stream_info.dwStart} + stream_info.dwLength;
  if (end_reached || read_position < static_cast<LONG>(stream_info.dwStart) || read_position >= end) {
    end_reached = true;
    return 0;
  }
  const LONG wanted = static_cast<LONG>(std::min<std::int64_t>(samples_per_read, end - read_position));
  if (info.source.format_tag != WAVE_FORMAT_PCM) {
    // Compressed packets one at a time, each asked for with its exact size:
    // Wine's AVIFile reads a packet stream (MP3) up to the end of the buffer
    // it is given, past the end of the stream, where it stops the program.
    std::size_t held = 0;
    for (LONG k = 0; k < wanted; ++k) {
      LONG size = 0;
      if (AVIStreamRead(stream, read_position, 1, nullptr, 0, &size, nullptr) != 0 || size <= 0) break;
      if (held + static_cast<std::size_t>(size) > source.size()) {
        if (held > 0) break;
        ++read_position;  // a packet larger than a second of sound cannot be held: skipped
        continue;
      }
      LONG bytes = 0, samples = 0;
      if (AVIStreamRead(stream, read_position, 1, source.data() + held, size, &bytes, &samples) != 0 || samples != 1)
        break;
      held += static_cast<std::size_t>(std::clamp<LONG>(bytes, 0, size));
      ++read_position;
    }
    if (held == 0) end_reached = true;
    source_held = held;
    return static_cast<int>(held);
  }
  LONG bytes = 0, samples = 0;
  HRESULT r = AVIStreamRead(stream, read_position, wanted, source.data(),
                            static_cast<LONG>(source.size()), &bytes, &samples);
  if (r != 0 || samples <= 0 || bytes <= 0) {
    end_reached = true;
    return 0;
  }
  read_position += samples;
  source_held = static_cast<std::size_t>(std::min<LONG>(bytes, static_cast<LONG>(source.size())));
  return static_cast<int>(source_held);
}

// DirectShow's next PCM into the (empty) source buffer, for a conversion; 0 at its end.
int TAudioDecoderState::read_multimedia_samples() {
  std::vector<std::uint8_t> got;
  decode_stated_sound(got);
  source_held = std::min(got.size(), source.size());
  std::copy_n(got.begin(), source_held, source.begin());
  return static_cast<int>(source_held);
}

int TAudioDecoderState::decode_converted(std::vector<std::uint8_t>& out) {
  for (;;) {
    if (source_held == 0 && (through_directshow ? read_multimedia_samples() : read_avi_samples()) == 0) return 0;
    header.cbSrcLength = static_cast<DWORD>(source_held);
    header.cbDstLength = static_cast<DWORD>(pcm.size());
    MMRESULT m = acmStreamConvert(conversion, &header, restart_conversion ? ACM_STREAMCONVERTF_START : 0);
    restart_conversion = false;
    if (m != 0) {
      // The block is dropped: the rest of this chunk is silence and the next
      // read goes on after it (trying it again would fail the same way).
      source_held = 0;
      return -static_cast<int>(m);
    }
    const std::size_t used = std::min<std::size_t>(header.cbSrcLengthUsed, source_held);
    std::memmove(source.data(), source.data() + used, source_held - used);
    source_held -= used;
    const std::size_t made = std::min<std::size_t>(header.cbDstLengthUsed, pcm.size());
    if (made > 0) {
      out.insert(out.end(), pcm.begin(), pcm.begin() + static_cast<std::ptrdiff_t>(made));
      return static_cast<int>(made);
    }
    // A codec that takes nothing and gives nothing would hold these bytes
    // for ever: they cannot be decoded.
    if (used == 0) source_held = 0;
  }
}

int TAudioDecoderState::decode_from_multimedia_stream(std::vector<std::uint8_t>& out) {
  if (sample == nullptr || stream_ended) return 0;
  // Cleared first, so an update that delivers nothing cannot repeat the last sound.
  audio_data->SetActual(0);
  stream_read = true;
  HRESULT r = sample->Update(0, nullptr, nullptr, 0);
  if (FAILED(r)) {
    stream_ended = true;
    return 0;
  }
  // The update that reports the end still delivers what the sample holds.
  if (r == MS_S_ENDOFSTREAM) stream_ended = true;
  DWORD length = 0, actual = 0;
  BYTE* data = nullptr;
  if (FAILED(audio_data->GetInfo(&length, &data, &actual)) || data == nullptr) return 0;
  actual = std::min<DWORD>(actual, static_cast<DWORD>(sample_buffer.size()));
  out.insert(out.end(), data, data + actual);
  if (actual == 0) stream_ended = true;
  return static_cast<int>(actual);
}

// What decode appends, less its first `left` samples of align bytes (counted
// down as they go).
template <class Decode>
int TAudioDecoderState::decode_dropping(std::vector<std::uint8_t>& out, std::int64_t& left, std::int64_t align,
                                        Decode decode) {
  align = std::max<std::int64_t>(align, 1);
  for (;;) {
    const std::size_t first_new = out.size();
    const int n = decode(out);
    if (n <= 0 || left == 0) return n;
    const std::int64_t dropped = std::min<std::int64_t>(left * align, n) / align * align;
    out.erase(out.begin() + static_cast<std::ptrdiff_t>(first_new),
              out.begin() + static_cast<std::ptrdiff_t>(first_new + static_cast<std::size_t>(dropped)));
    left -= dropped / align;
    if (dropped < align) left = 0;  // less than a sample left in a block: nothing more to drop
    if (n - dropped > 0) return static_cast<int>(n - dropped);
  }
}

int TAudioDecoderState::decode_more(std::vector<std::uint8_t>& out) {
  return decode_dropping(out, skip_left, info.target.block_align,
                         [this](std::vector<std::uint8_t>& o) { return decode_aligned(o); });
}

int TAudioDecoderState::decode_aligned(std::vector<std::uint8_t>& out) {
  if (!aligned) {
    aligned = true;
    if (has_time_origin) {
      const std::int64_t lead = samples_to_track_start(track_start_seconds, time_origin, info.target.samples_per_sec);
      if (lead > 0) silence_left = lead;
      if (lead < 0) drop_left = -lead;
    }
  }
  if (silence_left > 0) return append_lead_in(out, silence_left, info.target);
  return decode_dropping(out, drop_left, info.target.block_align,
                         [this](std::vector<std::uint8_t>& o) { return decode_track(o); });
}

// The multimedia stream's sound (in the format it delivers) less what the
// file says lies before and after its sound.
int TAudioDecoderState::decode_stated_sound(std::vector<std::uint8_t>& out) {
  const std::size_t first_new = out.size();
  const std::int64_t align = std::max<std::int64_t>(info.source.block_align, 1);
  const int n = decode_dropping(out, lead_in_left, align,
                                [this](std::vector<std::uint8_t>& o) { return decode_from_multimedia_stream(o); });
  if (n <= 0 || stated_samples_left < 0) return n;
  const std::int64_t kept = std::min<std::int64_t>(n, stated_samples_left * align) / align * align;
  out.resize(first_new + static_cast<std::size_t>(kept));
  stated_samples_left -= kept / align;
  return static_cast<int>(kept);
}

int TAudioDecoderState::decode_track(std::vector<std::uint8_t>& out) {
  if (foundation) return foundation->decode_more(out);
  if (info.needs_conversion) return decode_converted(out);
  if (through_directshow) return decode_stated_sound(out);
  if (source_held == 0 && read_avi_samples() == 0) return 0;
  out.insert(out.end(), source.begin(), source.begin() + static_cast<std::ptrdiff_t>(source_held));
  const int n = static_cast<int>(source_held);
  source_held = 0;
  return n;
}

bool TAudioDecoderState::seek_to_sample(std::int64_t sample_number) {
  sample_number = std::max<std::int64_t>(sample_number, 0);
  if (through_directshow && stream_read) {
    // The start is behind: only the service itself can go back.
    if (!service_can_seek || multimedia == nullptr) return false;
    // The position is a time on the movie's clock from here on.
    aligned = true;
    silence_left = drop_left = skip_left = lead_in_left = 0;
    stated_samples_left = -1;
    const std::int64_t rate = std::max<std::uint32_t>(info.target.samples_per_sec, 1);
    // Stream time counts 100-nanosecond units.
    multimedia->Seek(static_cast<STREAM_TIME>(sample_number * 10000000 / rate));
    stream_ended = false;
    source_held = 0;
    return true;
  }
  // The track from its start again, what lies before the sample dropped as it
  // is decoded: exact for every codec and every way a track counts its
  // samples (the ACM's packets, a stream that cannot seek), and the same
  // sound as the FFmpeg input gives.
  aligned = false;
  silence_left = drop_left = 0;
  skip_left = sample_number;
  if (foundation) return foundation->restart();
  if (!through_directshow) {
    read_position = static_cast<LONG>(stream_info.dwStart);
    source_held = 0;
    end_reached = false;
    restart_conversion = info.needs_conversion;
  }
  return true;
}
