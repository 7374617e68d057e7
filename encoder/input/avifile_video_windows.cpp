// AVIFile's pictures with the installed decompressors: each decoded frame is
// copied into a DIB section and converted to 24 bits by a GDI BitBlt into a
// second one, the platform doing every pixel conversion; a movie made
// smaller is stretched by GDI's halftone mode where that averages, and
// averaged here over the area each pixel covers where it does not. Where
// AVIFile cannot open a movie, or has no decompressor for its video, Media
// Foundation's source reader reads the pictures.
#include "input/avifile_decoder_states.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "input/four_character_code.h"
#include "input/gdi_pictures.h"
#include "input/media_fault_guard.h"
#include "input/windows_media_platform.h"

TVideoDecoderState::~TVideoDecoderState() {
  if (decoded_bitmap != nullptr) DeleteObject(decoded_bitmap);
  if (work_bitmap != nullptr) DeleteObject(work_bitmap);
  if (decoded_dc != nullptr) DeleteDC(decoded_dc);
  if (work_dc != nullptr) DeleteDC(work_dc);
  if (frames != nullptr) AVIStreamGetFrameClose(frames);
  release_stream(stream);
}

int TVideoDecoderState::open(const std::string& name) {
  start_platform_services();
  file_name = name;
  HRESULT r = AVIStreamOpenFromFileA(&stream, name.c_str(), streamtypeVIDEO, 0, OF_READ, nullptr);
  if (r != 0) {
    stream = nullptr;
    return open_through_media_foundation(name, nullptr, windows_failure_code(r));
  }
  AVISTREAMINFOA si{};
  r = AVIStreamInfoA(stream, &si, sizeof si);
  if (r != 0) return windows_failure_code(r);
  std::vector<std::uint8_t> format = read_stream_format(stream, sizeof(BITMAPINFOHEADER));
  BITMAPINFOHEADER bih;
  std::memcpy(&bih, format.data(), sizeof bih);
  first_sample = si.dwStart;
  sample_count = si.dwLength;
  const int depth = bih.biBitCount;
  read_directly = (bih.biCompression == BI_RGB || bih.biCompression == BI_BITFIELDS) &&
                  (depth == 8 || depth == 16 || depth == 24 || depth == 32) && bih.biSize >= sizeof bih &&
                  bih.biSize + colour_table_bytes(bih) <= format.size();
  if (read_directly) {
    // A negative height marks top-down rows; GDI's copy turns them the right way up.
    packed_header_bytes = bih.biSize + colour_table_bytes(bih);
    const LONG rows = bih.biHeight < 0 ? -bih.biHeight : bih.biHeight;
    if (bih.biWidth <= 0 || bih.biWidth > largest_picture_side || rows <= 0 || rows > largest_picture_side)
      return windows_failure_code(AVIERR_BADFORMAT);
    packed_frame.assign(packed_header_bytes + static_cast<std::size_t>(dib_row_bytes(bih.biWidth, depth)) * rows, 0);
    std::memcpy(packed_frame.data(), format.data(), packed_header_bytes);
    auto* header = reinterpret_cast<BITMAPINFOHEADER*>(packed_frame.data());
    header->biSizeImage = 0;
  }

  // The frame rectangle gives the movie's size; a file that leaves it empty
  // has the size in its picture format.
  LONG width = si.rcFrame.right;
  LONG height = si.rcFrame.bottom;
  if (width <= 0 || height <= 0) {
    width = bih.biWidth;
    height = bih.biHeight < 0 ? -bih.biHeight : bih.biHeight;
  }
  if (width <= 0 || height <= 0 || width > largest_picture_side || height > largest_picture_side)
    return windows_failure_code(AVIERR_BADFORMAT);
  info.width = width;
  info.height = height;
  info.bit_count = bih.biBitCount != 0 ? bih.biBitCount : 24;
  // AVIFile describes no pixel shape (neither AVISTREAMINFO nor the bitmap
  // header carries one, and the OpenDML aspect chunk is not handed out):
  // the pixels are taken as square.
  info.sample_aspect_num = info.sample_aspect_den = 1;
  info.start = si.dwStart;
  info.length = si.dwLength;
  info.rate = si.dwRate;
  info.scale = si.dwScale;
  info.is_avi = true;
  // Sample n of an AVI stream lies at n * scale / rate seconds on the clock
  // all streams of the file share.
  info.start_seconds = si.dwRate != 0 ? static_cast<double>(si.dwStart) * si.dwScale / si.dwRate : 0.0;
  // The four-character code as the file names the handler; uncompressed
  // pictures, which carry none, are described as FFmpeg names them ("raw ").
  std::uint32_t handler = si.fccHandler;
  if (!is_printable_code(handler)) handler = bih.biCompression;
  if (!is_printable_code(handler)) handler = mmioFOURCC('r', 'a', 'w', ' ');
  put_code(info.handler, handler);
  // Compressed pictures that no installed decompressor delivers are decoded
  // by Media Foundation, counted as AVIFile counts them.
  if (!read_directly && !open_frame_decompressor()) return open_through_media_foundation(name, &info, 0);
  return 0;
}

