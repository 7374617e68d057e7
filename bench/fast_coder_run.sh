#!/bin/sh
# Whole-run speed of the old method ("quarvel -old") on a 640 x 480 clip, on
# one core, next to the time FFmpeg needs to decode the same input twice (the
# floor for a two-pass conversion).
#
#   bench/fast_coder_run.sh [build-dir]      (default: build, a Release build)
#
# The clip and the timing: bench/whole_run.sh.
. "$(dirname "$0")/whole_run.sh"

$quarvel clip.avi -old >/dev/null           # leaves clip.pal for the pass-2-only runs
t_ffmpeg=$(decode_twice_seconds)
t_full=$(seconds $one_core "$quarvel" clip.avi -old)
t_pass2=$(seconds $one_core "$quarvel" clip.avi -old -p clip.pal)

echo "clip: $what, $frames frames; one core: ${one_core:-no (taskset missing)}"
echo "ffmpeg decoding the input twice: $(fmt "$t_ffmpeg") s"
echo "quarvel -old, both passes:        $(fmt "$t_full") s  = $(fmt "$frames / $t_full") frames/s, $(fmt "$t_full / $t_ffmpeg") x the decode-twice time"
echo "quarvel -old -p (pass 2 only):    $(fmt "$t_pass2") s  = $(fmt "$frames / $t_pass2") frames/s"
