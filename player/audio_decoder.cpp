/*
 * Turns audio records into PCM bytes appended to the caller's buffer. The format parsed from
 * audio_alloc steers everything after it: it sets the frame size, the silence value and whether
 * samples are copied or go through the DPCM predictor. Sample and silence records share one
 * header, whose mask is tested before any sound is appended. No predictor state is carried between
 * records, so each DPCM record decodes on its own.
 */
#include "audio_decoder.h"

#include <string>

#include "mve_reader.h"

namespace mve {

// Entries 0..127 grow roughly logarithmically, 128 is 1, and entry 256 - k is
// the negative of entry k; taken modulo 65536, as the predictor's 16-bit
// arithmetic wraps.
const std::int16_t kDpcmDeltas[256] = {
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11,
    12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23,
    24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35,
    36, 37, 38, 39, 40, 41, 42, 43, 47, 51, 56, 61,
    66, 72, 79, 86, 94, 102, 112, 122, 133, 145, 158, 173,
    189, 206, 225, 245, 267, 292, 318, 348, 379, 414, 452, 493,
    538, 587, 640, 699, 763, 832, 908, 991, 1081, 1180, 1288, 1405,
    1534, 1673, 1826, 1993, 2175, 2373, 2590, 2826, 3084, 3365, 3672, 4008,
    4373, 4772, 5208, 5683, 6202, 6767, 7385, 8059, 8794, 9597, 10472, 11428,
    12471, 13609, 14851, 16206, 17685, 19298, 21060, 22981, 25078, 27367, 29864, 32589,
    -29973, -26728, -23186, -19322, -15105, -10503, -5481, -1, 1, 1, 5481, 10503,
    15105, 19322, 23186, 26728, 29973, -32589, -29864, -27367, -25078, -22981, -21060, -19298,
    -17685, -16206, -14851, -13609, -12471, -11428, -10472, -9597, -8794, -8059, -7385, -6767,
    -6202, -5683, -5208, -4772, -4373, -4008, -3672, -3365, -3084, -2826, -2590, -2373,
    -2175, -1993, -1826, -1673, -1534, -1405, -1288, -1180, -1081, -991, -908, -832,
    -763, -699, -640, -587, -538, -493, -452, -414, -379, -348, -318, -292,
    -267, -245, -225, -206, -189, -173, -158, -145, -133, -122, -112, -102,
    -94, -86, -79, -72, -66, -61, -56, -51, -47, -43, -42, -41,
    -40, -39, -38, -37, -36, -35, -34, -33, -32, -31, -30, -29,
    -28, -27, -26, -25, -24, -23, -22, -21, -20, -19, -18, -17,
    -16, -15, -14, -13, -12, -11, -10, -9, -8, -7, -6, -5,
    -4, -3, -2, -1,
};

TSoundFormat parse_audio_alloc(std::uint8_t version, const std::uint8_t* payload, std::size_t size) {
  TByteReader r(payload, size, "audio_alloc");
  r.u16();  // not used by the player
  const std::uint16_t flags = r.u16();
  TSoundFormat f;
  f.rate = r.u16();
  // The field's width depends on the version, so reading the wrong one would misread the buffer
  // size.
  f.buffer_bytes = version == 0 ? r.u16() : r.u32();
  f.channels = (flags & 1) ? 2 : 1;
  f.bits = (flags & 2) ? 16 : 8;
  // The compression bit counts only from version 1 and with 16-bit samples; otherwise the data is
  // taken as plain PCM.
  f.compressed = version >= 1 && (flags & 4) && f.bits == 16;
  // Real movies use 11025 to 44100 Hz; far outside that a movie is broken.
  if (f.rate < 1000 || f.rate > 96000) throw TMveError("audio_alloc gives an impossible sample rate of " + std::to_string(f.rate) + " Hz");
  return f;
}

namespace {

struct TSoundHeader {
  std::uint16_t mask;
  std::uint16_t pcm_bytes;
};

// Rounds down to a whole number of sample frames: in 16-bit stereo a frame is 4 bytes, so 4099
// becomes 4096.
std::size_t whole_frames(const TSoundFormat& format, std::size_t bytes) {
  const std::size_t block = static_cast<std::size_t>(format.block_align());
  return bytes / block * block;
}

TSoundHeader read_sound_header(TByteReader& r) {
  r.u16();  // sequence number
  TSoundHeader h;
  h.mask = r.u16();
  // The size after decoding, not the size of the data in the record.
  h.pcm_bytes = r.u16();
  return h;
}

// DPCM: the first sample of each channel as it is, then one code byte per
// further sample, interleaved; each channel's predictor adds the code's delta
// with 16-bit wrap-around.
void decode_dpcm(int channels, std::size_t samples, TByteReader& r, std::vector<std::uint8_t>& pcm) {
  std::int16_t predictor[2] = {0, 0};
  // A record may hold fewer samples than there are channels, even none; then there are no codes to
  // read.
  const std::size_t first = std::min<std::size_t>(samples, static_cast<std::size_t>(channels));
  for (std::size_t c = 0; c < first; ++c) {
    predictor[c] = static_cast<std::int16_t>(r.u16());
    pcm.push_back(static_cast<std::uint8_t>(predictor[c]));
    pcm.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(predictor[c]) >> 8));
  }
  // One byte per remaining sample: 8 decoded bytes of stereo are 4 samples, stored as two 16-bit
  // starting values and two codes, 6 bytes in all.
  const std::uint8_t* codes = r.bytes(samples - first);
  int c = 0;
  for (std::size_t i = 0; i < samples - first; ++i) {
    // The addition is done unsigned so that wrapping is well defined: 32000 plus code 79 (991)
    // gives 32991, which is stored as -32545.
    const auto sum = static_cast<std::uint16_t>(static_cast<std::uint16_t>(predictor[c]) +
                                                static_cast<std::uint16_t>(kDpcmDeltas[codes[i]]));
    predictor[c] = static_cast<std::int16_t>(sum);
    pcm.push_back(static_cast<std::uint8_t>(sum));
    pcm.push_back(static_cast<std::uint8_t>(sum >> 8));
    // Alternates 0, 1, 0, 1 in stereo and stays at 0 in mono.
    c = channels - 1 - c;
  }
}

}  // namespace

