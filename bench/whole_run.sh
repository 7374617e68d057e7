# Shared by the whole-run benchmarks (sourced, not run): finds quarvel, makes
# the 640 x 480 benchmark clip in a scratch folder and times commands on one
# core next to FFmpeg decoding the input twice (the floor for two passes).
#
# The clip is the shared "carphone" footage scaled to 640 x 480 and looped
# three times (360 frames, MPEG-4 part 2 in AVI); without the shared media a
# lavfi test pattern of the same size stands in.
#
# Settings: $1 the build folder (default: build, a Release build); BENCH_CPU
# and BENCH_RUNS as in bench/timing.sh.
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

. "$root/bench/timing.sh"

decode_twice_seconds() {  # FFmpeg decoding the clip twice on one thread
  seconds $one_core sh -c "$(command -v ffmpeg) -v error -threads 1 -i clip.avi -f null - && $(command -v ffmpeg) -v error -threads 1 -i clip.avi -f null -"
}

