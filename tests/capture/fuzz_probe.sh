#!/bin/sh
# Fuzzes the MVE probe of morvix with libFuzzer (clang), ASan and UBSan.
#   tests/capture/fuzz_probe.sh [seconds]   (default 120)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out=${FUZZ_OUT:-/tmp/morvix-fuzz}
seconds=${1:-120}
mkdir -p "$out/corpus"
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root/capture" -I"$root/directx/include" \
  "$here/probe_fuzz.cpp" "$root/capture/mve_probe.cpp" "$root/capture/avi_output.cpp" \
  "$root/capture/riff_writer.cpp" "$root/capture/general.cpp" "$root/capture/bitmap_files.cpp" \
  -ldl -o "$out/probe_fuzz"
# Seeds: the heads of a few real-looking movies, if the caller put some there.
"$out/probe_fuzz" -max_total_time="$seconds" -max_len=200000 -print_final_stats=1 "$out/corpus"
