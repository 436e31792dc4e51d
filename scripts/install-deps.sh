#!/usr/bin/env bash
# Installs every Debian package that building, running and testing need.
# Idempotent: packages already present are left alone. Run as root.
set -euo pipefail

packages=(
  # build
  build-essential cmake ccache libboost-dev nlohmann-json3-dev zlib1g-dev python3 zip
  # tools the program drives
  yt-dlp ffmpeg
  # tests and benchmarks
  libgtest-dev googletest libbenchmark-dev clang unzip p7zip-full libarchive-tools wrk nginx-light hyperfine time
  chromium fonts-noto-color-emoji
  # the Windows cross build and its tests
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64 iproute2
)

# Node.js may come with the machine from elsewhere; Debian's conflicts with it.
command -v node >/dev/null && command -v npm >/dev/null || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
