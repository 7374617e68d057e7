#!/bin/sh
# 16-bit movies (-hicolor) against the 8-bit default method on the real clips
# of the shared media: PSNR (RGB) of the movie FFmpeg decodes against the
# source frames and the movie's size, at 300, 600 and 1200 KB/s; and the time
# of a 300 KB/s conversion on one core (-threads 1, best of BENCH_RUNS) of
# both, with their ratio.
#
# Clips: the real 320 x 240 footage, carphone at its own 176 x 144 and scaled
# to 640 x 480 (losslessly re-coded, so that both runs read the same frames).
#
# Usage: bench/hicolor_quality.sh [build folder]   (default: build, a Release
# build with quarvel and tovel)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/timing.sh"
. "$root/bench/picture_quality.sh"
enter_quality_bench "${1:-$root/build}"

ffmpeg -v error -i "$media/realshort.mp4" -an -c:v ffv1 real.mkv
ffmpeg -v error -i "$media/carphone_pristine.mp4" -an -c:v ffv1 carphone.mkv
ffmpeg -v error -i "$media/carphone_pristine.mp4" -vf scale=640:480 -an -c:v ffv1 carphone640.mkv

echo "| clip | KB/s | 8-bit default | -hicolor |"
echo "|---|---|---|---|"
for clip in real carphone carphone640; do
  size=$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=s=x:p=0 $clip.mkv)
  ffmpeg -v error -i $clip.mkv -f rawvideo -pix_fmt rgb24 -y source.rgb
  for rate in 300 600 1200; do
    "$quarvel" $clip.mkv eight.mve -ns -rate $rate >/dev/null
    "$quarvel" $clip.mkv sixteen.mve -ns -rate $rate -hicolor >/dev/null
    echo "| $clip ($size) | $rate | $(psnr_movie eight.mve) dB, $(stat -c %s eight.mve) bytes |" \
      "$(psnr_movie sixteen.mve) dB, $(stat -c %s sixteen.mve) bytes |"
  done
done

echo
for clip in real carphone640; do
  # shellcheck disable=SC2086 # one_core is a command's words
  eight=$(seconds $one_core "$quarvel" $clip.mkv eight.mve -ns -rate 300 -threads 1)
  # shellcheck disable=SC2086
  sixteen=$(seconds $one_core "$quarvel" $clip.mkv sixteen.mve -ns -rate 300 -threads 1 -hicolor)
  echo "$clip, 300 KB/s on one core: 8-bit default $eight s, -hicolor $sixteen s" \
    "($(awk "BEGIN { printf \"%.2f\", $sixteen / $eight }")x)"
done
