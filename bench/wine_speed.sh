#!/bin/sh
# quarvel.exe under Wine next to the Linux quarvel, on the same uncompressed
# AVI (640 x 480, 24 bits, PCM sound) and one core each: time per frame of
# both and their ratio, measured in one run.
#
# Usage: bench/wine_speed.sh [linux build folder] [windows build folder]
# (defaults build-release and build-win, both Release builds). Settings:
# BENCH_FRAMES the clip's length in frames (default 150); BENCH_RUNS and
# BENCH_CPU as in bench/timing.sh.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
linux=$(cd "${1:-$root/build-release}" && pwd)/encoder/quarvel
windows=$(cd "${2:-$root/build-win}" && pwd)/encoder/quarvel.exe
[ -x "$linux" ] || { echo "no Linux quarvel at $linux"; exit 1; }
[ -f "$windows" ] || { echo "no quarvel.exe at $windows"; exit 1; }
frames=${BENCH_FRAMES:-150}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export WINEPREFIX="$work/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml,winedbg.exe=d
wineboot -i >/dev/null 2>&1 || true

ffmpeg -v error -f lavfi -i "testsrc2=size=640x480:rate=15" -f lavfi -i "sine=frequency=440:sample_rate=22050" \
  -frames:v "$frames" -shortest -c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le clip.avi

. "$root/bench/timing.sh"

# Wine's own start (its server and the prefix) is measured apart and left out.
wine_start=$(seconds $one_core wine cmd /c exit)
linux_time=$(seconds $one_core "$linux" clip.avi linux.mve)
wine_time=$(seconds $one_core wine "$windows" clip.avi windows.mve)
cmp -s linux.mve windows.mve && same="byte-identical" || same="DIFFERENT"
printf 'clip: %d frames 640x480, uncompressed, PCM sound (outputs %s)\n' "$frames" "$same"
printf 'Linux quarvel:         %8.2f ms a frame\n' "$(awk "BEGIN { print $linux_time * 1000 / $frames }")"
printf 'quarvel.exe under Wine: %7.2f ms a frame (%.2f s of Wine start-up left out)\n' \
  "$(awk "BEGIN { print ($wine_time - $wine_start) * 1000 / $frames }")" "$wine_start"
printf 'ratio Wine / Linux:    %8.2f\n' "$(awk "BEGIN { print ($wine_time - $wine_start) / $linux_time }")"
