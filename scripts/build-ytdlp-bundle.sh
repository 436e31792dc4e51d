#!/usr/bin/env bash
# Builds a single-file yt-dlp: the yt_dlp package zipped with a top-level
# __main__.py, behind a python3 line, so that the file runs as an ordinary
# executable.
#
# The package comes from Debian's newest yt-dlp (architecture "all", pure
# Python), fetched with apt-get download through a private sources list and
# private state and cache folders, so the machine's apt setup is neither used
# nor changed, and unpacked with dpkg-deb -x (never installed). The .deb is
# kept in a cache folder outside the build folder, so rebuilds and other build
# folders reuse it; it is fetched again once it is older than --max-age days.
# When no newer package can be had, or it doesn't run here, the installed
# Debian package is bundled instead, and the output says so.
#
# The bundle's version module is rewritten so that yt-dlp's own updater sees
# the plain single-file release ("zip" variant, no distribution hint): it then
# replaces the file from yt-dlp's releases instead of refusing.
#
# Usage: build-ytdlp-bundle.sh OUTPUT [options]
#   --cache DIR       where the fetched .deb is kept
#                     (default: ${XDG_CACHE_HOME:-~/.cache}/quorvel-build/yt-dlp)
#   --mirror URL      Debian mirror (default: http://deb.debian.org/debian)
#   --suite NAME      suite to take the package from (default: unstable)
#   --keyring FILE    keys the suite is signed with
#                     (default: /usr/share/keyrings/debian-archive-keyring.gpg)
#   --max-age DAYS    refetch a cached .deb older than this (default: 7)
#   --installed DIR   the installed package to fall back on
#                     (default: /usr/lib/python3/dist-packages/yt_dlp)
#   --no-fetch        bundle the installed package
# Next to OUTPUT, OUTPUT.source says what was embedded: "debian-<suite>
# <version>" or "installed <version>".
set -euo pipefail

out=${1:?usage: build-ytdlp-bundle.sh OUTPUT [options]}
shift
cache=${XDG_CACHE_HOME:-$HOME/.cache}/quorvel-build/yt-dlp
mirror=http://deb.debian.org/debian
suite=unstable
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
max_age=7
installed=/usr/lib/python3/dist-packages/yt_dlp
fetch=1
while (($#)); do
  case $1 in
    --cache) cache=$2; shift 2 ;;
    --mirror) mirror=$2; shift 2 ;;
    --suite) suite=$2; shift 2 ;;
    --keyring) keyring=$2; shift 2 ;;
    --max-age) max_age=$2; shift 2 ;;
    --installed) installed=$2; shift 2 ;;
    --no-fetch) fetch=0; shift ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
done
command -v zip >/dev/null || { echo "zip is missing (apt-get install zip)" >&2; exit 1; }

say() { echo "yt-dlp bundle: $*"; }

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

# Prints the newest cached .deb, if any.
cached_deb() {
  local newest=
  shopt -s nullglob
  for f in "$cache"/yt-dlp_*_all.deb; do
    [[ -z $newest || $f -nt $newest ]] && newest=$f
  done
  shopt -u nullglob
  [[ -n $newest ]] && echo "$newest"
}

# Fetches the suite's yt-dlp into the cache; apt's own checks (the suite's
# signature, the package's hash) stand between the mirror and the file.
fetch_deb() {
  local apt=$stage/apt
  mkdir -p "$apt/lists/partial" "$apt/archives/partial" "$apt/parts" "$apt/prefs" "$apt/get"
  echo "deb [signed-by=$keyring] $mirror $suite main" > "$apt/sources.list"
  local -a opts=(
    -o "Dir::State=$apt" -o "Dir::State::Lists=$apt/lists" -o "Dir::State::status=/dev/null"
    -o "Dir::Cache=$apt" -o "Dir::Cache::Archives=$apt/archives"
    -o "Dir::Etc::SourceList=$apt/sources.list" -o "Dir::Etc::SourceParts=$apt/parts"
    -o "Dir::Etc::Preferences=/dev/null" -o "Dir::Etc::PreferencesParts=$apt/prefs"
    -o "Acquire::Languages=none" -o "Acquire::Retries=1" -o "Acquire::http::Timeout=30"
    -o "APT::Sandbox::User=root" -q)
  apt-get "${opts[@]}" update >"$apt/log" 2>&1 &&
    (cd "$apt/get" && apt-get "${opts[@]}" download yt-dlp >>"$apt/log" 2>&1) || {
      sed 's/^/  /' "$apt/log" | tail -5 >&2
      return 1
    }
  local got
  got=$(find "$apt/get" -name 'yt-dlp_*_all.deb' | head -1)
  [[ -n $got ]] || return 1
  mkdir -p "$cache"
  cp "$got" "$cache/.incoming.$$" && mv -f "$cache/.incoming.$$" "$cache/$(basename "$got")"
  find "$cache" -maxdepth 1 -name 'yt-dlp_*_all.deb' ! -name "$(basename "$got")" -delete
  echo "$cache/$(basename "$got")"
}

