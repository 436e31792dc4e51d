#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: the sanitizer builds
# first, the normal build last so its CTest summary closes the output.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
for extra in scripts/install-*-deps.sh; do
  [[ "$extra" == scripts/install-deps.sh ]] || bash "$extra"
done

jobs=$(nproc)

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
bash scripts/build.sh build-asan -DQUORVEL_SANITIZE=address,undefined -DQUORVEL_BUILD_TESTS=ON
ASAN_OPTIONS=detect_leaks=1 ctest --test-dir build-asan --output-on-failure -j"$jobs" -LE "slow|browser|windows|fuzz"

echo "== ThreadSanitizer"
bash scripts/build.sh build-tsan -DQUORVEL_SANITIZE=thread -DQUORVEL_BUILD_TESTS=ON
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan --output-on-failure -j"$jobs" -LE "slow|browser|windows|fuzz"

echo "== Release build, every test"
bash scripts/build.sh build -DQUORVEL_BUILD_TESTS=ON
ctest --test-dir build --output-on-failure -j"$jobs"
