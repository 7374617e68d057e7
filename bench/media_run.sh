#!/bin/sh
# Frames per second of get_avi_frame against ffmpeg decoding the same movie to
# bgr24, and their ratio (the target is at least 0.90); the same without
# ffmpeg's start-up ("net": time after its first picture); and next to a bare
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
fps, ms, frames = {}, {}, {}
for r in runs:
    if r.get("aggregate_name") != "median":
        continue
    kind, movie = r["run_name"].split("/", 1)
    movie = movie.replace("/real_time", "")
    if "fps" in r:
        fps.setdefault(movie, {})[kind] = r["fps"]
    if "frames" in r:
        frames[movie] = r["frames"]
    ms.setdefault(movie, {})[kind] = r["real_time"]  # milliseconds
print("%-22s %13s %13s %6s %13s %6s %13s %6s" % ("movie", "get_avi_frame", "ffmpeg bgr24", "ratio",
      "ffmpeg net", "ratio", "plain loop", "ratio"))
for movie, v in fps.items():
    ours, theirs, plain = v.get("get_avi_frame"), v.get("ffmpeg_bgr24"), v.get("plain_decode_loop")
    if not (ours and theirs and plain):
        continue
    # ffmpeg without its start-up: the frames after the first over the time after the first.
    # (Left out for short clips, where the difference of the two times is noise.)
    t = ms[movie]
    net_text = "%13s %6s" % ("-", "-")
    if frames[movie] >= 100:
        net = (frames[movie] - 1) / ((t["ffmpeg_bgr24"] - t["ffmpeg_first_frame"]) / 1000.0)
        net_text = "%9.1f fps %6.2f" % (net, ours / net)
    print("%-22s %9.1f fps %9.1f fps %6.2f %s %9.1f fps %6.2f" % (
        movie, ours, theirs, ours / theirs, net_text, plain, ours / plain))
PY
rm -f "$json"