# Bundles a yt_dlp package folder into $stage/bundle and checks that it runs
# here (python3 and its libraries), printing the version it reports.
bundle() {
  local pkg=$1
  rm -rf "$stage/src" "$stage/bundle" "$stage/bundle.zip"
  mkdir "$stage/src"
  # Every file of the package, not only the Python: the challenge solver's
  # scripts and other data are read from beside the modules.
  cp -r "$pkg" "$stage/src/yt_dlp"
  find "$stage/src" -name __pycache__ -type d -prune -exec rm -rf {} +
  local version=$stage/src/yt_dlp/version.py
  [[ -f $version ]] || return 1
  sed -i -E -e 's/^VARIANT = .*/VARIANT = None/' -e 's/^UPDATE_HINT = .*/UPDATE_HINT = None/' "$version"
  grep -q '^VARIANT = None$' "$version" || echo 'VARIANT = None' >> "$version"
  grep -q '^UPDATE_HINT = None$' "$version" || echo 'UPDATE_HINT = None' >> "$version"
  cat > "$stage/src/__main__.py" <<'PY'
import sys
import yt_dlp

if __name__ == "__main__":
    sys.exit(yt_dlp.main())
PY
  # Fixed times and sorted names keep the bytes the same from build to build.
  find "$stage/src" -exec touch -h -d '1980-01-02 00:00:00' {} +
  (cd "$stage/src" && find . -type f -print | LC_ALL=C sort | sed 's|^\./||' | zip -q -X -9 -@ ../bundle.zip)
  { printf '#!/usr/bin/python3\n'; cat "$stage/bundle.zip"; } > "$stage/bundle"
  chmod 0755 "$stage/bundle"
  # Own config and cache folders: nothing of the builder's may change the answer.
  HOME=$stage XDG_CONFIG_HOME=$stage/none XDG_CACHE_HOME=$stage/none \
    timeout 60 "$stage/bundle" --ignore-config --no-update --version 2>/dev/null | head -1
}

source= version=
if ((fetch)); then
  deb=$(cached_deb || true)
  if [[ -n $deb ]] && [[ -z $(find "$deb" -mtime +"$max_age") ]]; then
    say "using the cached $(basename "$deb")"
  else
    say "fetching yt-dlp from $mirror $suite"
    if fresh=$(fetch_deb); then
      deb=$fresh
    elif [[ -n $deb ]]; then
      say "fetch failed; using the older cached $(basename "$deb")"
    fi
  fi
  if [[ -n $deb ]]; then
    mkdir "$stage/deb"
    if dpkg-deb -x "$deb" "$stage/deb" && [[ -f $stage/deb/usr/lib/python3/dist-packages/yt_dlp/__init__.py ]] &&
       version=$(bundle "$stage/deb/usr/lib/python3/dist-packages/yt_dlp") && [[ -n $version ]]; then
      source="debian-$suite $version"
    else
      say "$(basename "$deb") does not run here"
      version=
    fi
  fi
fi
if [[ -z $source ]]; then
  [[ -f $installed/__init__.py ]] || { echo "no yt_dlp package in $installed (apt-get install yt-dlp)" >&2; exit 1; }
  version=$(bundle "$installed") && [[ -n $version ]] || { echo "the bundle of $installed does not run" >&2; exit 1; }
  source="installed $version"
  ((fetch)) && say "FALLBACK: no newer yt-dlp could be had; embedding the installed Debian package $version"
fi
say "embedded yt-dlp $version ($source)"

mkdir -p "$(dirname "$out")"
cp "$stage/bundle" "$out.tmp.$$" && mv -f "$out.tmp.$$" "$out"
echo "$source" > "$out.source.tmp.$$" && mv -f "$out.source.tmp.$$" "$out.source"
