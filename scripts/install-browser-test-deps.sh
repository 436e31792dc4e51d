#!/usr/bin/env bash
# Installs the npm packages of the browser tests (tests/browser/node_modules).
# Idempotent: skipped when the installed tree already matches the lock file.
# Chromium itself comes from Debian (scripts/install-deps.sh), never from npm.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/../tests/browser"

versions() {
  node -e 'const p = require(process.argv[1]).packages;
           console.log(Object.keys(p).filter(Boolean).map(k => k + "@" + p[k].version).join("\n"))' "$1"
}

if [[ -f node_modules/.package-lock.json ]] &&
   [[ "$(versions ./package-lock.json)" == "$(versions ./node_modules/.package-lock.json)" ]]; then
  exit 0
fi

export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
npm ci --no-audit --no-fund --ignore-scripts
