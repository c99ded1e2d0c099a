#!/usr/bin/env bash
# Builds the programs and runs the main job on a repository (this one by default).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DOSTREL_TESTS=OFF -DOSTREL_BENCH=OFF >/dev/null
cmake --build build/release --target ostrel-build ostrel_mcp
./build/release/ostrel-build --help
