#!/usr/bin/env bash
# Release build without sanitizers; runs every benchmark (pass a filter regex as $1).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/bench"

bash "$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
      -DQRN_SANITIZE=OFF -DQRN_BUILD_TESTS=OFF -DQRN_BUILD_BENCH=ON
cmake --build "$build"
for b in "$build"/*_bench; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" ${1:+--benchmark_filter="$1"}
done
