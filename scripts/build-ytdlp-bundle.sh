#!/usr/bin/env bash
# Builds a single-file yt-dlp from the installed Debian package: the yt_dlp
# package zipped with a top-level __main__.py, behind a python3 line, so that
# the file runs as an ordinary executable.
# Usage: build-ytdlp-bundle.sh OUTPUT [PACKAGE_DIR]
set -euo pipefail

out=${1:?usage: build-ytdlp-bundle.sh OUTPUT [PACKAGE_DIR]}
pkg=${2:-/usr/lib/python3/dist-packages/yt_dlp}
[[ -f $pkg/__init__.py ]] || { echo "no yt_dlp package in $pkg (apt-get install yt-dlp)" >&2; exit 1; }
command -v zip >/dev/null || { echo "zip is missing (apt-get install zip)" >&2; exit 1; }

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir "$stage/src"
cp -r "$pkg" "$stage/src/yt_dlp"
find "$stage/src" -name __pycache__ -type d -prune -exec rm -rf {} +
cat > "$stage/src/__main__.py" <<'PY'
import sys
import yt_dlp

if __name__ == "__main__":
    sys.exit(yt_dlp.main())
PY
# Fixed times and sorted names keep the bytes the same from build to build.
find "$stage/src" -exec touch -h -d '1980-01-02 00:00:00' {} +
(cd "$stage/src" && find . -type f -print | LC_ALL=C sort | sed 's|^\./||' | zip -q -X -9 -@ ../bundle.zip)

mkdir -p "$(dirname "$out")"
tmp="$out.tmp.$$"
{ printf '#!/usr/bin/python3\n'; cat "$stage/bundle.zip"; } > "$tmp"
chmod 0755 "$tmp"
mv -f "$tmp" "$out"
