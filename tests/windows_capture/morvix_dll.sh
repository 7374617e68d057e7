#!/bin/sh
# morvix.dll and tovel.exe under Wine, end to end.
#  1. morvix.dll exports exactly DirectDrawCreate, DirectSoundCreate and
#     DirectSoundEnumerateA by their plain names; tovel.exe imports the three
#     from it and nothing from DDRAW.dll or DSOUND.DLL.
#  2. Movies made by the Linux quarvel are played by tovel.exe with morvix.dll
#     on Wine's own DirectDraw and DirectSound (Xvfb at 640x480x16, ALSA's null
#     device), and by the Linux tovel with libmorvix.so. Both presentation
#     paths, 8- and 16-bit sound and none, -bmp, -nodirs, -dec, -30, -nosave, -log: the
#     recordings open in ffprobe, their frames and sound samples are exactly
#     the Linux ones, bitmaps are byte for byte the same, and the logs are
#     equal line for line (Windows ends its lines with CR LF).
#  3. The movie name reaches tovel.exe through its cell at 0x410098: tovel is
#     given "-" as its first name, which it would try to play itself, while
#     the library takes the next name as the movie.
#  4. In front of another host (foreign_host.exe, which imports DDRAW.dll and
#     DSOUND.DLL and has no cells at those addresses), as ddraw.dll and
#     dsound.dll beside it: one recording of both, each cell logged and
#     skipped, the host unharmed.
#  5. Earlier files and odd names: a recording replaces an earlier file of its
#     name only when it holds something (a missing movie leaves "no such.avi"
#     and "no such.wav" as they were, no mvxXXXX.tmp behind); a killed
#     recording stays readable as mvxXXXX.tmp; vistrel.log that is the movie or
#     the recording is not opened; names past 254 characters are cut (no box,
#     the movie-name cell filled); without a sound device the movie plays on
#     and the recording holds its frames.
# Usage: morvix_dll.sh <tovel.exe> <morvix.dll> <foreign_host.exe> <objdump> <linux quarvel> <linux tovel>
#                      <linux libmorvix.so> <wine prefix>
set -eu
exe=$1
dll=$2
foreign=$3
objdump=$4
quarvel=$5
tovel=$6
morvix=$7
export WINEPREFIX=$8

failures=0
passes=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { passes=$((passes + 1)); }