bool decode_audio_samples(const TSoundFormat& format, const std::uint8_t* payload, std::size_t size,
                          std::vector<std::uint8_t>& pcm) {
  TByteReader r(payload, size, "audio_samples");
  const TSoundHeader h = read_sound_header(r);
  // Bit 0 stands for stream 0; a record for other streams only is left before its data is read.
  if (!(h.mask & 1)) return false;
  // Only whole sample frames, so that the channels stay in step across chunks.
  const std::size_t bytes = whole_frames(format, h.pcm_bytes);
  if (format.compressed) {
    // Compressed sound is always 16-bit, so two decoded bytes make one sample.
    decode_dpcm(format.channels, bytes / 2, r, pcm);
    return true;
  }
  const std::uint8_t* data = r.bytes(bytes);
  pcm.insert(pcm.end(), data, data + bytes);
  return true;
}

bool decode_audio_silence(const TSoundFormat& format, const std::uint8_t* payload, std::size_t size,
                          std::vector<std::uint8_t>& pcm) {
  TByteReader r(payload, size, "audio_silence");
  const TSoundHeader h = read_sound_header(r);
  if (!(h.mask & 1)) return false;
  // Unsigned 8-bit samples rest at the midpoint 0x80, signed 16-bit ones at zero.
  pcm.insert(pcm.end(), whole_frames(format, h.pcm_bytes), format.bits == 8 ? 0x80 : 0x00);
  return true;
}

}  // namespace mve
