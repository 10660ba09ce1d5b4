#!/usr/bin/env bash
# Installs what Velmora needs on Debian 12, builds it, and then either starts
# the program (run) or runs the whole test suite (test). Run as root.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-run}
runtime_packages=(cmake g++ make pkg-config qt6-base-dev libgl-dev libjpeg62-turbo-dev
  libavformat-dev libavcodec-dev libswscale-dev libswresample-dev libavutil-dev)
# The readers that are not FFmpeg, which the output kinds are checked with
# (GStreamer's H.264 parser is among the "bad" plugins), and a browser that
# plays the MP4 kind.
test_packages=(libgtest-dev ffmpeg xvfb xauth xdotool desktop-file-utils appstream parallel strace
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-base-apps gstreamer1.0-plugins-good
  gstreamer1.0-plugins-bad gstreamer1.0-libav mkvtoolnix mediainfo chromium)

install() {
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "$@" >/dev/null
}

case "$mode" in
  run)
    install "${runtime_packages[@]}"
    # Everything the installation takes (the program, velmora-cut, the
    # pages and entries), so that `cmake --install build` works next.
    cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_TESTS=OFF -DVELMORA_BENCH=OFF
    cmake --build build -j"$(nproc)"
    exec ./build/Velmora
    ;;
  test)
    install "${runtime_packages[@]}" "${test_packages[@]}"
    cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_SANITIZE=ON
    cmake --build build -j"$(nproc)"
    cd build
    exec ctest --output-on-failure -j"$(nproc)"
    ;;
  *)
    echo "usage: $0 run|test" >&2
    exit 2
    ;;
esac
