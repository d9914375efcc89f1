#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each one briefly on a copy of its seed
# corpus (fuzz/corpus/ stays untouched); any finding fails the run.
# Usage: tools/fuzz.sh [seconds per target, default 5] [extra libFuzzer flags]
#        (build directory: $BUILD_DIR or build-fuzz; compiler: clang++ or $FUZZ_CXX)
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh clang libclang-rt-14-dev
seconds=${1:-5}
shift || true
build=${BUILD_DIR:-build-fuzz}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_FUZZERS=ON \
    -DBUILD_BENCHMARKS=OFF -DCMAKE_CXX_COMPILER="${FUZZ_CXX:-clang++}"
cmake --build "$build" --target fuzzers

export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:strict_string_checks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
status=0
for corpus in fuzz/corpus/*/; do
    target=$(basename "$corpus")
    work="$build/fuzz-run/$target"
    rm -rf "$work"
    mkdir -p "$work/corpus" "$work/artifacts"
    cp "$corpus"* "$work/corpus/"
    echo "== $target: ${seconds}s"
    # 8192 bytes leave room past a full 4096-byte chunk and past both registry buffers.
    if ! "$build/fuzz/$target" -max_total_time="$seconds" -max_len=8192 -print_final_stats=1 \
        -artifact_prefix="$work/artifacts/" "$@" "$work/corpus" >"$work/log" 2>&1; then
        status=1
        tail -n 40 "$work/log"
        echo "== $target: FINDING, input kept in $work/artifacts/"
    else
        grep -E '^stat::number_of_executed_units|^stat::average_exec_per_sec' "$work/log" |
            sed "s/^/   /"
    fi
done
exit $status
