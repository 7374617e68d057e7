#!/bin/sh
# Whole-run figures of "-threads N": for N = 1, 4, 8 and the default (one per
# core), the time of the whole conversion (both passes) as a ratio to the time
# FFmpeg needs to decode the same input twice on one core (the floor for a
# two-pass conversion, measured in the same run), for the default method, -hq
# and -dither, on two clips: the 640 x 480 clip of bench/whole_run.sh and the
# real 320 x 240 footage of the shared media (looped ten times into 360
# frames, its own H.264 and AAC streams copied, so that the start of a process
# does not make up the floor). Then the peak memory with 8 threads, a check
# that every N gave the same movie, and what the machine itself gives: eight
# one-thread runs side by side against one alone (on a machine whose cores
# share their units or their memory, 8 threads cannot be 8 times as fast).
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

decode_twice_of() {  # FFmpeg decoding a file twice on one thread, one core
  seconds $one_core sh -c "$(command -v ffmpeg) -v error -threads 1 -i '$1' -f null - && $(command -v ffmpeg) -v error -threads 1 -i '$1' -f null -"
}

min_of() { awk "BEGIN { print ($1 < $2) ? $1 : $2 }"; }

thread_figures() {  # input description
  # The floor is taken before and after the conversions, the smaller time
  # counting: on a machine shared with other work one burst of load would
  # otherwise make every ratio of the clip look better than it is.
  t_before=$(decode_twice_of "$1")
  lines=""
  for method in "" "-hq" "-dither"; do
    name=${method#-}; name=${name:-default}
    times=""
    for n in 1 4 8 default; do
      case $n in default) threads="" ;; *) threads="-threads $n" ;; esac
      # shellcheck disable=SC2086 # the options are words
      times="$times $(seconds "$quarvel" "$1" "$name-$n.mve" $method $threads)"
    done
    lines="$lines$name$times
"
  done
  t_floor=$(min_of "$t_before" "$(decode_twice_of "$1")")
  echo "clip: $2; floor (ffmpeg decoding the input twice, one core, the better of before and after): $(fmt "$t_floor") s"
  printf '%s' "$lines" | while read -r name times; do
    case $name in default) line="  quarvel (default method):" ;; *) line="  quarvel -$name:" ;; esac
    set -- 1 4 8 default
    t_one=""
    for t in $times; do
      n=$1; shift
      [ -n "$t_one" ] || t_one=$t
      line="$line  N=$n $(fmt "$t / $t_floor")x ($(fmt "$t_one / $t") faster than N=1)"
      if ! cmp -s "$name-1.mve" "$name-$n.mve"; then line="$line DIFFERS"; fi
    done
    echo "$line"
  done
}

cores=$(nproc)
echo "$cores cores"
thread_figures clip.avi "$what, $frames frames"
if [ -f "$media/realshort.mp4" ]; then
  ffmpeg -v error -stream_loop 9 -i "$media/realshort.mp4" -c copy real.mp4
  real_frames=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 real.mp4)
  thread_figures real.mp4 "realshort 320x240 with its sound, looped 10x, $real_frames frames"
else
  echo "shared media missing: no real footage"
fi
# shellcheck disable=SC2086
echo "peak memory with -threads 8 (640x480): default $(peak_mib "$quarvel" clip.avi m.mve -threads 8) MiB, -hq $(peak_mib "$quarvel" clip.avi m.mve -hq -threads 8) MiB"

# The machine: eight one-thread conversions at once, each on a core of its
# own if the system spreads them, against one alone.
t_alone=$(seconds "$quarvel" clip.avi alone.mve -threads 1)
start=$(date +%s.%N)
for k in 1 2 3 4 5 6 7 8; do "$quarvel" clip.avi "side-$k.mve" -threads 1 >/dev/null 2>&1 & done
wait
end=$(date +%s.%N)
t_side=$(awk "BEGIN { print $end - $start }")
echo "the machine: eight one-thread runs side by side took $(fmt "$t_side / $t_alone")x the time of one alone (8 threads can be at most $(fmt "8 * $t_alone / $t_side")x as fast as one here)"
