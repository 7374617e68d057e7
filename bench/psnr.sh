# Picture quality helpers of the whole-run benchmarks (sourced, not run).

# PSNR (RGB, FFmpeg's psnr filter) of two raw rgb24 files of w x h frames,
# frame by frame, averaged.
psnr_raw() {  # a.rgb b.rgb WxH
  ffmpeg -nostats -f rawvideo -pix_fmt rgb24 -s "$3" -i "$1" -f rawvideo -pix_fmt rgb24 -s "$3" -i "$2" \
    -lavfi psnr -f null - 2>&1 | sed -n 's/.*PSNR.* average:\([0-9.inf]*\).*/\1/p'
}
