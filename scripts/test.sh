#!/usr/bin/env bash
# Sets up, builds and runs every test: the release build, then the sanitizer build, then the
# bounded fuzz runs. Exits non-zero on the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)
for preset in release asan; do
  echo "== $preset build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== $preset tests"
  ctest --preset "$preset" -j "$jobs" --timeout 600
done
if [ -x scripts/fuzz.sh ]; then
  bash scripts/fuzz.sh
fi
