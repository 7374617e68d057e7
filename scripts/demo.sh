#!/bin/sh
# Builds quarvel, makes a sample movie with ffmpeg and converts it to MVE.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build --target quarvel
mkdir -p out
# Five seconds of moving test pattern with a tune, 320 x 240 at 15 frames per second.
ffmpeg -y -v error -f lavfi -i "testsrc=size=320x240:rate=15:duration=5" \
  -f lavfi -i "sine=frequency=440:sample_rate=22050:duration=5" \
  -c:v mjpeg -q:v 3 -c:a pcm_s16le -shortest out/sample.avi
cd out
../build/encoder/quarvel sample.avi sample.mve
ffprobe -v error -show_entries stream=codec_name,width,height,avg_frame_rate,sample_rate,channels \
  -of compact sample.mve
