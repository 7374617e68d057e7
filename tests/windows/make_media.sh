#!/bin/sh
# Test movies for the Windows suite, made with ffmpeg, and FFmpeg's own
# decodings of them as references:
#   <codec>.avi, <codec>.bgr  (every frame as 24-bit blue-green-red, top row first)
#   <file>.pcm                (the sound of <file> as signed 16-bit PCM)
# The 8-bit RLE movie is written by test_avi.exe through AVIFile (FFmpeg has
# no RLE encoder). Also prepares the Wine prefix once, so that
# the tests after this one do not race to create it.
# Usage: make_media.sh <folder> <test_avi.exe>
set -eu
out=$1
test_avi=$2
mkdir -p "$out"
cd "$out"
wineboot -i >/dev/null 2>&1 || true
wineserver -w || true

mk() { ffmpeg -y -v error "$@"; }
scene="testsrc=size=160x120:rate=15:duration=1"
tune="sine=frequency=440:sample_rate=22050:duration=1"

mk -f lavfi -i "$scene" -c:v rawvideo -pix_fmt bgr24 raw24.avi
mk -f lavfi -i "$scene" -c:v msvideo1 msvideo1.avi
mk -f lavfi -i "$scene" -c:v cinepak cinepak.avi
mk -f lavfi -i "$scene,format=rgb8,format=pal8" -c:v rawvideo -pix_fmt pal8 pal8.avi
wine "$test_avi" rle8 pal8.avi rle8.avi
mk -f lavfi -i "$scene" -c:v mjpeg mjpeg.avi
for codec in raw24 msvideo1 cinepak rle8; do
  mk -i $codec.avi -f rawvideo -pix_fmt bgr24 $codec.bgr
done
# Damaged copies of the MS Video 1 movie, one byte each, that end a reading
# process inside the system's services under Wine 8 (found by mutating the
# movie): broken-list.avi faults in the AVI reader as it opens the file (the
# stream's header list loses its tag), broken-width.avi in the MS Video 1
# decompressor with the first frame (a picture format 2 billion pixels wide),
# broken-samples.avi makes the AVI reader abort with the first frame (a
# video stream of fixed-size samples).
offset_of() { LC_ALL=C grep -obUa "$1" msvideo1.avi | head -n 1 | cut -d: -f1; }
damage() {  # damage <copy> <offset> <octal byte>
  cp msvideo1.avi "$1"
  printf "\\$3" | dd of="$1" bs=1 seek="$2" conv=notrunc 2>/dev/null
}
damage broken-list.avi $(($(offset_of strl) - 8)) 303
damage broken-width.avi $(($(offset_of strf) + 8 + 7)) 177
damage broken-samples.avi $(($(offset_of strh) + 8 + 45)) 125
# Movies larger than 640x480 for -fit, and their frames as FFmpeg's area
# filter scales them to the fitted size: a test pattern halved, and a
# one-pixel checkerboard made two thirds as large.
mk -f lavfi -i "testsrc2=size=1280x720:rate=10:duration=0.4" -c:v rawvideo -pix_fmt bgr24 large.avi
mk -i large.avi -vf scale=640:360:flags=area -f rawvideo -pix_fmt bgr24 large.area
mk -f lavfi -i "nullsrc=size=960x720:rate=10:duration=0.4,format=gray,geq=lum='255*mod(X+Y\,2)'" \
  -c:v rawvideo -pix_fmt bgr24 checker.avi
mk -i checker.avi -vf scale=640:480:flags=area -f rawvideo -pix_fmt bgr24 checker.area

# Sound: MS ADPCM in AVI (through the ACM), MP3 in AVI, WAV and MP3 files (through DirectShow).
mk -f lavfi -i "$scene" -f lavfi -i "$tune" -c:v rawvideo -pix_fmt bgr24 -c:a libmp3lame -b:a 64k mp3.avi
mk -f lavfi -i "$scene" -f lavfi -i "$tune" -c:v rawvideo -pix_fmt bgr24 -c:a adpcm_ms adpcm.avi
mk -f lavfi -i "sine=frequency=330:sample_rate=22050:duration=2" -c:a pcm_s16le tune.wav
mk -f lavfi -i "sine=frequency=330:sample_rate=22050:duration=2" -c:a libmp3lame -b:a 64k tune.mp3
for sound in adpcm.avi mp3.avi tune.wav tune.mp3; do
  mk -i $sound -vn -f s16le -acodec pcm_s16le "$sound.pcm"
done
