#!/bin/sh
# quarvel.exe under Wine, end to end.
#  1. The same movie from both platforms: an uncompressed 24-bit AVI with PCM
#     sound converted by the Linux quarvel and by quarvel.exe with the same
#     options gives byte-identical MVE and palette files and the same status.
#  2. quarvel.exe's own ends: a movie whose codec is not installed (MJPEG under
#     Wine) ends with the error line and status 1, and so do damaged movies
#     that make the system's AVI reader or decompressor fault, leaving no file; "-da" and "-w" read WAV and
#     MP3 through DirectShow (and so does the fallback for an MP3 track AVIFile
#     cannot read), and the movie's sound decodes in FFmpeg; -fit makes a
#     larger movie 640x360.
#  3. Names that differ only in letter case are the same file: refused.
# Usage: quarvel_exe.sh <quarvel.exe> <linux quarvel, or ""> <media folder>
set -eu
exe=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
linux=$2
media=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
passes=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { passes=$((passes + 1)); }

cd "$work"
# A second of test pattern with a tune at 15 frames per second, and three
# frames of 640 x 480 noise, which the old method splits over several chunks.
ffmpeg -y -v error -f lavfi -i "testsrc=size=176x120:rate=15:duration=2" \
  -f lavfi -i "sine=frequency=440:sample_rate=22050:duration=2" \
  -c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le scene.avi
ffmpeg -y -v error -f lavfi -i "color=c=gray:size=640x480:rate=10:duration=0.3,noise=alls=100:allf=t" \
  -f lavfi -i "sine=frequency=300:sample_rate=22050:duration=0.3" \
  -c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le noise.avi
# For -compat: a full-scale square wave (DPCM steps that would need the wrap),
# an 8-bit track that ends a second before the pictures, 75 frames a second.
ffmpeg -y -v error -f lavfi -i "testsrc=size=176x120:rate=15:duration=1" \
  -f lavfi -i "aevalsrc=if(lt(mod(n\,18)\,9)\,1\,-1):s=22050:d=1" \
  -c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le square.avi
ffmpeg -y -v error -f lavfi -i "testsrc=size=176x120:rate=15:duration=2" \
  -f lavfi -i "sine=frequency=300:sample_rate=11025:duration=1" \
  -c:v rawvideo -pix_fmt bgr24 -c:a pcm_u8 short8.avi
ffmpeg -y -v error -f lavfi -i "testsrc=size=96x64:rate=75:duration=1" \
  -f lavfi -i "sine=frequency=440:sample_rate=22050:duration=1" \
  -c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le fast75.avi

# Three seconds with a rising tone (no period, so sound out of step by any
# time cannot match itself): MS ADPCM through the ACM, MP3 as FFmpeg stores it
# in an AVI (which comes through the DirectShow fallback), and a WAV file.
tone="aevalsrc=0.5*sin(2*PI*(200+300*t)*t):s=22050:d=3"
for sound in adpcm_ms libmp3lame; do
  ffmpeg -y -v error -f lavfi -i "testsrc=size=176x120:rate=15:duration=3" -f lavfi -i "$tone" \
    -c:v rawvideo -pix_fmt bgr24 -c:a $sound "tone-$sound.avi"
done
ffmpeg -y -v error -f lavfi -i "$tone" -c:a pcm_s16le tone.wav

# run <dir> <program...>: runs in a folder of its own, keeps the status.
run() {
  dir=$1
  shift
  mkdir -p "$dir"
  (cd "$dir" || exit 1; set +e; "$@" >console.txt 2>&1; echo $? >status)
}

same_movie() {
  name=$1
  movie=$2
  shift 2
  run "linux-$name" "$linux" "../$movie" out.mve "$@"
  run "windows-$name" wine "$exe" "../$movie" out.mve "$@"
  ok=yes
  for f in status out.mve out.pal out.act; do
    if [ -e "linux-$name/$f" ] || [ -e "windows-$name/$f" ]; then
      cmp -s "linux-$name/$f" "windows-$name/$f" || { fail "$name: $f differs"; ok=no; }
    fi
  done
  [ "$(cat "linux-$name/status")" = 0 ] || { fail "$name: the Linux run failed"; cat "linux-$name/console.txt"; ok=no; }
  [ -s "windows-$name/out.mve" ] || { fail "$name: no movie from quarvel.exe"; cat "windows-$name/console.txt"; ok=no; }
  [ $ok = yes ] && { echo "same movie: $name"; pass; }
  return 0
}

