#!/usr/bin/env bash
# Builds the decoder fuzz target with clang (libFuzzer, ASan, UBSan) and runs
# it for a bounded time. Usage: run_fuzz.sh <build dir> <seconds>
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
out="$1"
seconds="${2:-30}"
mkdir -p "$out/corpus"
cp -n "$root"/tests/fuzz/corpus/* "$out/corpus/" 2>/dev/null || true
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -I"$root/src" \
  "$root/tests/fuzz/start_request_fuzz.cpp" "$root/src/web/start_request_json.cpp" \
  "$root/src/web/http.cpp" "$root/src/platform/file_posix.cpp" "$root/src/platform/path_rules.cpp" \
  "$root/src/platform/native_handle_posix.cpp" "$root/src/platform/unique_name.cpp" \
  "$root/src/tools/playlist_items.cpp" \
  -o "$out/start_request_fuzz"
"$out/start_request_fuzz" -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 "$out/corpus" 2>&1 | tail -n 15
