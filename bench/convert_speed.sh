#!/bin/sh
# Whole-run figures of the default method ("quarvel" and "quarvel -hq") on a
# 640 x 480 clip, on one core:
#   - frames per second of the whole conversion (both passes), and the ratio
#     to the time FFmpeg needs to decode the same input twice (the floor for a
#     two-pass conversion);
#   - peak memory of the whole run;
#   - PSNR of the decoded movie against its source at the default rate, for
#     the 640 x 480 clip and for the real clips of the shared media;
#   - the rate control's promise: the largest deviation of the bytes of any
#     one second (fps_rounded consecutive frame chunks) from "-rate", and the
#     file size of a "-size" run against its limit.
#
#   bench/convert_speed.sh [build-dir]      (default: build, a Release build)
#   BENCH_CPU=3 BENCH_RUNS=5 bench/convert_speed.sh ...   (core to run on, timed runs to take the best of)
#   BENCH_SPEED_ONLY=1 ...                                  (speed, memory and PSNR only)
#
# The clip and the timing: bench/whole_run.sh.
. "$(dirname "$0")/whole_run.sh"

peak_mib() {  # peak resident memory of a command, MiB
  /usr/bin/time -f "%M" "$@" 2>&1 >/dev/null | tail -1 | awk '{ printf "%.1f", $1 / 1024 }'
}
psnr() {  # average PSNR of a decoded MVE against its source
  ffmpeg -v info -i "$1" -i "$2" -lavfi "[0:v][1:v]psnr" -f null - 2>&1 | sed -n 's/.*PSNR.* average:\([0-9.inf]*\).*/\1/p' | tail -1
}
# Per second (fps_rounded frame chunks, sound included) the chunk bytes, and
# the largest deviation from the rate; the set-up chunks and the closing
# chunks are outside every second. Prints "max_deviation seconds_counted".
second_deviation() {  # file rate_bytes frames_per_second
  python3 - "$1" "$2" "$3" <<'EOF'
import sys
data = open(sys.argv[1], 'rb').read()
rate, n = int(sys.argv[2]), int(sys.argv[3])
pos, sizes = 26, []
while pos + 4 <= len(data):
    length = data[pos] | data[pos + 1] << 8
    kind = data[pos + 2] | data[pos + 3] << 8
    if kind == 3:
        sizes.append(length + 4)
    pos += 4 + length
worst, seconds = 0, 0
for start in range(0, len(sizes) - n + 1):  # every window of one second
    worst = max(worst, abs(sum(sizes[start:start + n]) - rate))
    seconds += 1
print(worst, seconds, round(100.0 * worst / rate, 1))
EOF
}

"$quarvel" clip.avi >/dev/null  # leaves clip.pal for the pass-2-only runs
t_ffmpeg=$(decode_twice_seconds)
t_full=$(seconds $one_core "$quarvel" clip.avi default.mve)
t_hq=$(seconds $one_core "$quarvel" clip.avi hq.mve -hq)
t_pass2=$(seconds $one_core "$quarvel" clip.avi pass2.mve -p clip.pal)
m_full=$(peak_mib $one_core "$quarvel" clip.avi default.mve)
m_hq=$(peak_mib $one_core "$quarvel" clip.avi hq.mve -hq)

echo "clip: $what, $frames frames; one core: ${one_core:-no (taskset missing)}"
echo "ffmpeg decoding the input twice:  $(fmt "$t_ffmpeg") s"
echo "quarvel, both passes:             $(fmt "$t_full") s  = $(fmt "$frames / $t_full") frames/s, $(fmt "$t_full / $t_ffmpeg") x the decode-twice time, peak $m_full MiB"
echo "quarvel -hq, both passes:         $(fmt "$t_hq") s  = $(fmt "$frames / $t_hq") frames/s, $(fmt "$t_hq / $t_ffmpeg") x the decode-twice time, peak $m_hq MiB"
echo "quarvel -p (pass 2 only):         $(fmt "$t_pass2") s  = $(fmt "$frames / $t_pass2") frames/s"
echo "PSNR at the default rate (300 kB/s): $(psnr default.mve clip.avi) dB, -hq: $(psnr hq.mve clip.avi) dB"

[ -n "${BENCH_SPEED_ONLY:-}" ] && exit 0

# Rate and size promises on real footage (the sound of realshort included).
for clip in clip.avi "$media/realshort.mp4" "$media/carphone_pristine.mp4"; do
  [ -f "$clip" ] || continue
  name=$(basename "$clip")
  fps=$(ffprobe -v error -select_streams v:0 -show_entries stream=avg_frame_rate -of csv=p=0 "$clip" | awk -F/ '{ printf "%d", $1 / ($2 ? $2 : 1) + 0.5 }')
  for kbps in 300 150 60; do
    "$quarvel" "$clip" rate.mve -rate $kbps >rate.log
    set -- $(second_deviation rate.mve $((kbps * 1024)) "$fps")
    warnings=$(grep -c "Warning: Limit" rate.log || true)
    echo "$name -rate $kbps: largest deviation of one second from $((kbps * 1024)) bytes: $1 bytes ($3%) over $2 windows; warnings: $warnings; PSNR $(psnr rate.mve "$clip") dB"
  done
  "$quarvel" "$clip" size.mve -size 1 >/dev/null
  size=$(stat -c %s size.mve)
  echo "$name -size 1: $size bytes, limit 1048576: $( [ "$size" -le 1048576 ] && echo within || echo EXCEEDED )"
done