if [ -n "$linux" ]; then
  same_movie default scene.avi
  same_movie hq scene.avi -hq
  same_movie dither scene.avi -dither
  same_movie old-loc scene.avi -old -loc
  same_movie refine scene.avi -refine
  same_movie old-loc-refine scene.avi -old -loc -refine
  same_movie old-split noise.avi -old -ns
  same_movie rate60 scene.avi -rate 60
  same_movie size1 scene.avi -size 1
  same_movie start-len scene.avi -start 7 -len 12
  same_movie act scene.avi -act
  same_movie hicolor scene.avi -hicolor
  same_movie hicolor-hq-dither scene.avi -hicolor -hq -dither
  same_movie hicolor-old noise.avi -hicolor -old
  cp linux-default/out.pal given.pal
  same_movie palette scene.avi -p ../given.pal
  # The sound from the chosen frame on, through the ACM and through DirectShow.
  same_movie adpcm-start tone-adpcm_ms.avi -start 30 -len 10
  same_movie adpcm-start1 tone-adpcm_ms.avi -start 1 -len 10
  same_movie da-wav-start scene.avi -start 15 -da -w ../tone.wav
  same_movie compat scene.avi -compat
  same_movie compat-hq scene.avi -compat -hq
  same_movie compat-dither-refine scene.avi -compat -dither -refine
  same_movie compat-old-loc scene.avi -compat -old -loc
  same_movie compat-silent scene.avi -compat -ns
  same_movie compat-square square.avi -compat
  same_movie compat-8bit short8.avi -compat -hq
  same_movie compat-75fps fast75.avi -compat
  same_movie r24 scene.avi -r 24
  same_movie r10-old scene.avi -r 10 -old
  # The split frames: FFmpeg's demuxer makes a packet of every piece, so more
  # packets than the movie has frames means the frames were split.
  pieces=$(ffprobe -v error -select_streams v -show_entries packet=pts -of csv=p=0 windows-old-split/out.mve | wc -l)
  if [ "$pieces" -gt 3 ]; then pass; else fail "old-split: $pieces pieces, no split frame"; fi
else
  echo "SKIP: no Linux quarvel given (-DLINUX_QUARVEL=...): the same-movie comparison is left out"
fi

# A codec without a decompressor ends the run with the error line and status 1.
run mjpeg wine "$exe" "$media/mjpeg.avi" out.mve
if [ "$(cat mjpeg/status)" = 1 ] &&
   grep -q "^Error: Cannot open converter for this format. Try to re-compress your movie." mjpeg/console.txt &&
   [ ! -e mjpeg/out.mve ]; then
  pass
else
  fail "mjpeg: status $(cat mjpeg/status)"; cat mjpeg/console.txt
fi

# A fault inside the system's services ends the run as an error of the movie:
# the error line naming it, status 1, no movie, palette or temporary file left.
for broken in broken-list broken-width broken-samples; do
  run "$broken" wine "$exe" "$media/$broken.avi" out.mve -old -ns
  left=$(ls -A "$broken" | grep -v -x -e console.txt -e status || true)
  if [ "$(cat "$broken/status")" = 1 ] &&
     grep -q "^Error: The system's media services failed reading \`.*$broken.avi' (" "$broken/console.txt" &&
     [ -z "$left" ]; then
    echo "fault in the system's services: $broken"
    pass
  else
    fail "$broken: status $(cat "$broken/status"), files left: $left"; cat "$broken/console.txt"
  fi
done

