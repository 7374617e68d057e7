# Shared by the whole-run benchmarks (sourced, not run): finds quarvel, makes
# the 640 x 480 benchmark clip in a scratch folder and times commands on one
# core next to FFmpeg decoding the input twice (the floor for two passes).
#
# The clip is the shared "carphone" footage scaled to 640 x 480 and looped
# three times (360 frames, MPEG-4 part 2 in AVI); without the shared media a
# lavfi test pattern of the same size stands in.
#
# Settings: $1 the build folder (default: build, a Release build);
# BENCH_CPU the core to run on (default: the last one, as core 0 also serves
# most interrupts); BENCH_RUNS the timed runs to take the best of (default 3).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
quarvel=$build/encoder/quarvel
[ -x "$quarvel" ] || { echo "no quarvel in $build (build it with -DCMAKE_BUILD_TYPE=Release)"; exit 1; }
media=$root/../shared/media
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

if [ -f "$media/carphone_pristine.mp4" ]; then
  ffmpeg -v error -stream_loop 2 -i "$media/carphone_pristine.mp4" -vf scale=640:480 -an -c:v mpeg4 -q:v 3 clip.avi
  what="carphone, 640x480, looped 3x"
else
  echo "shared media missing: using a lavfi test pattern"
  ffmpeg -v error -f lavfi -i testsrc2=size=640x480:rate=30:duration=12 -c:v mpeg4 -q:v 3 clip.avi
  what="testsrc2, 640x480"
fi
frames=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 clip.avi)

one_core=""
command -v taskset >/dev/null 2>&1 && one_core="taskset -c ${BENCH_CPU:-$(( $(nproc) - 1 ))}"

seconds() {  # best of BENCH_RUNS wall-clock times of a command, in seconds
  best=""
  for _ in $(seq "${BENCH_RUNS:-3}"); do
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s.%N)
    t=$(awk "BEGIN { print $end - $start }")
    if [ -z "$best" ] || awk "BEGIN { exit !($t < $best) }"; then best=$t; fi
  done
  echo "$best"
}

decode_twice_seconds() {  # FFmpeg decoding the clip twice on one thread
  seconds $one_core sh -c "$(command -v ffmpeg) -v error -threads 1 -i clip.avi -f null - && $(command -v ffmpeg) -v error -threads 1 -i clip.avi -f null -"
}

fmt() { awk "BEGIN { printf \"%.1f\", $1 }"; }
