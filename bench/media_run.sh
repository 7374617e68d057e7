#!/bin/sh
# Frames per second of get_avi_frame against ffmpeg decoding the same movie to
# bgr24, and their ratio (the target is at least 0.90); also next to a bare
# in-process decode loop, which shows the cost of our own layer.
# Usage: bench/media_run.sh [build folder, Release]   (default: build-release)
set -e
build=${1:-build-release}
bin=$build/bench/media_bench
[ -x "$bin" ] || { echo "build $bin first (cmake -DCMAKE_BUILD_TYPE=Release, target media_bench)"; exit 1; }
json=$(mktemp)
"$bin" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true --benchmark_format=json > "$json"
python3 - "$json" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
fps = {}
for r in runs:
    if r.get("aggregate_name") != "median":
        continue
    kind, movie = r["run_name"].split("/", 1)
    movie = movie.replace("/real_time", "")
    fps.setdefault(movie, {})[kind] = r["fps"]
print("%-24s %14s %14s %7s %14s %7s" % ("movie", "get_avi_frame", "ffmpeg bgr24", "ratio", "plain loop", "ratio"))
for movie, v in fps.items():
    ours, theirs, plain = v.get("get_avi_frame"), v.get("ffmpeg_bgr24"), v.get("plain_decode_loop")
    if ours and theirs and plain:
        print("%-24s %10.1f fps %10.1f fps %7.2f %10.1f fps %7.2f" % (movie, ours, theirs, ours / theirs, plain, ours / plain))
PY
rm -f "$json"
