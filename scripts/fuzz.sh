#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan, UBSan) and runs each for a bounded
# number of inputs: bash scripts/fuzz.sh [runs] [extra libFuzzer flags]. The corpus
# grows in build/fuzz/corpus/<target>.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/fuzz"
runs="${1:-200000}"
shift || true

bash "$root/scripts/setup.sh"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQRN_SANITIZE=ON -DQRN_FUZZ=ON \
  -DQRN_BUILD_BENCH=OFF
cmake --build "$build" --target method_text_fuzzer condition_text_fuzzer jpeg_scan_fuzzer
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
for f in "$build"/*_fuzzer; do
  name="$(basename "$f")"
  corpus="$build/corpus/$name"
  mkdir -p "$corpus"
  dict="$root/tests/fuzz/${name%_fuzzer}.dict"
  "$f" -runs="$runs" -artifact_prefix="$build/" -max_len=400 -timeout=10 -rss_limit_mb=4096 ${dict:+-dict="$dict"} "$@" "$corpus"
done
