#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs one of them, or all, for
# a number of seconds each, starting from the seed corpus in
# fuzz/corpus/<target>/. Exits non-zero when a target crashes (the crashing
# input is left in build/fuzz/crashes/).
#   scripts/fuzz.sh                 every target, 20 s each
#   scripts/fuzz.sh TARGET [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
target="${1:-all}"
seconds="${2:-20}"
build=build/fuzz

[ "${TOVU_SKIP_DEPS:-0}" = 1 ] || bash scripts/install-deps.sh
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTOVU_FUZZ=ON -DTOVU_ONLY="common;platform;taskkit;plugin_support;service" \
  -DCMAKE_C_COMPILER_LAUNCHER= -DCMAKE_CXX_COMPILER_LAUNCHER= > /dev/null
targets=$(for f in fuzz/*.cc; do basename "$f" .cc; done)
[ "$target" = all ] || targets="$target"
cmake --build "$build" --parallel "$(nproc)" --target $(printf 'fuzz_%s ' $targets)

mkdir -p "$build/crashes"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}" \
  UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$PWD/fuzz/ubsan.supp"
status=0
for t in $targets; do
  work="$build/corpus/$t"
  mkdir -p "$work"
  dict=()
  [ -f "fuzz/$t.dict" ] && dict=(-dict="fuzz/$t.dict")
  echo "fuzz: $t for $seconds s"
  # Targets that unpack or store files work below TMPDIR; whatever a crash
  # leaves there goes with the run.
  scratch="$build/tmp/$t"
  rm -rf "$scratch" && mkdir -p "$scratch"
  if ! TMPDIR="$PWD/$scratch" "$build/fuzz/fuzz_$t" "$work" "fuzz/corpus/$t" "${dict[@]}" -max_total_time="$seconds" \
       -artifact_prefix="$build/crashes/$t-" -print_final_stats=1 > "$build/$t.log" 2>&1; then
    echo "fuzz: $t FAILED, see $build/$t.log" >&2
    tail -30 "$build/$t.log" >&2
    status=1
  else
    echo "fuzz: $t ok ($(grep -o 'stat::number_of_executed_units: [0-9]*' "$build/$t.log" | tail -1 | awk '{print $2}') runs)"
  fi
  # Only this target's folder: runs of other targets may be going on.
  rm -rf "$scratch"
done
exit $status
