#!/bin/sh
# Whole-run figures of "-threads N" on a 640 x 480 clip: for N = 1, 4, 8 and
# the default (one per core), the time of the whole conversion (both passes)
# as a ratio to the time FFmpeg needs to decode the same input twice on one
# core (the floor for a two-pass conversion, measured in the same run), for
# the default method, -hq and -dither; the peak memory with 8 threads; and a
# check that every N gave the same movie.
#
#   bench/threads_speed.sh [build-dir]      (default: build, a Release build)
#   BENCH_RUNS=5 bench/threads_speed.sh ...   (timed runs to take the best of)
#
# The clip and the timing: bench/whole_run.sh. The conversions here run on all
# cores (no taskset); the floor stays on one.
. "$(dirname "$0")/whole_run.sh"

peak_mib() {  # peak resident memory of a command, MiB
  /usr/bin/time -f "%M" "$@" 2>&1 >/dev/null | tail -1 | awk '{ printf "%.1f", $1 / 1024 }'
}

cores=$(nproc)
t_floor=$(decode_twice_seconds)
echo "clip: $what, $frames frames; $cores cores"
echo "floor (ffmpeg decoding the input twice, one core): $(fmt "$t_floor") s"
for method in "" "-hq" "-dither"; do
  name=${method#-}; name=${name:-default}
  line="quarvel ${method:-(default method)}:"
  t_one=""
  for n in 1 4 8 default; do
    case $n in default) threads="" ;; *) threads="-threads $n" ;; esac
    # shellcheck disable=SC2086 # the options are words
    t=$(seconds "$quarvel" clip.avi "$name-$n.mve" $method $threads)
    [ -n "$t_one" ] || t_one=$t
    line="$line  N=$n $(fmt "$t / $t_floor")x ($(fmt "$t_one / $t") faster than N=1)"
    if ! cmp -s "$name-1.mve" "$name-$n.mve"; then line="$line DIFFERS"; fi
  done
  echo "$line"
done
# shellcheck disable=SC2086
echo "peak memory with -threads 8: default $(peak_mib "$quarvel" clip.avi m.mve -threads 8) MiB, -hq $(peak_mib "$quarvel" clip.avi m.mve -hq -threads 8) MiB"
