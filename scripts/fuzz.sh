#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer in build/fuzz and runs each
# in turn for the given number of seconds (default 60). With a second number
# the targets share that many seconds in all, evenly, each still at most the
# first number: adding a target then shortens the others' turns instead of
# lengthening the run. Fails on the first finding; the input that found it
# is left in build/fuzz/findings/.
# A target with seeds (build/fuzz/seeds/<target>, filled here) starts from
# them besides its corpus; one with a dictionary (fuzz/<target>.dict) is
# given it.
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

# The extraction target's seeds: every source file of the test fixtures,
# behind the byte that picks its language in the target (its list of names).
seed_extraction() {
  local out=build/fuzz/seeds/extraction_fuzz file ext
  local -A byte=([rs]=0 [ts]=1 [tsx]=2 [js]=3 [jsx]=3 [mjs]=3 [py]=4 [pyi]=4 [go]=5 [java]=6 [cs]=7 [kt]=8
                 [kts]=8 [rb]=9 [gemspec]=9 [php]=10 [cpp]=11 [cc]=11 [hpp]=11 [c]=12 [h]=13)
  rm -rf "$out"
  mkdir -p "$out"
  while IFS= read -r -d '' file; do
    ext=${file##*.}
    [ -n "${byte[$ext]+set}" ] || continue
    { printf "\\$(printf '%03o' "${byte[$ext]}")"; cat "$file"; } >"$out/$(printf '%s' "$file" | sha1sum | cut -c1-16)"
  done < <(find tests/fixtures -type f -print0)
}
seed_extraction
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
  # New inputs go to the first directory named: the corpus, not the seeds.
  args=(-max_total_time="$seconds" -print_final_stats=0 -artifact_prefix=build/fuzz/findings/"$name"-)
  if [ -f fuzz/"$name".dict ]; then args+=(-dict=fuzz/"$name".dict); fi
  args+=("$corpus")
  if [ -d build/fuzz/seeds/"$name" ]; then args+=(build/fuzz/seeds/"$name"); fi
  "$target" "${args[@]}" 2>build/fuzz/"$name".log || {
    tail -n 40 build/fuzz/"$name".log
    echo "fuzz: $name found a failing input (build/fuzz/findings/)" >&2
    exit 1
  }
done
