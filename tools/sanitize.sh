#!/usr/bin/env bash
# Builds the project with AddressSanitizer + UndefinedBehaviorSanitizer (gcc, Debug) and runs
# the whole test suite under them; any report fails the run.
# Usage: tools/sanitize.sh [extra cmake arguments]
#        (build directory: $BUILD_DIR or build-asan; compiler: g++ or $SANITIZE_CXX)
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh
root=$(pwd)
build=${BUILD_DIR:-build-asan}

# gcc's sanitizer runtime matches Debian's gcc-built Qt without extra packages.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DENABLE_SANITIZERS=ON \
    -DCMAKE_CXX_COMPILER="${SANITIZE_CXX:-g++}" -DBUILD_FUZZERS=OFF "$@"
cmake --build "$build"

# Qt is built without frame pointers: only the slow unwinder sees past the first Qt frame of
# an allocation, and the leak suppressions match a frame up to seven deep inside Qt. Twelve
# frames keep that margin at half the cost of the default thirty.
unwind="fast_unwind_on_malloc=0:malloc_context_size=12"
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:$unwind:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:detect_odr_violation=2"
export LSAN_OPTIONS="suppressions=$root/tools/lsan.supp:print_suppressions=1:$unwind"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:report_error_type=1"
export QT_QPA_PLATFORM=offscreen
# The stress tests bound time and resident memory, which the sanitizers stretch by design
# (slower allocation, freed memory held in quarantine); SANITIZE_EXCLUDE='' runs them too.
exclude=${SANITIZE_EXCLUDE-^tst_stress_}
ctest --test-dir "$build" --output-on-failure -j"${JOBS:-2}" ${exclude:+-E "$exclude"}