# 1. The exports and imports, read from the files themselves.
exports=$("$objdump" -p "$dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | awk '/\[/ && $NF != "Table" {print $NF}' | sort | tr '\n' ' ')
if [ "$exports" = "DirectDrawCreate DirectSoundCreate DirectSoundEnumerateA " ]; then pass; else fail "morvix.dll exports: $exports"; fi
imports=$("$objdump" -p "$exe" | awk '/DLL Name:/ {dll = tolower($3)} dll == "morvix.dll" && NF == 3 && $2 ~ /^[0-9]+$/ {print $3}' | sort | tr '\n' ' ')
if [ "$imports" = "DirectDrawCreate DirectSoundCreate DirectSoundEnumerateA " ]; then pass; else fail "tovel.exe imports from morvix.dll: $imports"; fi
if "$objdump" -p "$exe" | grep -qi "DLL Name: \(ddraw\|dsound\)"; then fail "tovel.exe imports DDRAW.dll or DSOUND.DLL itself"; else pass; fi

work=$(mktemp -d)
xvfb=""
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# The test's own home: ALSA's null device as the default sound device, so
# that DirectSound finds a device that takes any sound and plays in real time.
export HOME="$work/home"
mkdir -p "$HOME"
printf 'pcm.!default { type null }\n' >"$HOME/.asoundrc"
# A 16-bit screen of the host's size: SetDisplayMode(640, 480, 16) succeeds and
# the primary surface is 5-6-5. Xvfb picks a free display and says which.
Xvfb -displayfd 3 -screen 0 640x480x16 -nolisten tcp 3>"$work/display" >"$work/xvfb.txt" 2>&1 &
xvfb=$!
tries=0
while [ ! -s "$work/display" ] && [ $tries -lt 100 ]; do sleep 0.1; tries=$((tries + 1)); done
[ -s "$work/display" ] || { cat "$work/xvfb.txt"; echo "FAIL: Xvfb did not start"; exit 1; }
export DISPLAY=":$(cat "$work/display")"

mkdir -p "$work/bin"
cp "$exe" "$dll" "$work/bin/"
cd "$work"

# 4. Two copies of the library in front of a host of the platform's own making.
mkdir -p foreign
cp "$foreign" foreign/
cp "$dll" foreign/ddraw.dll
cp "$dll" foreign/dsound.dll
# Wine prefers its own ddraw and dsound; Windows takes the copies in the program's folder.
(cd foreign && if WINEDLLOVERRIDES="$WINEDLLOVERRIDES;ddraw,dsound=n,b" timeout 120 wine ./foreign_host.exe -log \
  shown.mve >console.txt 2>&1; then echo 0 >status; else echo $? >status; fi)
tr -d '\r' <foreign/vistrel.log >foreign/log.txt 2>/dev/null || : >foreign/log.txt
if [ "$(cat foreign/status)" = 0 ] && grep -q "^foreign_host: done" foreign/console.txt; then pass; else
  fail "foreign host: status $(cat foreign/status)"; cat foreign/console.txt; fi
cells=$(grep -c "^	host cell host_[a-z_]* at 0x4[0-9A-F]* not found, skipped$" foreign/log.txt || true)
[ "$cells" = 5 ] && pass || { fail "foreign host: $cells of 5 cells logged as skipped"; cat foreign/log.txt; }
for line in "User has requested the DirectDraw object" "User has requested the DirectSound object" \
  "Dump Files or Frames created: 3" "Sound length: 2000 bytes" "5 objects were created"; do
  [ "$(grep -c "^$line\$" foreign/log.txt)" = 1 ] && pass || fail "foreign host: the log has not once: $line"
done
if [ "$(ffprobe -v error -count_frames -select_streams v -show_entries stream=nb_read_frames,width,height -of csv=p=0 \
  foreign/shown.avi 2>&1)" = "64,48,3" ] &&
  [ "$(ffmpeg -v error -i foreign/shown.avi -map 0:a -f s16le -c:a pcm_s16le - | wc -c)" = 2000 ]; then
  pass
else
  fail "foreign host: shown.avi does not hold 3 frames of 64 x 48 and 1000 samples"
fi

if [ -z "$quarvel" ] || [ -z "$tovel" ] || [ -z "$morvix" ]; then
  echo "passed: $passes, failed: $failures"
  echo "SKIP: the comparison with Linux: no Linux quarvel, tovel and libmorvix.so given (-DLINUX_QUARVEL=... -DLINUX_TOVEL=... -DLINUX_MORVIX=...)"
  [ "$failures" -eq 0 ] || exit 1
  exit 77
fi

# One second at 15 frames a second: 16-bit mono sound at 22050 Hz, and 8-bit
# stereo sound at 11025 Hz.
ffmpeg -y -v error -f lavfi -i "testsrc=size=320x240:rate=15:duration=1" \
  -f lavfi -i "sine=frequency=440:sample_rate=22050:duration=1" -c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le s16.avi
ffmpeg -y -v error -f lavfi -i "testsrc2=size=320x240:rate=15:duration=1" \
  -f lavfi -i "sine=frequency=300:sample_rate=11025:duration=1" -ac 2 -c:v rawvideo -pix_fmt bgr24 -c:a pcm_u8 s8.avi
"$quarvel" s16.avi m16.mve >quarvel16.txt 2>&1 || { cat quarvel16.txt; echo "FAIL: quarvel"; exit 1; }
"$quarvel" s8.avi m8.mve >quarvel8.txt 2>&1 || { cat quarvel8.txt; echo "FAIL: quarvel"; exit 1; }
# And a movie without sound.
ffmpeg -y -v error -f lavfi -i "testsrc=size=320x240:rate=15:duration=1" -c:v rawvideo -pix_fmt bgr24 s0.avi
"$quarvel" s0.avi m0.mve >quarvel0.txt 2>&1 || { cat quarvel0.txt; echo "FAIL: quarvel"; exit 1; }
# And a 16-bit movie (-hicolor) with sound.
"$quarvel" s16.avi hi.mve -hicolor >quarvelhi.txt 2>&1 || { cat quarvelhi.txt; echo "FAIL: quarvel"; exit 1; }

# run <folder> <program...>: runs in a folder of its own, keeps the status.
run() {
  dir=$1
  shift
  mkdir -p "$dir"
  (cd "$dir" && if "$@" >console.txt 2>&1; then echo 0 >status; else echo $? >status; fi)
}

# What a recording holds, in forms that do not depend on how the sound was cut
# into blocks: one hash per video frame, and the sound samples as one stream.
video_frames() { ffmpeg -v error -i "$1" -map 0:v -f framemd5 - 2>&1 | grep -v '^#'; }
sound_samples() { ffmpeg -v error -i "$1" -map 0:a -f s16le -c:a pcm_s16le - 2>&1 | md5sum; }
stream_facts() { ffprobe -v error -show_entries stream=codec_name,width,height,r_frame_rate,sample_rate,channels,bits_per_sample -of compact "$1" 2>&1; }

# The same recording from both platforms: same_recording <case> <frames> <file> [-bmp]
same_recording() {
  name=$1
  frames=$2
  file=$3
  l="linux-$name"
  w="windows-$name"
  ok=yes
  for side in "$l" "$w"; do
    [ "$(cat "$side/status")" = 0 ] || { fail "$name: $side ended with status $(cat "$side/status")"; cat "$side/console.txt"; ok=no; }
  done
  if [ -n "$file" ]; then
    for side in "$l" "$w"; do
      if [ ! -s "$side/$file" ]; then
        fail "$name: no $file in $side"
        ok=no
      elif [ -n "$(ffprobe -v error -show_streams "$side/$file" 2>&1 >/dev/null)" ]; then
        fail "$name: ffprobe finds faults in $side/$file"
        ok=no
      fi
    done
    if [ $ok = yes ]; then
      [ "$(stream_facts "$l/$file")" = "$(stream_facts "$w/$file")" ] || { fail "$name: streams differ"; stream_facts "$l/$file"; stream_facts "$w/$file"; ok=no; }
      [ "$(sound_samples "$l/$file")" = "$(sound_samples "$w/$file")" ] || { fail "$name: sound samples differ"; ok=no; }
      if [ "$frames" -gt 0 ]; then
        video_frames "$l/$file" >"$l/frames.txt"
        video_frames "$w/$file" >"$w/frames.txt"
        [ "$(wc -l <"$l/frames.txt")" -eq "$frames" ] || { fail "$name: $(wc -l <"$l/frames.txt") frames, not $frames"; ok=no; }
        cmp -s "$l/frames.txt" "$w/frames.txt" || { fail "$name: frames differ"; diff "$l/frames.txt" "$w/frames.txt" | head -5; ok=no; }
      fi
    fi
  fi
  # The logs, line for line. Windows ends its lines with CR LF.
  if [ -e "$l/vistrel.log" ] || [ -e "$w/vistrel.log" ]; then
    if [ -e "$w/vistrel.log" ]; then tr -d '\r' <"$w/vistrel.log" >"$w/log.txt"; else : >"$w/log.txt"; fi
    cmp -s "$l/vistrel.log" "$w/log.txt" || { fail "$name: logs differ"; diff "$l/vistrel.log" "$w/log.txt" | head -20; ok=no; }
    grep -q "^Library Unloaded$" "$w/log.txt" || { fail "$name: no report at unload"; ok=no; }
    [ "$(grep -c "^Library Unloaded$" "$w/log.txt")" -le 1 ] || { fail "$name: more than one report"; ok=no; }
  fi
  # The same files, folders and names on both (the test's own log.txt aside).
  (cd "$l" && find . | sort) >"$l.files"
  (cd "$w" && find . ! -name log.txt | sort) >"$w.files"
  cmp -s "$l.files" "$w.files" || { fail "$name: other files written"; diff "$l.files" "$w.files" | head -5; ok=no; }
  [ $ok = yes ] && { echo "same recording: $name"; pass; }
  return 0
}

# both <case> <tovel arguments...>: the Linux tovel with libmorvix.so, and
# tovel.exe with morvix.dll under Wine, with the same arguments.
both() {
  name=$1
  shift
  run "linux-$name" env LD_PRELOAD="$morvix" "$tovel" --fast --headless "$@"
  # A message box left open (a fault of the library) would block: the run is cut short instead.
  run "windows-$name" timeout 120 wine "$work/bin/tovel.exe" "$@"
}

both blt16 - ../m16.mve -log
same_recording blt16 15 m16.avi
both lock8 -LOG --present=lock ../m8.mve
same_recording lock8 15 m8.avi
both blt8-30 -log -30 ../m8.mve
same_recording blt8-30 15 m8.avi
if [ "$(ffprobe -v error -select_streams v -show_entries stream=r_frame_rate -of csv=p=0 windows-blt8-30/m8.avi)" = "12500/417" ]; then
  pass
else
  fail "blt8-30: the frame rate is not 1000000/33360 (12500/417)"
fi
both hicolor-blt -log ../hi.mve
same_recording hicolor-blt 15 hi.avi
both hicolor-lock --present=lock ../hi.mve
same_recording hicolor-lock 15 hi.avi
both nolog ../m16.mve --present=lock
same_recording nolog 15 m16.avi
if [ -e windows-nolog/vistrel.log ]; then fail "nolog: a log was written without -log"; else pass; fi
both nosave -nosave -log ../m16.mve
same_recording nosave 0 ""
if [ -n "$(ls windows-nosave | grep -v -e console.txt -e status -e vistrel.log -e log.txt)" ]; then
  fail "nosave: files written: $(ls windows-nosave)"
else
  pass
fi

# Bitmaps: the frames byte for byte, the sound file's samples.
same_bitmaps() {
  name=$1
  count=$2
  (cd "linux-$name" && find . -name '*.bmp' | sort) >"linux-$name.list"
  (cd "windows-$name" && find . -name '*.bmp' | sort) >"windows-$name.list"
  if [ "$(wc -l <"linux-$name.list")" -ne "$count" ]; then
    fail "$name: $(wc -l <"linux-$name.list") bitmaps, not $count"
  elif ! cmp -s "linux-$name.list" "windows-$name.list"; then
    fail "$name: the bitmaps have other names"
    diff "linux-$name.list" "windows-$name.list" | head -5
  else
    ok=yes
    while read -r f; do cmp -s "linux-$name/$f" "windows-$name/$f" || { fail "$name: $f differs"; ok=no; }; done <"linux-$name.list"
    [ $ok = yes ] && { echo "same bitmaps: $name ($(head -1 "linux-$name.list") ...)"; pass; }
  fi
}
both bmp -log -bmp --present=lock ../m16.mve
same_recording bmp 0 m16.wav
same_bitmaps bmp 15
both bmp-nodirs-dec -log -bmp -nodirs -dec ../m8.mve shot.avi
same_recording bmp-nodirs-dec 0 shot.wav
same_bitmaps bmp-nodirs-dec 15
[ -e windows-bmp/m16.bmps/00/000F.bmp ] && pass || fail "bmp: no m16.bmps/00/000F.bmp"
[ -e windows-bmp-nodirs-dec/shot.bmps/000015.bmp ] && pass || fail "bmp-nodirs-dec: no shot.bmps/000015.bmp"

# A movie without sound leaves no sound file and no audio stream, and says so.
both silent -log ../m0.mve
same_recording silent 15 m0.avi
both silent-bmp -log -bmp ../m0.mve
same_recording silent-bmp 0 ""
same_bitmaps silent-bmp 15
[ ! -e windows-silent-bmp/m0.wav ] && pass || fail "silent-bmp: m0.wav left"
grep -q "^No sound recorded: m0.wav removed$" windows-silent-bmp/log.txt && pass || fail "silent-bmp: no line for the missing sound"
[ -z "$(ffprobe -v error -select_streams a -show_entries stream=index -of csv windows-silent/m0.avi)" ] && pass ||
  fail "silent: m0.avi has an audio stream"

# 5. Earlier recordings, killed recordings, the log's name, long names, no sound device.
tovel_exe() { timeout 120 wine "$work/bin/tovel.exe" "$@"; }
no_temporary_files() { [ -z "$(ls "$1" | grep -i '^mvx[0-9a-f]*\.tmp$')" ]; }
mkdir -p earlier
(cd earlier && echo earlier >"no such.avi" && echo earlier >"no such.wav" && echo earlier >m16.avi &&
  { tovel_exe -log "no such.mve"; tovel_exe -bmp "no such.mve"; tovel_exe ../m16.mve; } >console.txt 2>&1 || true)
for f in "no such.avi" "no such.wav"; do
  [ "$(cat "earlier/$f")" = earlier ] && pass || fail "earlier: $f was replaced by a recording of nothing"
done
tr -d '\r' <earlier/vistrel.log | grep -q "^Nothing recorded: no such.avi is not written$" && pass ||
  fail "earlier: no line for the recording of nothing"
[ "$(video_frames earlier/m16.avi)" = "$(video_frames linux-blt16/m16.avi)" ] && pass ||
  fail "earlier: the recording of m16.mve did not replace the earlier m16.avi"
no_temporary_files earlier && pass || fail "earlier: temporary files left: $(ls earlier)"

# Killed mid-way (a movie of 6 seconds on the real clock): the recording
# stays readable under its temporary name, the earlier file as it was.
ffmpeg -y -v error -f lavfi -i "testsrc=size=160x120:rate=15:duration=6" \
  -f lavfi -i "sine=frequency=440:sample_rate=22050:duration=6" -c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le s6.avi
"$quarvel" s6.avi m6.mve >quarvel6.txt 2>&1 || { cat quarvel6.txt; echo "FAIL: quarvel"; exit 1; }
mkdir -p killed
echo earlier >killed/m6.avi
(cd killed && exec wine "$work/bin/tovel.exe" ../m6.mve >console.txt 2>&1) &
killed=$!
tries=0
frames=0
while [ "$frames" -lt 15 ] && [ $tries -lt 300 ]; do
  sleep 0.1
  tries=$((tries + 1))
  temporary=$(ls killed | grep -i '^mvx[0-9a-f]*\.tmp$' | head -1)
  [ -n "$temporary" ] && frames=$(ffprobe -v error -select_streams v -show_entries stream=nb_frames -of csv=p=0 \
    "killed/$temporary" 2>/dev/null || echo 0)
  # "N/A" until the first refresh of the headers.
  case $frames in '' | *[!0-9]*) frames=0 ;; esac
