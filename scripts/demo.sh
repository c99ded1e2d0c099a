#!/usr/bin/env bash
# Builds the programs and indexes a repository (this one by default, or the
# directory given as the only argument), then prints the build's report.
set -euo pipefail
here="$(pwd)"
cd "$(dirname "$0")/.."
target="${1:-$(pwd)}"
case "$target" in
  /*) ;;
  *) target="$here/$target" ;;
esac
./scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DOSTREL_TESTS=OFF -DOSTREL_BENCH=OFF >/dev/null
cmake --build build/release --target ostrel-build ostrel_mcp
./build/release/ostrel-build --project-path "$target"
