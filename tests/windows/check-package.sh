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

# The tools from npm: the fetched programs go in byte for byte with their
# licences; when the fetch fails the zip is still packed, without them.
if tools="$(bash "$src/scripts/fetch-windows-tools.sh" 2>"$work/fetch.log")"; then
  npm_ffmpeg="$(sed -n 's/^ffmpeg=//p' <<<"$tools")"
  npm_deno="$(sed -n 's/^deno=//p' <<<"$tools")"
  # An encoder given by hand wins over the fetched one.
  for given in "" "$build/fake-ffmpeg/ffmpeg.exe"; do
    out="$work/npm${given:+-given}"
    bash "$src/scripts/package-windows.sh" --ytdlp "$build/fake-ytdlp/yt-dlp.exe" --tools-from-npm \
      ${given:+--ffmpeg "$given"} --build-dir "$build" --out "$out" >"$out.log" 2>&1 ||
      fail "package-windows.sh --tools-from-npm: $(cat "$out.log")"
    python3 - "$out/$name" "${given:-$npm_ffmpeg}" "$npm_deno" "${given:+given}" <<'PY' ||
import sys, zipfile
zip_path, ffmpeg, deno, given = sys.argv[1:]
z = zipfile.ZipFile(zip_path)
problems = []
names = [i.filename for i in z.infolist()]
if names != ["README.txt", "THIRD-PARTY-NOTICES.txt", "deno.exe", "ffmpeg.exe", "quorvel.exe"]:
    problems.append(f"entries {names}")
for entry, path in (("ffmpeg.exe", ffmpeg), ("deno.exe", deno)):
    if z.read(entry) != open(path, "rb").read():
        problems.append(f"{entry} is not {path}")
notices = z.read("THIRD-PARTY-NOTICES.txt").decode("utf-8")
npm_text = "@ffmpeg-installer/win32-x64" in notices and "GNU GENERAL PUBLIC LICENSE\r\n                       Version 3" in notices
if npm_text == bool(given):
    problems.append("FFmpeg's notice is not the one for the ffmpeg.exe packed")
if "Copyright 2018-2026 the Deno authors" not in notices:
    problems.append("notices lack Deno's licence")
readme = z.read("README.txt").decode("utf-8")
if "deno.exe:" not in readme or "ffmpeg.exe:" not in readme:
    problems.append("README.txt does not list both tools")
for p in problems:
    print(p)
sys.exit(1 if problems else 0)
PY
      fail "zip contents with tools from npm${given:+ and the stand-in encoder given}"
  done
else
  echo "== tools from npm left out: the fetch failed: $(cat "$work/fetch.log")"
fi

# A registry that doesn't answer and an empty cache: a warning, and the zip.
offline="$work/offline"
QUORVEL_TOOLS_CACHE="$work/empty-cache" npm_config_registry=http://127.0.0.1:9/ npm_config_fetch_retries=0 \
  bash "$src/scripts/package-windows.sh" --ytdlp "$build/fake-ytdlp/yt-dlp.exe" --tools-from-npm \
  --build-dir "$build" --out "$offline" >"$offline.log" 2>&1 || fail "package-windows.sh offline: $(cat "$offline.log")"
grep -q '^warning: no tools from npm' "$offline.log" || fail "no warning when the fetch fails: $(cat "$offline.log")"
python3 -c 'import sys, zipfile
names = [i.filename for i in zipfile.ZipFile(sys.argv[1]).infolist()]
sys.exit(names != ["README.txt", "THIRD-PARTY-NOTICES.txt", "quorvel.exe"])' "$offline/$name" 2>/dev/null ||
  fail "no zip of quorvel.exe alone after a failed fetch"

echo "== package check: $failures failure(s); $(stat -c %s "$zip") bytes, quorvel.exe $(stat -c %s "$build/quorvel.exe") bytes"
((failures == 0))
