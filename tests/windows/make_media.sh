#!/bin/sh
# Test movies for the Windows suite, made with ffmpeg, and FFmpeg's own
# decodings of them as references:
#   <codec>.avi, <codec>.bgr  (every frame as 24-bit blue-green-red, top row first)
#   <codec>.pcm               (the sound as signed 16-bit PCM, for sound tracks)
# The 8-bit RLE movie is written by rle8_avi.exe (FFmpeg has no RLE encoder),
# from an uncompressed 8-bit one. Also prepares the Wine prefix once, so that
# the tests after this one do not race to create it.
# Usage: make_media.sh <folder> <rle8_avi.exe>
set -eu
out=$1
rle8_maker=$2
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
wine "$rle8_maker" pal8.avi rle8.avi
mk -f lavfi -i "$scene" -c:v mjpeg mjpeg.avi
for codec in raw24 msvideo1 cinepak rle8; do
  mk -i $codec.avi -f rawvideo -pix_fmt bgr24 $codec.bgr
done

# Sound: MP3 and MS ADPCM in AVI (through the ACM), WAV and MP3 files (through DirectShow).
mk -f lavfi -i "$scene" -f lavfi -i "$tune" -c:v rawvideo -pix_fmt bgr24 -c:a libmp3lame -b:a 64k mp3.avi
mk -f lavfi -i "$scene" -f lavfi -i "$tune" -c:v rawvideo -pix_fmt bgr24 -c:a adpcm_ms adpcm.avi
mk -f lavfi -i "sine=frequency=330:sample_rate=22050:duration=2" -c:a pcm_s16le tune.wav
mk -f lavfi -i "sine=frequency=330:sample_rate=22050:duration=2" -c:a libmp3lame -b:a 64k tune.mp3
for sound in mp3.avi adpcm.avi tune.wav tune.mp3; do
  mk -i $sound -vn -f s16le -acodec pcm_s16le "${sound%.*}.pcm"
done
