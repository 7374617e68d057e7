#!/bin/sh
# Picture quality of the palette: PSNR (RGB, FFmpeg's psnr filter) of the
# movies FFmpeg decodes, against the source frames, with and without -refine:
# the palette-only ceiling (-old codes the mapped frames exactly) and the
# default method at 150 and 300 KB/s. The reference ceiling is FFmpeg's own
# palettegen + paletteuse (no dithering) with the palette widened to the 6 bits
# a component of the movie palette, as the player shows it (4 v + v div 16).
# Also the time of the 300 KB/s runs, with and without the option (on all
# cores, and on one with -threads 1), and the
# picture and time of -old -loc (a palette per frame) with and without it.
#
# Clips: the real 320 x 240 footage and carphone scaled to 640 x 480 (from
# the shared media, losslessly re-coded so that quarvel and the reference read
# the same frames).
#
# -old movies split their large frames over several chunks, which FFmpeg shows
# as frames of their own, so tovel decodes those (its dump: per frame the
# indices, then the palette as shown; python3 turns it into rgb24).
#
# Usage: bench/palette_quality.sh [build folder]   (default: build, a Release
# build with quarvel and tovel)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/timing.sh"
. "$root/bench/picture_quality.sh"
enter_quality_bench "${1:-$root/build}"

ffmpeg -v error -i "$media/realshort.mp4" -an -c:v ffv1 real.mkv
ffmpeg -v error -i "$media/carphone_pristine.mp4" -vf scale=640:480 -an -c:v ffv1 carphone.mkv


for clip in real carphone; do
  size=$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=s=x:p=0 $clip.mkv)
  ffmpeg -v error -i $clip.mkv -f rawvideo -pix_fmt rgb24 -y source.rgb
  echo "== $clip ($size)"

  ffmpeg -v error -i $clip.mkv -vf palettegen=max_colors=256:reserve_transparent=0:stats_mode=full -y palette.png
  ffmpeg -v error -i palette.png -vf "lutrgb=r='bitand(val,252)+floor(val/64)':g='bitand(val,252)+floor(val/64)':b='bitand(val,252)+floor(val/64)'" -y palette6.png
  ffmpeg -v error -i $clip.mkv -i palette6.png -lavfi "paletteuse=dither=none" -f rawvideo -pix_fmt rgb24 -y reference.rgb
  echo "FFmpeg palettegen+paletteuse, 6 bits: $(psnr_raw reference.rgb source.rgb "$size") dB"

  for refine in "" "-refine"; do
    label=${refine:-"(default)"}
    "$quarvel" $clip.mkv old.mve -ns -old $refine >/dev/null
    "$quarvel" $clip.mkv r150.mve -ns -rate 150 $refine >/dev/null
    "$quarvel" $clip.mkv r300.mve -ns -rate 300 $refine >/dev/null
    echo "quarvel $label: palette only (-old) $(psnr_movie old.mve tovel) dB," \
      "150 KB/s $(psnr_movie r150.mve) dB, 300 KB/s $(psnr_movie r300.mve) dB"
  done
  plain=$(seconds "$quarvel" $clip.mkv r300.mve -ns -rate 300)
  refined=$(seconds "$quarvel" $clip.mkv r300.mve -ns -rate 300 -refine)
  echo "time at 300 KB/s: $plain s, with -refine $refined s ($(awk "BEGIN { printf \"%.2f\", $refined / $plain }")x)"
  # shellcheck disable=SC2086 # one_core is a command's words
  plain=$(seconds $one_core "$quarvel" $clip.mkv r300.mve -ns -rate 300 -threads 1)
  # shellcheck disable=SC2086
  refined=$(seconds $one_core "$quarvel" $clip.mkv r300.mve -ns -rate 300 -threads 1 -refine)
  echo "the same on one core (-threads 1): $plain s, with -refine $refined s ($(awk "BEGIN { printf \"%.2f\", $refined / $plain }")x)"

  # A palette per frame: every frame's palette refined and mapped exactly.
  "$quarvel" $clip.mkv loc.mve -ns -old -loc >/dev/null
  "$quarvel" $clip.mkv loc-refined.mve -ns -old -loc -refine >/dev/null
  echo "-old -loc: $(psnr_movie loc.mve tovel) dB, with -refine $(psnr_movie loc-refined.mve tovel) dB"
  plain=$(seconds "$quarvel" $clip.mkv loc.mve -ns -old -loc)
  refined=$(seconds "$quarvel" $clip.mkv loc.mve -ns -old -loc -refine)
  echo "time of -old -loc: $plain s, with -refine $refined s ($(awk "BEGIN { printf \"%.2f\", $refined / $plain }")x)"
done
