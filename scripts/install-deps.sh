#!/bin/sh
# Installs every Debian package the project needs to build, test and benchmark.
# Safe to run again: apt-get skips what is already there.
#   --windows  also the Windows build and its tests: mingw-w64 for i686, Wine
#              (32-bit, on Debian's i386 architecture) with the GStreamer plugins
#              its DirectShow reads WAV and MP3 files with and its Media
#              Foundation reads MP4, MKV, H.264, AAC, MJPEG and XVID with
#              (libav, bad, ugly; without them its source reader fails), and Xvfb.
set -eu

windows=""
for argument in "$@"; do
  case "$argument" in
    --windows) windows=yes ;;
    *) echo "usage: $0 [--windows]" >&2; exit 2 ;;
  esac
done

packages="build-essential cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  ffmpeg libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev
  libsdl2-dev
  clang man-db groff-base"
if [ -n "$windows" ]; then
  packages="$packages
  mingw-w64 g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix googletest
  wine wine32:i386 gstreamer1.0-plugins-base:i386 gstreamer1.0-plugins-good:i386
  gstreamer1.0-libav:i386 gstreamer1.0-plugins-bad:i386 gstreamer1.0-plugins-ugly:i386 xvfb xauth"
fi

if [ "$(id -u)" -eq 0 ]; then
  sudo=""
else
  sudo="sudo"
fi

# wine32 lives on the i386 architecture, which a fresh amd64 machine lacks.
added_architecture=""
if [ -n "$windows" ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
  added_architecture=yes
fi

missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done

if [ -n "$missing" ] || [ -n "$added_architecture" ]; then
  echo "Installing:$missing"
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -q
  # shellcheck disable=SC2086
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing
else
  echo "All build dependencies are installed."
fi
