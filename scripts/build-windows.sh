#!/usr/bin/env bash
# Cross-builds quorvel.exe for 64-bit Windows. Idempotent: reruns only
# rebuild what changed.
#
#   scripts/build-windows.sh [--ytdlp PATH] [--tests] [--build-dir DIR]
#
#   --ytdlp PATH   the yt-dlp.exe to embed (a release build passes the real one)
#   --tests        also build the Windows test programs; the embedded downloader
#                  is then the stand-in built for Windows, and a stand-in ffmpeg.exe
#                  is built beside it
#   --build-dir    default: build-win in the source folder
set -euo pipefail

src="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$src/build-win"
ytdlp=""
tests=OFF
while (($#)); do
  case "$1" in
    --ytdlp) ytdlp="$(realpath "$2")"; shift 2 ;;
    --tests) tests=ON; shift ;;
    --build-dir) build="$(realpath -m "$2")"; shift 2 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
done

for tool in x86_64-w64-mingw32-g++-posix cmake; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/install-deps.sh" >&2; exit 1; }
done
[[ -f /usr/x86_64-w64-mingw32/lib/libz.a ]] || { echo "missing libz-mingw-w64-dev" >&2; exit 1; }

# Only these two header trees reach the cross compiler, plus a package file so
# find_package(nlohmann_json) resolves to them.
sysroot="$build/cross-sysroot"
mkdir -p "$sysroot/include" "$sysroot/lib/cmake/nlohmann_json"
ln -sfn /usr/include/boost "$sysroot/include/boost"
ln -sfn /usr/include/nlohmann "$sysroot/include/nlohmann"
json_version="$(sed -n 's/^#define NLOHMANN_JSON_VERSION_\(MAJOR\|MINOR\|PATCH\) \([0-9]*\).*/\2/p' \
  /usr/include/nlohmann/detail/abi_macros.hpp | paste -sd.)"
config="$sysroot/lib/cmake/nlohmann_json/nlohmann_jsonConfig.cmake"
new_config="if(NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES \"$sysroot/include\")
endif()"
[[ -f "$config" && "$(cat "$config")" == "$new_config" ]] || printf '%s\n' "$new_config" >"$config"
version_file="$sysroot/lib/cmake/nlohmann_json/nlohmann_jsonConfigVersion.cmake"
new_version="set(PACKAGE_VERSION \"$json_version\")
if(PACKAGE_FIND_VERSION_MAJOR AND NOT PACKAGE_FIND_VERSION_MAJOR STREQUAL \"${json_version%%.*}\")
  set(PACKAGE_VERSION_COMPATIBLE FALSE)
elseif(PACKAGE_VERSION VERSION_LESS PACKAGE_FIND_VERSION)
  set(PACKAGE_VERSION_COMPATIBLE FALSE)
else()
  set(PACKAGE_VERSION_COMPATIBLE TRUE)
endif()"
[[ -f "$version_file" && "$(cat "$version_file")" == "$new_version" ]] || printf '%s\n' "$new_version" >"$version_file"

# Builds one stand-in tool as a Windows program, when its source is newer.
# Compiled apart from the link so that ccache, when there, can keep the object.
build_standin() {  # source output
  local source="$1" output="$2"
  local cxx=(x86_64-w64-mingw32-g++-posix)
  command -v ccache >/dev/null && cxx=(env CCACHE_BASEDIR="$src" ccache "${cxx[@]}")
  if [[ ! -f "$output" || "$source" -nt "$output" || "$src/tests/support/tool_main.h" -nt "$output" ]]; then
    mkdir -p "$(dirname "$output")"
    "${cxx[@]}" -std=c++20 -O2 -Wall -Wextra -municode -I "$src/tests" -c "$source" -o "$output.o"
    x86_64-w64-mingw32-g++-posix -municode -static "$output.o" -o "$output.new"
    rm -f "$output.o"
    mv "$output.new" "$output"
  fi
}

# The test build embeds the stand-in downloader, built here as a Windows
# program first because the embedding needs the file when CMake configures;
# the stand-in encoder is one the wine stage puts beside quorvel.exe.
if [[ "$tests" == ON ]]; then
  [[ -z "$ytdlp" ]] || { echo "--tests embeds the stand-in downloader; leave out --ytdlp" >&2; exit 2; }
  ytdlp="$build/fake-ytdlp/yt-dlp.exe"
  build_standin "$src/tests/tools/fake_ytdlp.cpp" "$ytdlp"
  build_standin "$src/tests/job/fake_ffmpeg.cpp" "$build/fake-ffmpeg/ffmpeg.exe"
elif [[ -z "$ytdlp" ]]; then
  # A rerun may leave --ytdlp out once the cache names a real downloader.
  cached="$(sed -n 's/^QUORVEL_YTDLP_BINARY:FILEPATH=//p' "$build/CMakeCache.txt" 2>/dev/null)"
  if [[ -z "$cached" || "$cached" == "$build/fake-ytdlp/yt-dlp.exe" ]]; then
    echo "pass --ytdlp /path/to/yt-dlp.exe (the Windows build of yt-dlp to embed)" >&2
    exit 2
  fi
fi

args=(
  -S "$src" -B "$build"
  -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-w64.cmake"
  -DQUORVEL_CROSS_SYSROOT="$sysroot"
  -DCMAKE_BUILD_TYPE=Release
  -DQUORVEL_BUILD_TESTS=OFF
  -DQUORVEL_WINDOWS_TESTS="$tests"
)
[[ -n "$ytdlp" ]] && args+=(-DQUORVEL_YTDLP_BINARY="$ytdlp")
cmake "${args[@]}" >/dev/null
cmake --build "$build" -j2
echo "built $build/quorvel.exe"
