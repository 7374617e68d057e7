#!/bin/bash
# `cmake --install` into a temporary prefix, then the installed programs alone:
# quarvel converts an ffmpeg-made movie, tovel plays it headless with the
# installed libmorvix preloaded, and ffprobe opens the recording.
#   installed_programs_test.sh CMAKE BUILD_DIR BUILT_TOVEL BINDIR LIBDIR MANDIR DATADIR [ASAN_RUNTIME]
# The folders are those of GNUInstallDirs, relative to the prefix.
set -euo pipefail
cmake=$1 build=$2 built_tovel=$3 bindir=$4 libdir=$5 mandir=$6 datadir=$7 asan_runtime=${8:-}
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix
"$cmake" --install "$build" --prefix "$prefix" >"$tmp/install.log" || { cat "$tmp/install.log"; exit 1; }

for file in "$bindir/quarvel" "$bindir/tovel" "$libdir/libdirectx.so" "$libdir/libmorvix.so" \
  "$mandir/man1/quarvel.1" "$mandir/man1/tovel.1" "$mandir/man7/morvix.7" \
  "$datadir/bash-completion/completions/quarvel"; do
  [ -f "$prefix/$file" ] || fail "not installed: $file"
done
for program in quarvel tovel; do
  [ -x "$prefix/$bindir/$program" ] || fail "$program is not executable"
done
[ "$failed" -eq 0 ] || exit 1
MANPATH=$prefix/$mandir man -w morvix >/dev/null || fail "man finds no morvix page under $prefix/$mandir"

# Run paths: relative to the binary's own folder, never a folder by name, in
# the build tree as after the install.
# An empty entry would make the loader search the current folder.
runpaths() { readelf -d "$1" | sed -nE 's/.*\((RPATH|RUNPATH)\).*\[(.*)\]/\2/p'; }
for binary in "$built_tovel" "$prefix/$bindir/tovel" "$prefix/$bindir/quarvel" \
  "$prefix/$libdir/libdirectx.so" "$prefix/$libdir/libmorvix.so"; do
  value=$(runpaths "$binary")
  [[ $value != :* && $value != *: && $value != *::* ]] || fail "$binary has an empty run path entry: '$value'"
  IFS=: read -r -a paths <<<"$value"
  for path in "${paths[@]}"; do
    # shellcheck disable=SC2016  # the loader's own token, not a variable
    [[ $path == '$ORIGIN'* ]] || fail "$binary has the run path $path"
  done
done
# shellcheck disable=SC2016
[ "$(runpaths "$prefix/$bindir/tovel")" = "\$ORIGIN/$(realpath -m --relative-to="/$bindir" "/$libdir")" ] ||
  fail "installed tovel's run path is '$(runpaths "$prefix/$bindir/tovel")'"
directx=$(env -u LD_LIBRARY_PATH ldd "$prefix/$bindir/tovel" | sed -nE 's/.*libdirectx\.so => ([^ ]+).*/\1/p')
if [ -z "$directx" ] || [ "$(realpath "$directx")" != "$(realpath "$prefix/$libdir/libdirectx.so")" ]; then
  fail "installed tovel loads libdirectx.so from '$directx', not from $prefix/$libdir"
fi

cd "$tmp"
ffmpeg -v error -f lavfi -i "testsrc=size=320x240:rate=15:duration=1" \
  -f lavfi -i "sine=frequency=440:sample_rate=22050:duration=1" \
  -c:v mjpeg -q:v 3 -c:a pcm_s16le -shortest clip.avi
env -u LD_LIBRARY_PATH "$prefix/$bindir/quarvel" clip.avi clip.mve >quarvel.log 2>&1 ||
  { cat quarvel.log; fail "installed quarvel failed"; exit 1; }

# A sanitized libmorvix needs the ASan runtime before it in the preload list.
preload=$prefix/$libdir/libmorvix.so
[ -z "$asan_runtime" ] || preload=$asan_runtime:$preload
env -u LD_LIBRARY_PATH LD_PRELOAD="$preload" "$prefix/$bindir/tovel" --fast --headless --quiet clip.mve rec.avi \
  >tovel.log 2>&1 || { cat tovel.log; fail "installed tovel failed"; exit 1; }

[ -f rec.avi ] || { fail "no recording: $(cat tovel.log)"; exit 1; }
probe=$(ffprobe -v error -count_frames -show_entries stream=codec_type,nb_read_frames -of csv=p=0 rec.avi 2>&1)
grep -qx 'video,15' <<<"$probe" || fail "ffprobe's view of the recording: $probe"
grep -q '^audio,[1-9]' <<<"$probe" || fail "no sound in the recording: $probe"

[ "$failed" -eq 0 ] && echo "installed under $prefix: quarvel, tovel and libmorvix made rec.avi ($probe)"
exit "$failed"
