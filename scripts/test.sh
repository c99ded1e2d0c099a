#!/usr/bin/env bash
# Builds everything (with AddressSanitizer and UndefinedBehaviorSanitizer),
# runs every test, then runs each fuzz target (under CI two minutes in all,
# at most 30 s each; 10 s each otherwise). Extra arguments go to ctest. A
# clean build compiles the library and the tests with precompiled headers and
# line tables only for debug information (sanitizer reports keep their
# file:line; full debug information costs compile time nothing here reads),
# and leaves out the benchmarks, which no test runs (development builds
# compile them).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DOSTREL_WERROR=ON -DOSTREL_SANITIZE=ON \
      -DOSTREL_FAST_BUILD=ON -DOSTREL_BENCH=OFF -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1 >/dev/null
cmake --build build/test
ctest --test-dir build/test --output-on-failure -j "$(nproc)" "$@"
if [ -n "${CI:-}" ]; then
  ./scripts/fuzz.sh 30 120
else
  ./scripts/fuzz.sh 10
fi
