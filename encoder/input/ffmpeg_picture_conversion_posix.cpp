// swscale behind TFramePictureConversion.
#include "input/ffmpeg_picture_conversion.h"

#include <algorithm>

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace {

// The matrices swscale has coefficients for; the others (RGB, YCgCo,
// reserved values) it would silently replace by another.
bool has_swscale_matrix(AVColorSpace colourspace) {
  switch (colourspace) {
    case AVCOL_SPC_BT709:
    case AVCOL_SPC_FCC:
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
    case AVCOL_SPC_SMPTE240M:
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
      return true;
    default:
      return false;
  }
}

// swscale converts every YCbCr picture with the BT.601 matrix, at the range
// its pixel format implies (full for the "J" formats, else limited), unless
// told otherwise: footage made for BT.709 would come out with shifted colours
// (a red bar of 197,37,38 as 186,20,44). A matrix or range the picture names
// is set, as ffmpeg's own scale filter does; what it does not name stays as
// swscale chose, and a context already converting as named is not touched,
// so its tables stay the ones it built. RGB and grey pictures have no matrix
// and keep their conversion.
void prepare_colour_conversion(SwsContext* scale, AVPixelFormat source, AVColorSpace colourspace,
                               AVColorRange range) {
  const AVPixFmtDescriptor* layout = av_pix_fmt_desc_get(source);
  if (layout == nullptr || layout->nb_components < 3 || (layout->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)))
    return;
  int* matrix = nullptr;
  int* output_matrix = nullptr;
  int full_range = 0, output_full_range = 0, brightness = 0, contrast = 0, saturation = 0;
  if (sws_getColorspaceDetails(scale, &matrix, &full_range, &output_matrix, &output_full_range, &brightness, &contrast,
                               &saturation) < 0)
    return;
  const int* wanted_matrix = has_swscale_matrix(colourspace) ? sws_getCoefficients(colourspace) : matrix;
  int wanted_full_range = full_range;
  if (range == AVCOL_RANGE_JPEG) wanted_full_range = 1;
  if (range == AVCOL_RANGE_MPEG) wanted_full_range = 0;
  if (std::equal(wanted_matrix, wanted_matrix + 4, matrix) && wanted_full_range == full_range) return;
  sws_setColorspaceDetails(scale, wanted_matrix, wanted_full_range, output_matrix, output_full_range, brightness,
                           contrast, saturation);
}

}  // namespace

void TFramePictureConversion::set_size(int width, int height, bool made_smaller) {
  width_ = width;
  height_ = height;
  made_smaller_ = made_smaller;
}

// The colour matrix and range the frame names, or else its stream. A change
// between frames starts the conversion afresh, so that a frame naming
// neither is converted as if nothing had been named before it.
void TFramePictureConversion::follow_colour_tags(const AVFrame* frame, const AVCodecParameters* stream) {
  const AVColorSpace colourspace = frame->colorspace != AVCOL_SPC_UNSPECIFIED ? frame->colorspace : stream->color_space;
  const AVColorRange range = frame->color_range != AVCOL_RANGE_UNSPECIFIED ? frame->color_range : stream->color_range;
  if (colourspace == colourspace_ && range == range_) return;
  scale_.reset();
  colourspace_ = colourspace;
  range_ = range;
}

bool TFramePictureConversion::convert(const AVFrame* frame, const AVCodecParameters* stream, std::uint8_t* first_row,
                                       std::ptrdiff_t stride, TPixelOrder order) {
  if (frame->width <= 0 || frame->height <= 0) return false;
  const int row_bytes = width_ * 3;
  if (frame->format == AV_PIX_FMT_BGR24 && frame->width == width_ && frame->height == height_) {
    // Already 24-bit blue-green-red: one copy a row.
    copy_pixel_rows(frame->data[0], frame->linesize[0], first_row, stride, width_, height_, order);
    return true;
  }
  // ffmpeg's own conversion to bgr24 uses bicubic flags; the same here gives
  // the same pixels. The conversion stays the one to bgr24, which every
  // movie's pixels have come from; red-green-blue is made in the copy below. A movie made smaller is averaged over the area each
  // pixel covers: dropping pixels, or a few filter taps over a wide step,
  // would alias fine detail into noise.
  follow_colour_tags(frame, stream);
  scale_.reset(sws_getCachedContext(scale_.release(), frame->width, frame->height,
                                    static_cast<AVPixelFormat>(frame->format), width_, height_, AV_PIX_FMT_BGR24,
                                    made_smaller_ ? SWS_AREA : SWS_BICUBIC, nullptr, nullptr, nullptr));
  if (!scale_) return false;
  prepare_colour_conversion(scale_.get(), static_cast<AVPixelFormat>(frame->format), colourspace_, range_);
  // The picture is converted top-down into an aligned buffer of its own and
  // then copied row by row: swscale's converters do not all take a negative
  // destination stride (some write outside the picture with one).
  const int scratch_stride = FFALIGN(row_bytes, 64);
  const std::size_t scratch_bytes = static_cast<std::size_t>(scratch_stride) * height_;
  if (scratch_.size() < scratch_bytes) scratch_.assign(scratch_bytes, 0);
  std::uint8_t* planes[4] = {scratch_.data(), nullptr, nullptr, nullptr};
  int strides[4] = {scratch_stride, 0, 0, 0};
  int rows = sws_scale(scale_.get(), frame->data, frame->linesize, 0, frame->height, planes, strides);
  if (rows != height_) return false;
  copy_pixel_rows(scratch_.data(), scratch_stride, first_row, stride, width_, height_, order);
  return true;
}