int TVideoDecoderState::open_through_media_foundation(const std::string& name, const TVideoStreamInfo* counted,
                                                      int avifile_code) {
  auto reader = std::make_unique<TMediaFoundationVideo>();
  const int r = reader->open(wide_name(name), counted);
  if (r == 0) {
    info = reader->info();
    foundation = std::move(reader);
    release_stream(stream);
    note_movie_read_through_media_foundation(name);
    return 0;
  }
  // Neither reader: the refusal says what the file holds and how to re-code it.
  char code[16];
  std::snprintf(code, sizeof code, "%08X", static_cast<unsigned>(r));
  const std::size_t dot = name.find_last_of('.');
  const std::size_t folder_end = name.find_last_of("\\/:");
  const bool has_extension = dot != std::string::npos && (folder_end == std::string::npos || dot > folder_end);
  const std::string stem = has_extension ? name.substr(0, dot) : name;
  // The codec as Media Foundation names it, else as the AVI file does.
  std::string codec = reader->contents();
  if (codec.empty() && counted != nullptr) codec = std::string(counted->handler, 4) + " video";
  refusal_hint = " Contents: " + describe_movie_container(name) + (codec.empty() ? "" : " with " + codec) +
                 "; neither AVIFile nor Media Foundation reads it here (Media Foundation: " + code +
                 media_error_suffix(r) + "). Re-code it to an AVI quarvel.exe reads: ffmpeg -i \"" + name +
                 "\" -c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le \"" + stem + ".rgb.avi\"";
  return avifile_code;
}

bool TVideoDecoderState::open_decoder(std::int32_t width, std::int32_t height, std::int32_t) {
  if (width <= 0 || height <= 0 || width > largest_picture_side || height > largest_picture_side) return false;
  picture_width = width;
  picture_height = height;
  if (!read_directly && !foundation && frames == nullptr) return false;

  decoded_dc = CreateCompatibleDC(nullptr);
  work_dc = CreateCompatibleDC(nullptr);
  if (decoded_dc == nullptr || work_dc == nullptr) return false;
  const bool made_smaller = picture_width != info.width || picture_height != info.height;
  // Media Foundation's pictures arrive at full size in the work bitmap.
  stretch_by_halftone = made_smaller && !foundation && halftone_averages();
  BITMAPINFO work{};
  work.bmiHeader.biSize = sizeof work.bmiHeader;
  work.bmiHeader.biWidth = stretch_by_halftone ? picture_width : info.width;
  work.bmiHeader.biHeight = stretch_by_halftone ? picture_height : info.height;
  work.bmiHeader.biPlanes = 1;
  work.bmiHeader.biBitCount = 24;
  work.bmiHeader.biCompression = BI_RGB;
  work_bitmap = CreateDIBSection(work_dc, &work, DIB_RGB_COLORS, &work_bits, nullptr, 0);
  if (work_bitmap == nullptr || work_bits == nullptr) return false;
  if (stretch_by_halftone) {
    // The default stretch mode drops rows and columns. Halftone stretching
    // takes the brush origin into account, so it is set right after the
    // mode, as the mode requires.
    if (SetStretchBltMode(work_dc, HALFTONE) == 0 || !SetBrushOrgEx(work_dc, 0, 0, nullptr)) return false;
  }
  return true;
}

bool TVideoDecoderState::open_frame_decompressor() {
  // The decompressor is asked for uncompressed frames at the stream's own
  // bit depth; the conversion to 24 bits is GDI's.
  BITMAPINFOHEADER requested{};
  requested.biSize = sizeof requested;
  requested.biWidth = info.width;
  requested.biHeight = info.height;
  requested.biPlanes = 1;
  requested.biBitCount = static_cast<WORD>(info.bit_count);
  requested.biCompression = BI_RGB;
  requested.biSizeImage = static_cast<DWORD>((info.width + 3) / 4 * info.height * info.bit_count / 2);
  frames = AVIStreamGetFrameOpen(stream, &requested);
  // Some systems look for a decompressor even for uncompressed frames, and
  // some decompressors deliver only their own depth; GDI converts whatever
  // comes, so 24 bits and then the decompressor's own choice are asked for too.
  if (frames == nullptr && requested.biBitCount != 24) {
    requested.biBitCount = 24;
    requested.biSizeImage = static_cast<DWORD>(dib_row_bytes(info.width, 24) * info.height);
    frames = AVIStreamGetFrameOpen(stream, &requested);
  }
  if (frames == nullptr) frames = AVIStreamGetFrameOpen(stream, nullptr);
  return frames != nullptr;
}

