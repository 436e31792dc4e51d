#!/usr/bin/env bash
# Packs the release zip twice from the cross build with the stand-in
# downloader and encoder, making the icon and relinking quorvel.exe in
# between: both zips must be the same bytes, and hold what a user needs.
#
#   tests/windows/check-package.sh <cross build folder>
set -uo pipefail

build="$(realpath "${1:?usage: check-package.sh <cross build folder>}")"
src="$(realpath "$(dirname "${BASH_SOURCE[0]}")/../..")"
version="$(sed -n 's/^project(quorvel VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")"
work="$build/package-check"
rm -rf "$work"
mkdir -p "$work"

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

pack() {  # out folder
  bash "$src/scripts/package-windows.sh" --ytdlp "$build/fake-ytdlp/yt-dlp.exe" \
    --ffmpeg "$build/fake-ffmpeg/ffmpeg.exe" --build-dir "$build" --out "$1" >"$1.log" 2>&1 ||
    fail "package-windows.sh: $(cat "$1.log")"
}

pack "$work/first"
rm -f "$build/quorvel.exe" "$build/generated/resources/quorvel.ico"
pack "$work/second"

name="quorvel-$version-win64.zip"
zip="$work/first/$name"
[[ -f "$zip" ]] || { echo "FAIL: no $name"; exit 1; }
cmp -s "$zip" "$work/second/$name" || fail "two runs gave different zips"

python3 - "$zip" "$build/quorvel.exe" <<'PY' || fail "zip contents"
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
infos = z.infolist()
names = [i.filename for i in infos]
problems = []
if names != ["README.txt", "THIRD-PARTY-NOTICES.txt", "ffmpeg.exe", "quorvel.exe"]:
    problems.append(f"entries {names}")
if {i.date_time for i in infos} != {(1980, 1, 1, 0, 0, 0)}:
    problems.append("time stamps are not the fixed one")
if z.read("quorvel.exe") != open(sys.argv[2], "rb").read():
    problems.append("quorvel.exe is not the one built")
readme = z.read("README.txt").decode("utf-8")
if "@" in readme or "\r\n" not in readme or "ffmpeg.exe:" not in readme:
    problems.append("README.txt is not filled in")
notices = z.read("THIRD-PARTY-NOTICES.txt").decode("utf-8")
for needle in ["Boost Software License - Version 1.0", "Jean-loup Gailly", "Niels Lohmann", "yt-dlp",
               "FFmpeg", "MinGW-w64", "GCC RUNTIME LIBRARY EXCEPTION"]:
    if needle not in notices:
        problems.append(f"notices lack {needle!r}")
for p in problems:
    print(p)
sys.exit(1 if problems else 0)
PY

echo "== package check: $failures failure(s); $(stat -c %s "$zip") bytes, quorvel.exe $(stat -c %s "$build/quorvel.exe") bytes"
((failures == 0))
