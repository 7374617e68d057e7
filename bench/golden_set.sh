#!/bin/sh
# The golden set: a fixed list of conversions whose movies, palettes and console lines a change that
# must not alter the output is checked against. Run it with the old and the new quarvel and compare:
#
#   bench/golden_set.sh old/quarvel golden-old
#   bench/golden_set.sh new/quarvel golden-new
#   diff golden-old/SUMS golden-new/SUMS
#
# The clips are made here with ffmpeg (with sound of several kinds), plus the real footage of
# ../shared/media where it exists. The console lines are kept without the "Pass 2 time" line, which
# is the only one that depends on the machine. Settings: GOLDEN_THREADS, a list of -threads values
# each conversion is also run with (default "1 3 8"; every one must give the same files).
set -eu
[ $# -eq 2 ] || { echo "usage: $0 QUARVEL OUTPUT_FOLDER" >&2; exit 2; }
quarvel=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
root=$(cd "$(dirname "$0")/.." && pwd)
media=$root/../shared/media
mkdir -p "$2"
out=$(cd "$2" && pwd)
clips=$out/clips
mkdir -p "$clips"

make_clip() {  # name, ffmpeg arguments
  name=$1; shift
  [ -f "$clips/$name" ] || ffmpeg -v error -y "$@" "$clips/$name"
}
make_clip bars.avi -f lavfi -i testsrc2=size=320x240:rate=15:duration=3 \
  -f lavfi -i sine=frequency=440:sample_rate=22050:duration=3 -c:v mpeg4 -q:v 4 -c:a pcm_s16le -shortest
make_clip odd.mkv -f lavfi -i "mandelbrot=size=200x150:rate=25,format=yuv420p" -t 2 \
  -f lavfi -i "sine=frequency=300:sample_rate=44100:duration=2" -ac 2 -c:v ffv1 -c:a flac -shortest
make_clip music.mp3 -f lavfi -i "sine=frequency=660:sample_rate=44100:duration=3" -c:a libmp3lame -b:a 96k
set -- bars.avi odd.mkv
for real in realshort.mp4 carphone_pristine.mp4; do
  if [ -f "$media/$real" ]; then cp "$media/$real" "$clips/$real"; set -- "$@" "$real"; fi
done

cd "$out"
: > SUMS
convert() {  # tag, clip, options...
  tag=$1; clip=$2; shift 2
  # Every thread count must give the files of the default one: each runs in a folder of its own under
  # the same names, and all are listed under the tag.
  for threads in "" ${GOLDEN_THREADS-1 3 8}; do
    folder=run${threads:+.t$threads}
    mkdir -p "$folder"
    status=0
    (cd "$folder" && "$quarvel" "../clips/$clip" "$tag.mve" "$@" ${threads:+-threads $threads} > "$tag.log" 2>&1) ||
      status=$?
    grep -v '^Pass 2 time' "$folder/$tag.log" > "$folder/$tag.txt" || true
    echo "exit $status" >> "$folder/$tag.txt"
    for file in "$tag.mve" "$tag.pal" "$tag.txt"; do
      [ -f "$folder/$file" ] && echo "$(sha256sum < "$folder/$file" | cut -c1-64)  $file" >> SUMS
    done
    rm -f "$folder/$tag.log"
  done
}
for clip in "$@"; do
  base=${clip%.*}
  convert "$base.default" "$clip"
  convert "$base.hq" "$clip" -hq
  convert "$base.dither" "$clip" -dither -rate 150
  convert "$base.refine" "$clip" -refine
  convert "$base.old" "$clip" -old
  convert "$base.oldloc" "$clip" -old -loc
done
convert bars.music bars.avi -w ../clips/music.mp3 -size 0.5
convert bars.start bars.avi -start 10 -len 20 -rate 600
sort -u SUMS -o SUMS
differing=$(awk '{print $2}' SUMS | uniq -d)
[ -z "$differing" ] || { echo "differ between thread counts: $differing" >&2; exit 1; }
echo "$(wc -l < SUMS) files in $out/SUMS"