done
kill -KILL $killed 2>/dev/null || true
wait $killed 2>/dev/null || true
if [ "$frames" -ge 15 ] && [ "$(ffprobe -v error -show_entries stream=codec_type -of csv=p=0 "killed/$temporary")" = \
  "$(printf 'video\naudio')" ] && [ "$(video_frames "killed/$temporary" | wc -l)" -ge 15 ]; then
  pass
else
  fail "killed: no readable recording with both streams under a temporary name ($(ls killed))"
fi
[ "$(cat killed/m6.avi)" = earlier ] && pass || fail "killed: the earlier m6.avi was replaced"

# vistrel.log that is the movie, or the recording: no log, one line on
# standard error, the movie unchanged and recorded.
mkdir -p logmovie
cp m16.mve logmovie/vistrel.log
run logmovie tovel_exe -log vistrel.log rec.avi
run logrec tovel_exe -log ../m16.mve vistrel.log
cmp -s m16.mve logmovie/vistrel.log && pass || fail "logmovie: the movie named vistrel.log was changed"
for c in "logmovie rec.avi is the movie being played" "logrec vistrel.log is the recording"; do
  set -- $c
  dir=$1
  file=$2
  shift 2
  [ "$(cat $dir/status)" = 0 ] && tr -d '\r' <$dir/console.txt | grep -q "^morvix: vistrel.log $*: nothing is logged$" &&
    pass || { fail "$dir: status $(cat $dir/status), no line that vistrel.log $*"; cat $dir/console.txt; }
  [ "$(video_frames $dir/$file)" = "$(video_frames linux-blt16/m16.avi)" ] &&
    [ "$(sound_samples $dir/$file)" = "$(sound_samples linux-blt16/m16.avi)" ] && pass ||
    fail "$dir: $file is not the recording of m16.mve"
