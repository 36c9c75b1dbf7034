#!/usr/bin/env bash
# Builds the library and the example programs (Release) and runs each example.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/example"

bash "$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQRN_SANITIZE=OFF -DQRN_BUILD_TESTS=OFF -DQRN_BUILD_BENCH=OFF
cmake --build "$build"
for src in "$root"/examples/*.cpp; do
  name="$(basename "$src" .cpp)"
  echo "== $name"
  "$build/$name"
done
