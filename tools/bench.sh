#!/usr/bin/env bash
# Builds Release into build-bench/ and runs every benchmark; each prints its figures with a
# ratio against its target and PASS or FAIL. Exit status: 1 if any benchmark missed its target.
# Extra arguments go to cmake.
set -uo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_BENCHMARKS=ON "$@" >/dev/null || exit 2
cmake --build build-bench >build-bench/build.log 2>&1 || { tail -n 40 build-bench/build.log; exit 2; }

echo "machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), kernel $(uname -r)"
export QT_QPA_PLATFORM=offscreen
status=0
for bench in build-bench/bench/bench_*; do
  [ -f "$bench" ] && [ -x "$bench" ] || continue
  echo "== $(basename "$bench")"
  # The console's own diagnostics go to stderr; the figures come on stdout.
  "$bench" 2>/dev/null || status=1
done
exit $status
