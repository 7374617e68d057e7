#!/bin/sh
# What -compat costs: PSNR (RGB, FFmpeg's psnr filter, against the source
# frames) and size of the movie, with and without -compat, for every method,
# on the real clips of the shared media at their own sizes (the 320 x 240
# footage with its sound, carphone at 176 x 144, a width where the motion
# copies across an edge are what -compat leaves out). The movies are decoded
# by tovel (its dump), which reads plain and -compat movies as the format
# defines them at every width.
#
# Usage: bench/compat_quality.sh [build folder]   (default: build, a Release
# build with quarvel and tovel)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/picture_quality.sh"
enter_quality_bench "${1:-$root/build}"

# Losslessly re-coded, so that every run reads the same frames.
ffmpeg -v error -i "$media/realshort.mp4" -c:v ffv1 -c:a pcm_s16le real.mkv
ffmpeg -v error -i "$media/carphone_pristine.mp4" -an -c:v ffv1 carphone.mkv

fmt2() { awk "BEGIN { printf \"%.2f\", $1 }"; }

for clip in real carphone; do
  size=$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=s=x:p=0 $clip.mkv)
  ffmpeg -v error -i $clip.mkv -f rawvideo -pix_fmt rgb24 -y source.rgb
  echo "== $clip ($size)"
  echo "| method | PSNR plain | PSNR -compat | size plain | size -compat |"
  echo "|---|---|---|---|---|"
  for method in "(default)" "-hq" "-dither" "-refine" "-old" "-old -loc"; do
    options=$method
    [ "$method" = "(default)" ] && options=""
    # shellcheck disable=SC2086 # options are words
    "$quarvel" $clip.mkv plain.mve $options >/dev/null
    # shellcheck disable=SC2086
    "$quarvel" $clip.mkv compat.mve $options -compat >/dev/null
    plain_size=$(stat -c %s plain.mve)
    compat_size=$(stat -c %s compat.mve)
    echo "| $method | $(fmt2 "$(psnr_movie plain.mve tovel)") dB | $(fmt2 "$(psnr_movie compat.mve tovel)") dB |" \
      "$plain_size | $compat_size (x $(awk "BEGIN { printf \"%.4f\", $compat_size / $plain_size }")) |"
  done
done