# -fit: a 1280x720 movie becomes a 640x360 MVE that FFmpeg decodes without a word.
run fit wine "$exe" "$media/large.avi" out.mve -fit -ns
size=$(ffprobe -v error -select_streams v -show_entries stream=width,height -of csv=p=0 fit/out.mve 2>/dev/null || true)
if [ "$(cat fit/status)" = 0 ] && [ "$size" = "640,360" ] && grep -q "^    scaled to: 640x360" fit/console.txt &&
   ffmpeg -v warning -i fit/out.mve -f null - 2>fit/ffmpeg.txt && [ ! -s fit/ffmpeg.txt ]; then
  pass
else
  fail "fit: status $(cat fit/status), size $size"; cat fit/console.txt fit/ffmpeg.txt 2>/dev/null || true
fi

# Sound through DirectShow: with -da from the movie's own WAV-like track, and
# with -w from WAV and MP3 files. The movie's sound must decode in FFmpeg.
check_sound() {
  name=$1
  shift
  run "$name" wine "$exe" "$@"
  # The sound FFmpeg decodes from the movie, in bytes of 16-bit PCM.
  sound_bytes=$(ffmpeg -v error -i "$name/out.mve" -map 0:a -f s16le - 2>/dev/null | wc -c)
  if [ "$(cat "$name/status")" = 0 ] && grep -q "Using DirectShow\|Trying DirectShow" "$name/console.txt" &&
     ffmpeg -v error -xerror -i "$name/out.mve" -f null - 2>"$name/ffmpeg.txt" && [ ! -s "$name/ffmpeg.txt" ] &&
     [ "$sound_bytes" -gt 20000 ]; then
    echo "sound through DirectShow: $name ($sound_bytes bytes of sound)"
    pass
  else
    fail "$name: status $(cat "$name/status")"; cat "$name/console.txt" "$name/ffmpeg.txt" 2>/dev/null || true
  fi
}
check_sound da-movie ../scene.avi out.mve -da
check_sound da-wav "$media/raw24.avi" out.mve -da -w "$media/tune.wav"
check_sound w-mp3 "$media/raw24.avi" out.mve -w "$media/tune.mp3"
check_sound da-mp3 "$media/raw24.avi" out.mve -da -w "$media/tune.mp3"
# MP3 in an AVI as FFmpeg stores it: AVIFile cannot read it under Wine, so the
# sound comes through the DirectShow fallback.
check_sound mp3-avi "$media/mp3.avi" out.mve