bool TVideoDecoderState::copy_decoded(const BITMAPINFOHEADER* packed) {
  const std::uint8_t* bits = reinterpret_cast<const std::uint8_t*>(packed) + packed->biSize + colour_table_bytes(*packed);
  if (decoded_bitmap == nullptr) {
    // Made from the frame's own header and colour table, so an 8-bit frame
    // keeps its palette.
    decoded_bitmap = CreateDIBSection(decoded_dc, reinterpret_cast<const BITMAPINFO*>(packed), DIB_RGB_COLORS,
                                      &decoded_bits, nullptr, 0);
    if (decoded_bitmap == nullptr || decoded_bits == nullptr) return false;
    const LONG rows = packed->biHeight < 0 ? -packed->biHeight : packed->biHeight;
    decoded_bytes = static_cast<std::size_t>(dib_row_bytes(packed->biWidth, packed->biBitCount)) *
                    static_cast<std::size_t>(rows);
  }
  // Rows of the decoded frame end on 32-bit boundaries; copying exactly that
  // much never reads past the decompressor's frame nor writes past the bitmap.
  std::memcpy(decoded_bits, bits, decoded_bytes);
  return true;
}

bool TVideoDecoderState::decode_frame(std::int64_t n, std::uint8_t* first_row, std::ptrdiff_t stride,
                                      TPixelOrder order) {
  if (work_bitmap == nullptr || n < 0 || n > 0x7FFFFFFF) return false;
  if (foundation) {
    // A picture of the movie's own size is converted straight into the
    // caller's; one made smaller is averaged from the full-size work bitmap,
    // bottom-up like the bitmaps GDI fills.
    const bool made_smaller = picture_width != info.width || picture_height != info.height;
    const std::ptrdiff_t row = dib_row_bytes(info.width, 24);
    if (!made_smaller) {
      if (!foundation->decode_frame(n, first_row, stride, order)) return false;
      ++decoded;
      return true;
    }
    if (!foundation->decode_frame(n, static_cast<std::uint8_t*>(work_bits) + (info.height - 1) * row, -row,
                                  TPixelOrder::blue_green_red))
      return false;
    ++decoded;
    return deliver_work_picture(first_row, stride, order);
  }
  const BITMAPINFOHEADER* packed = nullptr;
  if (read_directly) {
    // Wine's AVIFile stops the program on a read outside the stream.
    if (n < first_sample || n >= first_sample + sample_count) return false;
    LONG bytes = 0, samples = 0;
    std::uint8_t* bits = packed_frame.data() + packed_header_bytes;
    if (AVIStreamRead(stream, static_cast<LONG>(n), 1, bits, static_cast<LONG>(packed_frame.size() - packed_header_bytes),
                      &bytes, &samples) != 0 ||
        samples != 1)
      return false;
    packed = reinterpret_cast<const BITMAPINFOHEADER*>(packed_frame.data());
  } else {
    if (frames == nullptr) return false;
    packed = static_cast<const BITMAPINFOHEADER*>(AVIStreamGetFrame(frames, static_cast<LONG>(n)));
    if (packed == nullptr) return false;
  }
  ++decoded;
  if (!copy_decoded(packed)) return false;
  HGDIOBJ old_decoded = SelectObject(decoded_dc, decoded_bitmap);
  HGDIOBJ old_work = SelectObject(work_dc, work_bitmap);
  const BOOL copied = stretch_by_halftone ? StretchBlt(work_dc, 0, 0, picture_width, picture_height, decoded_dc, 0,
                                                       0, info.width, info.height, SRCCOPY)
                                          : BitBlt(work_dc, 0, 0, info.width, info.height, decoded_dc, 0, 0, SRCCOPY);
  GdiFlush();
  SelectObject(decoded_dc, old_decoded);
  SelectObject(work_dc, old_work);
  // A palettised stream may change its colours with the next frame.
  if (packed->biBitCount == 8) {
    DeleteObject(decoded_bitmap);
    decoded_bitmap = nullptr;
    decoded_bits = nullptr;
  }
  if (!copied) return false;
  return deliver_work_picture(first_row, stride, order);
}

// The work bitmap (full size, or the picture's size when GDI stretched it)
// into the caller's picture, made smaller where it is not yet.
bool TVideoDecoderState::deliver_work_picture(std::uint8_t* first_row, std::ptrdiff_t stride, TPixelOrder order) {
  const auto* work = static_cast<const std::uint8_t*>(work_bits);
  if (!stretch_by_halftone && (picture_width != info.width || picture_height != info.height)) {
    average_areas(work, info.width, info.height, first_row, stride, picture_width, picture_height, order);
    return true;
  }
  // The 24-bit bitmap is bottom-up: the movie's top row is its last.
  const std::ptrdiff_t work_row = dib_row_bytes(picture_width, 24);
  copy_pixel_rows(work + (picture_height - 1) * work_row, -work_row, first_row, stride, picture_width, picture_height,
                  order);
  return true;
}
