// Test movies FFmpeg cannot write, made through AVIFile itself:
//   test_avi rle8 <in.avi> <out.avi>
//     an 8-bit RLE AVI from an uncompressed 8-bit one (FFmpeg has no RLE
//     encoder): every frame in encoded-mode runs, one end-of-line code a row
//     and the end-of-bitmap code.
#include <windows.h>
#include <vfw.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// RLE bitmaps are bottom-up: the first coded row is the picture's bottom one,
// which is the last in memory of a top-down source.
std::vector<BYTE> rle8_frame(const BYTE* bits, LONG width, LONG height, bool top_down) {
  const LONG row_bytes = (width + 3) / 4 * 4;
  std::vector<BYTE> out;
  for (LONG y = 0; y < height; ++y) {
    const BYTE* row = bits + (top_down ? height - 1 - y : y) * row_bytes;
    for (LONG x = 0; x < width;) {
      LONG run = 1;
      while (x + run < width && run < 255 && row[x + run] == row[x]) ++run;
      out.push_back(static_cast<BYTE>(run));
      out.push_back(row[x]);
      x += run;
    }
    out.push_back(0);
    out.push_back(y + 1 == height ? 1 : 0);  // end of line, or of the bitmap
  }
  return out;
}

int make_rle8_avi(const char* input, const char* output) {
  PAVISTREAM in = nullptr;
  if (AVIStreamOpenFromFileA(&in, input, streamtypeVIDEO, 0, OF_READ, nullptr) != 0) return 1;
  AVISTREAMINFOA info{};
  AVIStreamInfoA(in, &info, sizeof info);
  LONG format_size = 0;
  AVIStreamReadFormat(in, 0, nullptr, &format_size);
  std::vector<BYTE> format(static_cast<size_t>(format_size));
  AVIStreamReadFormat(in, 0, format.data(), &format_size);
  BITMAPINFOHEADER header;
  std::memcpy(&header, format.data(), sizeof header);
  if (header.biBitCount != 8 || header.biCompression != BI_RGB) return 1;

  DeleteFileA(output);
  PAVIFILE file = nullptr;
  if (AVIFileOpenA(&file, output, OF_CREATE | OF_WRITE, nullptr) != 0) return 1;
  AVISTREAMINFOA out_info = info;
  out_info.fccHandler = mmioFOURCC('m', 'r', 'l', 'e');
  out_info.dwLength = 0;
  PAVISTREAM out = nullptr;
  if (AVIFileCreateStreamA(file, &out, &out_info) != 0) return 1;
  auto* out_header = reinterpret_cast<BITMAPINFOHEADER*>(format.data());
  out_header->biCompression = BI_RLE8;
  const bool top_down = header.biHeight < 0;
  if (top_down) out_header->biHeight = -header.biHeight;
  out_header->biSizeImage = 0;
  if (AVIStreamSetFormat(out, 0, format.data(), format_size) != 0) return 1;

  const LONG height = header.biHeight < 0 ? -header.biHeight : header.biHeight;
  std::vector<BYTE> bits(static_cast<size_t>((header.biWidth + 3) / 4 * 4 * height));
  for (LONG n = 0; n < static_cast<LONG>(info.dwLength); ++n) {
    LONG bytes = 0, samples = 0;
    if (AVIStreamRead(in, n, 1, bits.data(), static_cast<LONG>(bits.size()), &bytes, &samples) != 0) return 1;
    std::vector<BYTE> coded = rle8_frame(bits.data(), header.biWidth, height, top_down);
    if (AVIStreamWrite(out, n, 1, coded.data(), static_cast<LONG>(coded.size()), AVIIF_KEYFRAME, nullptr,
                       nullptr) != 0)
      return 1;
  }
  AVIStreamRelease(out);
  AVIFileRelease(file);
  AVIStreamRelease(in);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  AVIFileInit();
  int status = 2;
  if (argc == 4 && std::strcmp(argv[1], "rle8") == 0) status = make_rle8_avi(argv[2], argv[3]);
  AVIFileExit();
  if (status != 0) std::fprintf(stderr, "test_avi: cannot make %s\n", argv[argc - 1]);
  return status;
}
