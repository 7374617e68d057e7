/*
 * Captures the pictures a host shows on its primary DirectDraw surface. A Blt to the primary is
 * captured from its source surface; a picture drawn directly is captured at Unlock, with the
 * description that the preceding Lock stored. Both paths share the geometry, pitch and start
 * offset in `library_.surface`, and both send the picture either through the frame buffer to the
 * AVI stream or row by row to a bitmap file. Other surfaces set the geometry when they are
 * created, which the Lock path depends on. Releasing the primary surface ends the recording.
 */
#include "surface_capture.h"

#include <cstdio>
#include <cstring>

#include "draw_wrappers.h"

namespace morvix {

namespace {

// The picture is read from the surface memory only when every byte of it lies
// inside the locked memory, whatever geometry the host left behind.
bool rows_inside(std::int64_t bottom_offset, std::int64_t pitch, std::int32_t row_bytes, std::int32_t rows,
                 std::int64_t memory_bytes) {
  if (pitch <= 0 || rows <= 0 || row_bytes <= 0) return false;
  // With a positive pitch the top row has the lowest address and the end of the bottom row the
  // highest, so testing these two covers the rows between. Example: 480 rows of 1280 bytes at
  // pitch 1280 have their bottom row at 613120; the top offset is 0 and the end 614400, which just
  // fits 614400 bytes of memory.
  const std::int64_t top_offset = bottom_offset - std::int64_t{rows - 1} * pitch;
  return top_offset >= 0 && bottom_offset + row_bytes <= memory_bytes;
}

std::string decimal(std::int64_t v) { return std::to_string(v); }

}  // namespace

// ---------------------------------------------------------------------------
// Shared capture state.
// ---------------------------------------------------------------------------
constexpr std::int64_t kLargestFrame = std::int64_t{1} << 30;

// A picture takes two bytes a pixel: 320 by 200 gives rows of 640 bytes and an image of 128000.
// The limit of 1 GiB leaves room for the header within the signed 32-bit file size. An unusable
// size sets width, height, row and image size to zero, so that geometry_usable() refuses it later
// as well.
bool TSurfaceCapture::set_geometry(std::int64_t w, std::int64_t h) {
  const bool usable = w > 0 && h > 0 && w * 2 * h <= kLargestFrame;
  const std::int64_t row = usable ? w * 2 : 0;
  const std::int64_t image = usable ? row * h : 0;
  frame_header.width = static_cast<std::int32_t>(usable ? w : 0);
  frame_header.height = static_cast<std::int32_t>(usable ? h : 0);
  row_bytes = static_cast<std::int32_t>(row);
  frame_header.image_size = static_cast<std::int32_t>(image);
  frame_header.file_size = static_cast<std::int32_t>(image + kBitmapHeaderSize);
  return usable;
}

bool TSurfaceCapture::geometry_usable() const {
  return frame_header.width > 0 && frame_header.height > 0 && row_bytes == frame_header.width * 2;
}

// The buffer grows but is not cut down here, so after a smaller frame it can be longer than the
// picture. The valid length is `image_size`, not the size of the vector.
void TSurfaceCapture::allocate_frame_buffer(std::size_t bytes) {
  if (frame_buffer.size() < bytes) frame_buffer.resize(bytes);
}

void TSurfaceCapture::release_frame_buffer() {
  frame_buffer.clear();
  // clear() alone would keep the capacity; this asks for the memory itself to be given back.
  frame_buffer.shrink_to_fit();
}

// Bitmaps store the bottom row first, so the source steps back by the pitch while the output moves
// on by the row length. With pitch 1024 and rows of 640 bytes, the 384 bytes of padding in each
// line are left out. `out` must have room for `rows` times `row_bytes`.
void copy_rows_bottom_up(const std::uint8_t* bottom_row, std::int64_t pitch, std::int32_t row_bytes,
                         std::int32_t rows, std::uint8_t* out) {
  const std::uint8_t* row = bottom_row;
  for (std::int32_t i = 0; i < rows; ++i) {
    std::memcpy(out, row, static_cast<std::size_t>(row_bytes));
    out += row_bytes;
    row -= pitch;
  }
}

// ---------------------------------------------------------------------------
// The surface wrapper.
// ---------------------------------------------------------------------------
MyIDirectDrawSurface::MyIDirectDrawSurface(TCaptureLibrary& library, IDirectDrawSurface* real, bool is_primary,
                                           std::int32_t surface_width, std::int32_t surface_height)
    : TPassDirectDrawSurface(real, next_wrapper_name(library, "MyIDirectDrawSurface")),
      primary(is_primary),
      width(surface_width),
      height(surface_height),
      library_(library) {
  library_.log.piece(name + ": Stub object created ");
  library_.log.line(primary ? "(primary surface)" : "");
  // Membership in this set is how unwrap_surface tells a wrapper from a foreign surface, so it has
  // to last exactly as long as the object.
  library_.live_surfaces.insert(this);

  const TCaptureSettings& settings = library_.settings;
  TSurfaceCapture& capture = library_.surface;
  if (primary) {
    // The size is what earlier surfaces have set, and may still be zero. The capture paths enlarge
    // the buffer before each copy, so this is an early allocation, not a guarantee.
    if (settings.save_enabled && settings.save_to_avi && capture.frame_buffer.empty())
      capture.allocate_frame_buffer(static_cast<std::size_t>(capture.frame_header.image_size));
    return;
  }
  // Every other surface sets the frame geometry; the first one also makes the
  // AVI video stream, so that its frame rectangle is this surface's size.
  capture.set_geometry(width, height);
  if (settings.save_enabled && settings.save_to_avi)
    library_.avi.write_video_frame(capture.frame_header, nullptr, capture.frame_header.image_size, false);
}

ULONG STDMETHODCALLTYPE MyIDirectDrawSurface::Release() {
  const ULONG count = inner->Release();
  // The stored description holds a pointer into this surface's memory, which must not be read once
  // the surface is released.
  if (primary) library_.surface.stored_desc_usable = false;
  if (primary && library_.settings.save_enabled) {
    library_.surface.release_frame_buffer();
    library_.avi.close_capture_file();  // the recording ends with the primary surface
  }
  library_.log.line(name + ": Stub Destroyed");
  library_.live_surfaces.erase(this);
  delete this;
  return count;
}

// The rows are read straight from surface memory, so the caller must keep the surface locked and
// must have checked the range with rows_inside. The file is named after `frame_counter`, which the
// caller has already raised: the first picture is number 1.
void MyIDirectDrawSurface::write_frame_bitmap(const std::uint8_t* bottom_row, bool progress_dots) {
  TCaptureLog& log = library_.log;
  const TCaptureSettings& settings = library_.settings;
  const TSurfaceCapture& capture = library_.surface;
  const std::string number_text = frame_number_text(library_.counters.frame_counter, settings.hex_frame_numbers);
  const std::string path = bitmap_file_path(settings.capture_base, number_text, settings.bitmap_subfolders);
  // A write failure has ended the recording.
  if (library_.counters.recording_stopped) return;
  if (progress_dots) log.piece(".");
  // A failing bitmap is logged and skipped; the host's call goes on.
  bool refused = false;
  TRecordingFile file;
  if (!file.open(path, library_.movie, refused)) {
    log.piece(refused ? " (" + path + " is the movie being played, not overwritten)" : " (cannot create " + path + ")");
    return;
  }
  const auto header = capture.frame_header.bytes();
  std::uint64_t at = 0;
  // A short write counts as a failure, here and for each row. `at` starts behind the header and
  // moves on by one row length each time, so the rows lie in the file without gaps.
  bool ok = file.write_at(at, header.data(), header.size()) == header.size();
  at += header.size();
  if (progress_dots && ok) log.piece(".");
  const std::uint8_t* row = bottom_row;
  const auto row_size = static_cast<std::size_t>(capture.row_bytes);
  for (std::int32_t i = 0; ok && i < capture.frame_header.height; ++i, row -= capture.pitch, at += row_size)
    ok = file.write_at(at, row, row_size) == row_size;
  // close() stands before `ok` so that it runs even after a failed write; the other way round, the
  // short circuit would leave the file open. The error number is read after it, so that a failure
  // in closing can be included.
  ok = file.close() && ok;
  const int error = file.error();
  if (!ok) {
    // The disk is full or the file size limit reached: the broken bitmap goes,
    // and the recording ends with the frames before it and the sound so far.
    log.piece(" (cannot write " + path + ")");
    std::remove(path.c_str());
    // The counter already includes the picture that failed: if number 120 breaks, 119 is passed
    // on.
    library_.avi.stop_recording(library_.counters.frame_counter - 1, error);
    return;
  }
  if (progress_dots) log.piece(".");
}

HRESULT STDMETHODCALLTYPE MyIDirectDrawSurface::Blt(LPRECT lpDestRect, LPDIRECTDRAWSURFACE lpDDSrcSurface, LPRECT lpSrcRect,
                                  DWORD dwFlags, LPDDBLTFX lpDDBltFx) {
  TCaptureLog& log = library_.log;
  const TCaptureSettings& settings = library_.settings;
  TSurfaceCapture& capture = library_.surface;
  log.piece(name + ".Blt ");
  // The real surface must be given a real source, not our wrapper, and the same unwrapped pointer
  // is locked for the capture below.
  IDirectDrawSurface* source = unwrap_surface(library_, lpDDSrcSurface);
  HRESULT result = inner->Blt(lpDestRect, source, lpSrcRect, dwFlags, lpDDBltFx);
  if (!primary) return result;
  if (settings.save_enabled) library_.cells.set_frame_flag();
  // Counted even if the Blt failed or has no source surface, such as a colour fill, so the numbers
  // follow the host's calls and not the pictures saved.
  ++library_.counters.frame_counter;
  if (!settings.save_enabled || source == nullptr) return result;

  DDSURFACEDESC& desc = capture.blt_surface_desc;
  // Clears what the previous frame left behind; DirectDraw also requires `dwSize` to be set before
  // Lock.
  desc = DDSURFACEDESC{};
  desc.dwSize = sizeof(DDSURFACEDESC);
  // A source that cannot be locked: the frame is counted, its position stays empty.
  if (source->Lock(nullptr, &desc, 0, nullptr) != DD_OK) return result;
  log.piece("Locked ");
  const std::int64_t w = desc.dwWidth;
  const std::int64_t h = desc.dwHeight;
  capture.pitch = desc.lPitch;
  const bool usable = capture.set_geometry(w, h);
  // Offset of the bottom row: 200 rows at pitch 640 give 199 * 640 = 127360. A height of zero
  // makes it negative, but `usable` is then false and the offset is not applied.
  capture.start_offset = (h - 1) * capture.pitch;
  const auto* memory = static_cast<const std::uint8_t*>(desc.lpSurface);
  // A pitch shorter than a row would make rows overlap. This test also rejects a negative pitch,
  // for which the offset above would point outside the memory.
  const bool readable = usable && memory != nullptr && capture.pitch >= capture.row_bytes &&
                        rows_inside(capture.start_offset, capture.pitch, capture.row_bytes,
                                    capture.frame_header.height, h * capture.pitch);
  const std::uint8_t* bottom_row = readable ? memory + capture.start_offset : nullptr;

  if (settings.save_to_avi) {
    log.piece("Pitch=" + decimal(capture.pitch) + " Width=" + decimal(w) + " Height=" + decimal(h));
    if (library_.counters.frame_counter == 1)
      library_.avi.write_video_frame(capture.frame_header, nullptr, capture.frame_header.image_size, true);
    log.piece(".");
    if (readable) {
      capture.allocate_frame_buffer(static_cast<std::size_t>(capture.frame_header.image_size));
      copy_rows_bottom_up(bottom_row, capture.pitch, capture.row_bytes, capture.frame_header.height,
                          capture.frame_buffer.data());
      log.piece(".");
      if (library_.avi.write_video_frame(capture.frame_header, capture.frame_buffer.data(),
                                         capture.frame_header.image_size, false) != 0) {
        log.line(":(");
        // The real Blt has been done by now; the code replaces its result so that the host learns
        // of the failed write.
        result = DDERR_SURFACELOST;
      }
      log.piece(".");
    } else {
      log.piece(" (frame not captured)");
    }
  } else if (readable) {
    write_frame_bitmap(bottom_row, true);
  } else {
    log.piece(" (frame not captured)");
  }
  // No path returns between the successful Lock and this line, so the source is unlocked whether
  // or not the picture was captured.
  source->Unlock(desc.lpSurface);
  log.line(" Unlocked");
  return result;
}

// The real masks are logged before they are overwritten. When saving, a 5-6-5 surface with masks
// F800-07E0-001F is reported to the host as 7C00-03E0-001F, while the bit count stays as DirectX
// gave it. The substitution is made whatever the result of the real call.
HRESULT STDMETHODCALLTYPE MyIDirectDrawSurface::GetPixelFormat(LPDDPIXELFORMAT lpDDPixelFormat) {
  TCaptureLog& log = library_.log;
  const HRESULT result = inner->GetPixelFormat(lpDDPixelFormat);
  log.line(name + ": PixelFormat requested");
  if (lpDDPixelFormat == nullptr) return result;
  log.line("\tDirectX said: " + std::to_string(lpDDPixelFormat->dwRGBBitCount) + " bits, mask: " +
           hex_text(lpDDPixelFormat->dwRBitMask, 4) + "-" + hex_text(lpDDPixelFormat->dwGBitMask, 4) + "-" +
           hex_text(lpDDPixelFormat->dwBBitMask, 4) + " ");
  if (library_.settings.save_enabled) {
    // The host then writes pixels in the layout of a 16-bit bitmap, so frames
    // are stored without conversion.
    lpDDPixelFormat->dwRBitMask = 0x7C00;
    lpDDPixelFormat->dwGBitMask = 0x03E0;
    lpDDPixelFormat->dwBBitMask = 0x001F;
    log.line("\tWe substitute: 5-5-5");
  } else {
    log.line("\tPassing through");
  }
  return result;
}

HRESULT STDMETHODCALLTYPE MyIDirectDrawSurface::Lock(LPRECT lpDestRect, LPDDSURFACEDESC lpDDSurfaceDesc, DWORD dwFlags,
                                   HANDLE hEvent) {
  TCaptureLog& log = library_.log;
  TSurfaceCapture& capture = library_.surface;
  log.piece(name + ".Lock ");
  const HRESULT result = inner->Lock(lpDestRect, lpDDSurfaceDesc, dwFlags, hEvent);
  if (primary && lpDDSurfaceDesc != nullptr) {
    // Copied because the picture is read later, in Unlock, when the host's own structure may have
    // changed or gone. The copy is made even if the lock failed; the flag set next says whether it
    // may be used.
    capture.stored_surface_desc = *lpDDSurfaceDesc;
    // Only a lock of the whole surface says where the centred picture lies.
    capture.stored_desc_usable = result == DD_OK && lpDestRect == nullptr;
    capture.pitch = lpDDSurfaceDesc->lPitch;
    // Finds the bottom row of a picture centred on a 640 by 480 screen. For 320 by 200 the row is
    // 100 + 239 = 339, so the picture covers rows 140 to 339. The left margin is 160 pixels of two
    // bytes, hence 640 - 320 = 320 bytes. With pitch 1280 the offset is 339 * 1280 + 320 = 434240.
    capture.start_offset = std::int64_t{capture.frame_header.height / 2 + 239} * capture.pitch +
                           (640 - std::int64_t{capture.frame_header.width});
    log.piece("surfdesc stored: (" + std::to_string(lpDDSurfaceDesc->dwWidth) + "," +
              std::to_string(lpDDSurfaceDesc->dwHeight) + "), Pitch=" + decimal(capture.pitch) + " ");
  }
  log.line("Ok");
  return result;
}

HRESULT STDMETHODCALLTYPE MyIDirectDrawSurface::SetPalette(LPDIRECTDRAWPALETTE lpDDPalette) {
  return inner->SetPalette(unwrap_palette(library_, lpDDPalette));
}

HRESULT STDMETHODCALLTYPE MyIDirectDrawSurface::Unlock(LPVOID lpSurfaceData) {
  TCaptureLog& log = library_.log;
  const TCaptureSettings& settings = library_.settings;
  TSurfaceCapture& capture = library_.surface;
  log.piece(name + ".Unlock ");
  std::int32_t write_error = 0;
  if (primary) {
    // Direct drawing is counted here and blits in Blt, both in the same counter, also when nothing
    // is saved.
    ++library_.counters.frame_counter;
    if (settings.save_enabled) {
      library_.cells.set_frame_flag();
      // The picture is read while the surface is still locked: exactly what the host drew.
      const DDSURFACEDESC& desc = capture.stored_surface_desc;
      const auto* memory = static_cast<const std::uint8_t*>(desc.lpSurface);
      // The geometry comes from another surface or an earlier Blt, the memory from the last Lock,
      // so the two need not agree. A centred picture of 200 rows ends at row 339 and is refused on
      // a surface of 300 rows.
      const bool readable =
          capture.stored_desc_usable && memory != nullptr && capture.geometry_usable() &&
          rows_inside(capture.start_offset, capture.pitch, capture.row_bytes, capture.frame_header.height,
                      std::int64_t{desc.dwHeight} * desc.lPitch);
      const std::uint8_t* bottom_row = readable ? memory + capture.start_offset : nullptr;
      if (settings.save_to_avi) {
        if (library_.counters.frame_counter == 1)
          library_.avi.write_video_frame(capture.frame_header, nullptr, capture.frame_header.image_size, true);
        if (readable) {
          capture.allocate_frame_buffer(static_cast<std::size_t>(capture.frame_header.image_size));
          copy_rows_bottom_up(bottom_row, capture.pitch, capture.row_bytes, capture.frame_header.height,
                              capture.frame_buffer.data());
          write_error = library_.avi.write_video_frame(capture.frame_header, capture.frame_buffer.data(),
                                                       capture.frame_header.image_size, false);
        }
      } else if (readable) {
        write_frame_bitmap(bottom_row, false);
      }
      // One picture a Lock: the stored memory pointer is not trusted past this
      // Unlock (the surface may go away before the next Lock).
      capture.stored_desc_usable = false;
    }
  }
  // The real Unlock runs even after a failed write, or the surface would stay locked. The write
  // error then replaces its result, and the log line goes without its "ok".
  const HRESULT result = inner->Unlock(lpSurfaceData);
  if (write_error != 0) return DDERR_SURFACELOST;
  log.line("ok");
  return result;
}

// The pointer is looked up before the cast, because casting a surface that is not our wrapper and
// reading `inner` from it would be undefined. Null and foreign surfaces come back unchanged.
IDirectDrawSurface* unwrap_surface(TCaptureLibrary& library, IDirectDrawSurface* surface) {
  if (surface != nullptr && library.live_surfaces.count(surface) != 0)
    return static_cast<MyIDirectDrawSurface*>(surface)->inner;
  return surface;
}

}  // namespace morvix
