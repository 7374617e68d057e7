# Picture-quality helpers of the whole-run benchmarks (sourced, not run).
# The caller sets tovel (the player), size (WxH of the clip) and leaves the
# clip's source frames in source.rgb of the current folder.

# The start of such a benchmark: quarvel and tovel of the build folder (a
# Release build), the real clips of the shared media, and a scratch folder to
# work in, removed at exit. Sets build, quarvel, tovel and media.
enter_quality_bench() {  # build-folder
  build=$(cd "$1" && pwd)
  quarvel=$build/encoder/quarvel
  tovel=$build/player/tovel
  for program in "$quarvel" "$tovel"; do
    [ -x "$program" ] || { echo "no $program (build quarvel and tovel with -DCMAKE_BUILD_TYPE=Release)"; exit 1; }
  done
  media=$root/../shared/media
  for f in realshort.mp4 carphone_pristine.mp4; do
    [ -f "$media/$f" ] || { echo "shared media missing: $media/$f"; exit 1; }
  done
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  cd "$work"
}

# PSNR of two raw rgb24 files of w x h frames, frame by frame.
psnr_raw() {  # a.rgb b.rgb WxH
  ffmpeg -nostats -f rawvideo -pix_fmt rgb24 -s "$3" -i "$1" -f rawvideo -pix_fmt rgb24 -s "$3" -i "$2" \
    -lavfi psnr -f null - 2>&1 | sed -n 's/.*PSNR.* average:\([0-9.inf]*\).*/\1/p'
}

# tovel's dump of w x h frames as rgb24.
pal8_to_rgb() {  # video.pal8 out.rgb pixels-per-frame
  python3 - "$1" "$2" "$3" <<'PY'
import sys
src, dst, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
with open(src, "rb") as f, open(dst, "wb") as out:
    while True:
        indices = f.read(n)
        if len(indices) < n:
            break
        pal = f.read(768)
        rgb = bytearray(3 * n)
        for k in range(3):
            rgb[k::3] = indices.translate(bytes(pal[3 * i + k] for i in range(256)))
        out.write(rgb)
PY
}

# PSNR of a movie against the clip's source frames; the frame counts must agree.
psnr_movie() {  # movie.mve [tovel]
  if [ "${2:-}" = tovel ]; then
    rm -rf dump
    "$tovel" --fast --headless --quiet --dump=dump "$1" >/dev/null
    pal8_to_rgb dump/video.pal8 decoded.rgb $(( ${size%x*} * ${size#*x} ))
  else
    ffmpeg -v error -i "$1" -f rawvideo -pix_fmt rgb24 -y decoded.rgb
  fi
  [ "$(stat -c %s decoded.rgb)" = "$(stat -c %s source.rgb)" ] || { echo "frame count differs: $1" >&2; exit 1; }
  psnr_raw decoded.rgb source.rgb "$size"
}
