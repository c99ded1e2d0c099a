#!/usr/bin/env bash
# Installs what building and testing need, and nothing when it is all there.
# Safe to run any number of times.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(g++ cmake ninja-build git sqlite3 pkg-config
          libsqlite3-dev nlohmann-json3-dev libpcre2-dev libicu-dev libssl-dev
          googletest libgtest-dev libgmock-dev libbenchmark-dev
          clang-14 libclang-rt-14-dev
          mold)  # the fastest linker; CMake falls back to lld or ld without it

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# Node.js packagings differ (some bundle npm, some split it): ask for the command.
command -v npm >/dev/null || missing+=(nodejs npm)
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# npm packages pinned by a committed lock file, installed without running
# any install script. The stamp records which lock the installed tree came from.
npm_ci_pinned() {
  local dir=$1 what=$2
  local stamp=$dir/node_modules/.ostrel-lock.sha256
  local want
  want=$(sha256sum "$dir/package-lock.json" | cut -d' ' -f1)
  if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
    echo "setup: installing $what (npm ci)"
    (cd "$dir" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
    echo "$want" > "$stamp"
  fi
}

# Grammar and runtime sources.
npm_ci_pinned third_party "grammar sources"
# The official MCP client library, for the server's end-to-end test.
npm_ci_pinned tests/mcp/client "the MCP client library"
