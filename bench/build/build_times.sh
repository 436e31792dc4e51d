#!/usr/bin/env bash
# Times the compile steps of scripts/test.sh for one commit: wall and CPU
# (user+sys) of each `scripts/build.sh` line that test.sh runs, plus the
# Windows cross build that its Release stage makes.
#
#   bench/build/build_times.sh [--rev REV] [--work DIR] [--no-windows] [--runs "cold warm no-op"]
#
# Run 1 ("cold"): a fresh export of REV, empty build folders, an empty ccache.
# Run 2 ("warm"): a second export in another folder, empty build folders, the
#   ccache that run 1 filled -- what CI sees in a fresh clone on this machine.
# Run 3 ("no-op"): the last run's folders again with nothing changed.
# --runs picks some of them (a commit without ccache gains nothing from "warm").
# The builds run with test.sh's own arguments, read from the exported commit,
# so an older commit is measured with the steps it had.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
rev=HEAD
work=""
windows=1
runs="cold warm no-op"
while (($#)); do
  case "$1" in
    --rev) rev="$2"; shift 2 ;;
    --work) work="$(realpath -m "$2")"; shift 2 ;;
    --no-windows) windows=0; shift ;;
    --runs) runs="$2"; shift 2 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
done
[[ -x /usr/bin/time ]] || { echo "missing /usr/bin/time (apt-get install time)" >&2; exit 1; }
sha="$(git -C "$repo" rev-parse --short "$rev")"
work="${work:-$(mktemp -d "/tmp/quorvel-build-times-$sha.XXXXXX")}"
mkdir -p "$work"
# A private cache: the figures never depend on what other builds left behind.
export CCACHE_DIR="$work/ccache"
rm -rf "$CCACHE_DIR"
mkdir -p "$CCACHE_DIR"

export_tree() {  # folder
  rm -rf "$1"
  mkdir -p "$1"
  git -C "$repo" archive "$rev" | tar -x -C "$1"
}

results="$work/results.tsv"
printf 'run\tstep\twall_s\tuser_s\tsys_s\tcpu_s\n' >"$results"

timed() {  # run step command...
  local run="$1" step="$2" t="$work/time.$$"
  shift 2
  echo "-- $run $step: $*" >&2
  /usr/bin/time -f '%e %U %S' -o "$t" "$@" >>"$work/build.log" 2>&1 ||
    { echo "failed: $* (see $work/build.log)" >&2; exit 1; }
  read -r wall user sys <"$t"
  rm -f "$t"
  printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$run" "$step" "$wall" "$user" "$sys" \
    "$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')" >>"$results"
}

run_builds() {  # run-name source-folder
  local run="$1" tree="$2" line dir
  command -v ccache >/dev/null && ccache -z >/dev/null
  # Each build line of test.sh, e.g. "bash scripts/build.sh build-asan -D...".
  while read -r line; do
    read -ra words <<<"$line"
    dir="${words[2]}"
    (cd "$tree" && timed "$run" "$dir" "${words[@]}")
  done < <(grep -E '^[[:space:]]*bash scripts/build\.sh ' "$tree/scripts/test.sh")
  if ((windows)); then
    (cd "$tree" && timed "$run" windows bash scripts/build-windows.sh --tests --build-dir build/windows)
  fi
  if command -v ccache >/dev/null; then
    echo "ccache after $run:" >>"$work/ccache.txt"
    ccache -s >>"$work/ccache.txt" 2>&1
  fi
}

tree=""
for run in $runs; do
  case "$run" in
    cold) tree="$work/a"; export_tree "$tree" ;;
    warm) tree="$work/b"; export_tree "$tree" ;;
    no-op) [[ -n "$tree" ]] || { echo "no-op needs an earlier run" >&2; exit 2; } ;;
    *) echo "unknown run: $run" >&2; exit 2 ;;
  esac
  run_builds "$run" "$tree"
done

echo "commit $sha, results in $results" >&2
awk -F'\t' 'NR == 1 { printf "%-6s %-12s %8s %8s %8s %8s\n", $1, $2, $3, $4, $5, $6; next }
  { printf "%-6s %-12s %8.1f %8.1f %8.1f %8.1f\n", $1, $2, $3, $4, $5, $6
    w[$1] += $3; c[$1] += $6; if (!seen[$1]++) order[n++] = $1 }
  END { for (i = 0; i < n; i++) printf "%-6s %-12s %8.1f %8s %8s %8.1f\n", order[i], "total", w[order[i]], "", "", c[order[i]] }' \
  "$results"
[[ ! -f "$work/ccache.txt" ]] || grep -E 'ccache after|Hits|Misses|hit rate|Cacheable' "$work/ccache.txt" || true
