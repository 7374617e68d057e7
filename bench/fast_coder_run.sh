#!/bin/sh
# Whole-run speed of the old method ("quarvel -old") on a 640 x 480 clip, on
# one core, next to the time FFmpeg needs to decode the same input twice (the
# floor for a two-pass conversion).
#
#   bench/fast_coder_run.sh [build-dir]      (default: build, a Release build)
#
# The clip is the shared "carphone" footage scaled to 640 x 480 and looped
# three times (360 frames, MPEG-4 part 2 in AVI); without the shared media a
# lavfi test pattern of the same size stands in.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
quarvel=$build/encoder/quarvel
[ -x "$quarvel" ] || { echo "no quarvel in $build (build it with -DCMAKE_BUILD_TYPE=Release)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

media=$root/../shared/media/carphone_pristine.mp4
if [ -f "$media" ]; then
  ffmpeg -v error -stream_loop 2 -i "$media" -vf scale=640:480 -an -c:v mpeg4 -q:v 3 clip.avi
  what="carphone, 640x480, looped 3x"
else
  echo "shared media missing: using a lavfi test pattern"
  ffmpeg -v error -f lavfi -i testsrc2=size=640x480:rate=30:duration=12 -c:v mpeg4 -q:v 3 clip.avi
  what="testsrc2, 640x480"
fi
frames=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 clip.avi)

one_core=""
# The last core: core 0 also serves most interrupts.
command -v taskset >/dev/null 2>&1 && one_core="taskset -c $(( $(nproc) - 1 ))"

seconds() {  # best of three wall-clock times of a command, in seconds
  best=""
  for _ in 1 2 3; do
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s.%N)
    t=$(awk "BEGIN { print $end - $start }")
    if [ -z "$best" ] || awk "BEGIN { exit !($t < $best) }"; then best=$t; fi
  done
  echo "$best"
}

$quarvel clip.avi -old >/dev/null           # leaves clip.pal for the pass-2-only runs
t_ffmpeg=$(seconds $one_core sh -c "$(command -v ffmpeg) -v error -threads 1 -i clip.avi -f null - && $(command -v ffmpeg) -v error -threads 1 -i clip.avi -f null -")
t_full=$(seconds $one_core "$quarvel" clip.avi -old)
t_pass2=$(seconds $one_core "$quarvel" clip.avi -old -p clip.pal)

fmt() { awk "BEGIN { printf \"%.1f\", $1 }"; }
echo "clip: $what, $frames frames; one core: ${one_core:-no (taskset missing)}"
echo "ffmpeg decoding the input twice: $(fmt "$t_ffmpeg") s"
echo "quarvel -old, both passes:        $(fmt "$t_full") s  = $(fmt "$frames / $t_full") frames/s, $(fmt "$t_full / $t_ffmpeg") x the decode-twice time"
echo "quarvel -old -p (pass 2 only):    $(fmt "$t_pass2") s  = $(fmt "$frames / $t_pass2") frames/s"
