#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer in build/fuzz and runs each
# in turn for the given number of seconds (default 60). With a second number
# the targets share that many seconds in all, evenly, each still at most the
# first number: adding a target then shortens the others' turns instead of
# lengthening the run. Fails on the first finding; the input that found it
# is left in build/fuzz/findings/.
# Usage: scripts/fuzz.sh [<seconds each> [<seconds in all>]]
set -euo pipefail
cd "$(dirname "$0")/.."
each=${1:-60}
total=${2:-}
export CC=clang-14 CXX=clang++-14
cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTREL_FUZZ=ON \
      -DOSTREL_TESTS=OFF -DOSTREL_BENCH=OFF >/dev/null
cmake --build build/fuzz --target ostrel_fuzz_all
mkdir -p build/fuzz/findings
targets=(build/fuzz/fuzz/*_fuzz)
seconds=$each
if [ -n "$total" ] && ((total / ${#targets[@]} < seconds)); then
  seconds=$((total / ${#targets[@]}))
fi
((seconds >= 1)) || seconds=1
for target in "${targets[@]}"; do
  name=$(basename "$target")
  corpus=build/fuzz/corpus/$name
  mkdir -p "$corpus"
  echo "fuzz: $name for ${seconds}s"
  "$target" -max_total_time="$seconds" -print_final_stats=0 -artifact_prefix=build/fuzz/findings/"$name"- \
            "$corpus" 2>build/fuzz/"$name".log || {
    tail -n 40 build/fuzz/"$name".log
    echo "fuzz: $name found a failing input (build/fuzz/findings/)" >&2
    exit 1
  }
done
