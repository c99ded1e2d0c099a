#!/usr/bin/env bash
# Builds everything (with AddressSanitizer and UndefinedBehaviorSanitizer),
# runs every test, then runs each fuzz target (60 s each under CI, 10 s
# otherwise). Extra arguments go to ctest. A clean build compiles the library
# and the tests with precompiled headers, and leaves out the
# benchmarks, which no test runs (development builds compile them).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DOSTREL_WERROR=ON -DOSTREL_SANITIZE=ON \
      -DOSTREL_FAST_BUILD=ON -DOSTREL_BENCH=OFF >/dev/null
cmake --build build/test
ctest --test-dir build/test --output-on-failure -j "$(nproc)" "$@"
./scripts/fuzz.sh "$([ -n "${CI:-}" ] && echo 60 || echo 10)"
