#!/usr/bin/env bash
# Builds the release quorvel.exe and packs the zip a Windows user downloads:
#
#   scripts/package-windows.sh --ytdlp PATH [--ffmpeg PATH] [--deno PATH]
#       [--tools-from-npm] [--ytdlp-notices PATH] [--build-dir DIR] [--out DIR]
#
#   --ytdlp PATH          the yt-dlp.exe to embed in quorvel.exe
#   --ffmpeg PATH         ffmpeg.exe to put beside quorvel.exe; a LICENSE.md
#                         beside it goes into the notices, else Debian's
#                         FFmpeg copyright file
#   --deno PATH           deno.exe to put beside quorvel.exe; a LICENSE.md
#                         beside it goes into the notices
#   --tools-from-npm      take whichever of ffmpeg.exe and deno.exe was not
#                         given from the npm registry's pinned Windows packages
#                         (scripts/fetch-windows-tools.sh, cached); when that
#                         fails the zip is packed without them, with a warning
#   --ytdlp-notices PATH  the notices file published with that yt-dlp.exe
#                         (the licences of what its Windows build bundles)
#   --build-dir DIR       default: build-win in the source folder
#   --out DIR             default: dist in the source folder
#
# Writes OUT/quorvel-<version>-win64.zip. The same inputs give the same bytes:
# the link carries no time stamp and the zip holds sorted entries with one
# fixed date.
set -euo pipefail

src="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$src/build-win"
out="$src/dist"
ytdlp="" ffmpeg="" deno="" ytdlp_notices="" from_npm=0
while (($#)); do
  case "$1" in
    --ytdlp) ytdlp="$(realpath "$2")"; shift 2 ;;
    --ffmpeg) ffmpeg="$(realpath "$2")"; shift 2 ;;
    --deno) deno="$(realpath "$2")"; shift 2 ;;
    --tools-from-npm) from_npm=1; shift ;;
    --ytdlp-notices) ytdlp_notices="$(realpath "$2")"; shift 2 ;;
    --build-dir) build="$(realpath -m "$2")"; shift 2 ;;
    --out) out="$(realpath -m "$2")"; shift 2 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
done
[[ -n "$ytdlp" ]] || { echo "pass --ytdlp /path/to/yt-dlp.exe (the Windows build of yt-dlp to embed)" >&2; exit 2; }
if ((from_npm)) && [[ -z "$ffmpeg" || -z "$deno" ]]; then
  if fetched="$(bash "$src/scripts/fetch-windows-tools.sh")"; then
    [[ -z "$ffmpeg" ]] && ffmpeg="$(sed -n 's/^ffmpeg=//p' <<<"$fetched")"
    [[ -z "$deno" ]] && deno="$(sed -n 's/^deno=//p' <<<"$fetched")"
  else
    echo "warning: no tools from npm; packing without the ones not given" >&2
  fi
fi
for f in "$ytdlp" ${ffmpeg:+"$ffmpeg"} ${deno:+"$deno"} ${ytdlp_notices:+"$ytdlp_notices"}; do
  [[ -f "$f" ]] || { echo "missing $f" >&2; exit 1; }
done

version="$(sed -n 's/^project(quorvel VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")"
[[ -n "$version" ]] || { echo "no version in CMakeLists.txt" >&2; exit 1; }

bash "$src/scripts/build-windows.sh" --ytdlp "$ytdlp" --build-dir "$build" >/dev/null

stage="$build/package"
rm -rf "$stage"
mkdir -p "$stage" "$out"

# Licence texts as Debian ships them, for what is linked in and what lies beside.
notices=()
doc() {  # title package...: the first package whose copyright file exists
  local title="$1" p
  shift
  for p in "$@"; do
    if [[ -f "/usr/share/doc/$p/copyright" ]]; then
      notices+=("$title=/usr/share/doc/$p/copyright")
      return
    fi
  done
  echo "no copyright file for $title (looked in: $*)" >&2
  exit 1
}
doc "Boost (Asio, Beast and their dependencies)" libboost1.74-dev libboost-dev
doc "zlib" libz-mingw-w64-dev zlib1g
doc "JSON for Modern C++ (nlohmann-json)" nlohmann-json3-dev
doc "MinGW-w64 runtime (C runtime, winpthreads)" mingw-w64-x86-64-dev mingw-w64-common
doc "GCC runtime libraries (libstdc++, libgcc)" gcc-mingw-w64-base
doc "yt-dlp (built into quorvel.exe)" yt-dlp
[[ -n "$ytdlp_notices" ]] && notices+=("What the Windows build of yt-dlp bundles (its own notices)=$ytdlp_notices")
if [[ -n "$ffmpeg" ]]; then
  if [[ -f "$(dirname "$ffmpeg")/LICENSE.md" ]]; then
    notices+=("FFmpeg (ffmpeg.exe)=$(dirname "$ffmpeg")/LICENSE.md")
  else
    doc "FFmpeg (ffmpeg.exe)" ffmpeg
  fi
fi
if [[ -n "$deno" ]]; then
  deno_licence="$(dirname "$deno")/LICENSE.md"
  if [[ -f "$deno_licence" ]]; then
    notices+=("Deno (deno.exe)=$deno_licence")
  else
    echo "warning: no LICENSE.md beside $deno; its licence is not in the notices" >&2
  fi
fi
python3 "$src/scripts/release/make-notices.py" "$stage/THIRD-PARTY-NOTICES.txt" "${notices[@]}"

tools="- quorvel.exe: the program."
[[ -n "$ffmpeg" ]] && tools+=$'\n'"- ffmpeg.exe: joins video and audio streams and re-encodes (see above)."
[[ -n "$deno" ]] && tools+=$'\n'"- deno.exe: a JavaScript runtime yt-dlp needs for some sites. Quorvel finds"$'\n'"  it here and hands it to yt-dlp."
[[ -z "$ffmpeg" ]] && tools+=$'\n'"- No ffmpeg.exe is included: put one beside quorvel.exe for merging and"$'\n'"  re-encoding."
python3 - "$src/scripts/release/README.txt.in" "$stage/README.txt" "$version" "$tools" <<'PY'
import sys
template, target, version, tools = sys.argv[1:]
text = open(template, encoding="utf-8").read().replace("@VERSION@", version).replace("@TOOLS@", tools)
open(target, "w", encoding="utf-8", newline="\r\n").write(text)
PY

entries=("quorvel.exe=$build/quorvel.exe" "README.txt=$stage/README.txt"
         "THIRD-PARTY-NOTICES.txt=$stage/THIRD-PARTY-NOTICES.txt")
[[ -n "$ffmpeg" ]] && entries+=("ffmpeg.exe=$ffmpeg")
[[ -n "$deno" ]] && entries+=("deno.exe=$deno")
zip="$out/quorvel-$version-win64.zip"
python3 "$src/scripts/release/make-zip.py" "$zip" "${entries[@]}"
echo "wrote $zip"