# MP3 through the DirectShow fallback from frame 15 on: its sound is the
# sound of the whole movie from one second on (quarvel.exe's own decoder on
# both sides), not the sound from the file's start. The difference of the
# two, in dB below the sound itself, shows which.
run mp3-whole wine "$exe" ../tone-libmp3lame.avi out.mve -old
run mp3-start wine "$exe" ../tone-libmp3lame.avi out.mve -old -start 15
# The sound of both as FFmpeg decodes it, counted in samples (the movie's own
# timestamps put a second of preloaded sound at 0).
for d in mp3-whole mp3-start; do ffmpeg -v error -i $d/out.mve -f s16le -ac 1 - >$d/sound.raw || true; done
level() {  # level <filter graph ending in volumedetect>: its mean volume in dB
  ffmpeg -v info -f s16le -ar 22050 -ac 1 -i mp3-whole/sound.raw -f s16le -ar 22050 -ac 1 -i mp3-start/sound.raw \
    -filter_complex "$1" -f null - 2>&1 | sed -n 's/.*mean_volume: \(-*[0-9.]*\) dB.*/\1/p'
}
signal=$(level "[1:a]atrim=end_sample=33075,volumedetect")
difference=$(level "[0:a]atrim=start_sample=22050,asetpts=N/SR/TB[a];[a][1:a]amerge,pan=mono|c0=c0-c1,
  atrim=end_sample=33075,volumedetect")
if [ "$(cat mp3-start/status)" = 0 ] && ! grep -q "Cannot reposition" mp3-start/console.txt &&
   [ -n "$signal" ] && [ -n "$difference" ] && awk "BEGIN { exit !($difference < $signal - 20) }"; then
  echo "mp3 through DirectShow from frame 15: the difference lies $signal - ($difference) dB below the sound"
  pass
else
  fail "mp3-start: status $(cat mp3-start/status), sound $signal dB, difference $difference dB"
  cat mp3-start/console.txt
fi

# -ar and -ac: the ACM converts the sound (DirectShow's PCM too, and an MP3
# track that the ACM cannot take to the asked rate comes through DirectShow);
# FFmpeg reads the asked rate and channels, without a word, as long as the pictures.
check_format() {  # name rate,channels tenths-of-a-second-of-sound-at-least quarvel-arguments...
  name=$1
  want=$2
  tenths=$3
  shift 3
  run "$name" wine "$exe" "$@"
  got=$(ffprobe -v error -select_streams a -show_entries stream=sample_rate,channels -of csv=p=0 "$name/out.mve" 2>/dev/null || true)
  seconds=$(ffmpeg -v error -i "$name/out.mve" -map 0:a -f s16le - 2>/dev/null | wc -c)
  if [ "$(cat "$name/status")" = 0 ] && [ "$got" = "$want" ] &&
     ffmpeg -v warning -i "$name/out.mve" -f null - 2>"$name/ffmpeg.txt" && [ ! -s "$name/ffmpeg.txt" ] &&
     [ "$seconds" -ge $(( ${want%,*} * ${want#*,} * 2 * tenths / 10 )) ]; then
    echo "sound format: $name ($got)"
    pass
  else
    fail "$name: status $(cat "$name/status"), format $got, $seconds bytes"; cat "$name/console.txt" "$name/ffmpeg.txt" 2>/dev/null || true
  fi
}
check_format ar-ac 11025,2 19 ../scene.avi out.mve -ar 11025 -ac 2
check_format ar-ac-da 11025,2 19 ../scene.avi out.mve -da -ar 11025 -ac 2
check_format ac-stereo 22050,2 19 ../scene.avi out.mve -ac 2
check_format mp3-ar 22050,1 9 "$media/mp3.avi" out.mve -ar 22050 -ac 1

# Names that differ only in letter case are one file on Windows: quarvel.exe
# refuses, before it writes anything, an output that is its input or the
# palette of pass 1 by another spelling, whether that file exists yet or not.
# refused <name> <error line> <file already there, or ""> <arguments...>
refused() {
  name=$1
  error=$2
  there=$3
  shift 3
  mkdir -p "$name"
  cp scene.avi "$name/in.avi"
  [ -z "$there" ] || printf 'kept' >"$name/$there"
  run "$name" wine "$exe" "$@"
  expected="console.txt in.avi status${there:+ $there}"
  found=$(ls -A "$name" | sort | tr '\n' ' ' | sed 's/ $//')
  expected=$(echo "$expected" | tr ' ' '\n' | sort | tr '\n' ' ' | sed 's/ $//')
  if [ "$(cat "$name/status")" = 1 ] && grep -qF "$error" "$name/console.txt" && [ "$found" = "$expected" ] &&
     { [ -z "$there" ] || [ "$(cat "$name/$there")" = kept ]; }; then
    pass
  else
    fail "$name: status $(cat "$name/status"), files: $found"; cat "$name/console.txt"
  fi
}
refused case-palette "Error: The output \`In.Pal' is the same file as the palette file of pass 1 \`In.pal'" "" \
  in.avi In.Pal
refused case-old-palette "Error: The output \`In.Pal' is the same file as the palette file of pass 1 \`In.pal'" \
  In.pal in.avi In.Pal
refused case-input "Error: The output \`IN.AVI' is the same file as the input movie \`in.avi'" "" in.avi IN.AVI
# The null device is no file the palette could be written over ("nul" and
# "nul.pal" both name it): the movie goes there, no palette anywhere.
run null-device wine "$exe" ../scene.avi nul
if [ "$(cat null-device/status)" = 0 ] && grep -q "^Done. Palette not saved" null-device/console.txt &&
   [ "$(ls -A null-device | sort | tr '\n' ' ')" = "console.txt status " ]; then
  pass
else
  fail "null-device: status $(cat null-device/status)"; cat null-device/console.txt
fi

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