done

# Names past 254 characters are cut to 254: a capture name of 256 characters
# gives a recording of the first 254 (no "Cannot create output file" box), a
# movie parameter of 300 characters hands its first 254 to tovel.exe.
mkdir -p longnames
cp m16.mve longnames/m16x.mve
capture=$(printf 'a%.0s' $(seq 252)).avi
movie="$(printf './%.0s' $(seq 123))m16x.mve$(printf 'x%.0s' $(seq 46))"
(cd longnames && { tovel_exe -log "$movie" "$capture" && echo 0 || echo $?; tovel_exe "$movie" && echo 0 || echo $?; } \
  >console.txt 2>&1)
cut_capture=$(printf 'a%.0s' $(seq 252)).a
cut_movie="$(printf './%.0s' $(seq 123))m16x.mve"
[ "$(grep -c '^0$' longnames/console.txt)" = 2 ] && pass || { fail "longnames: a run failed"; cat longnames/console.txt; }
for f in "$cut_capture" m16x.avi; do
  [ -e "longnames/$f" ] && [ "$(video_frames "longnames/$f")" = "$(video_frames linux-blt16/m16.avi)" ] && pass ||
    fail "longnames: no recording of 15 frames named with ${#f} characters"
done
tr -d '\r' <longnames/vistrel.log | grep -qx "	input file: $cut_movie" && pass ||
  fail "longnames: the log does not name the movie cut to 254 characters"

# No sound device (Wine's sound drivers left out): tovel.exe says so, plays
# on, and the recording holds the frames alone.
run nosound env WINEDLLOVERRIDES="$WINEDLLOVERRIDES;winealsa.drv,winepulse.drv,wineoss.drv=d" \
  timeout 120 wine "$work/bin/tovel.exe" ../m16.mve
if [ "$(cat nosound/status)" = 0 ] && grep -q "playing without sound" nosound/console.txt &&
  [ "$(video_frames nosound/m16.avi)" = "$(video_frames linux-blt16/m16.avi)" ] &&
  [ -z "$(ffprobe -v error -select_streams a -show_entries stream=index -of csv nosound/m16.avi)" ]; then
  pass
else
  fail "nosound: status $(cat nosound/status), no recording of the frames alone"
  cat nosound/console.txt
fi

echo "passed: $passes, failed: $failures"
[ "$failures" -eq 0 ]
