#!/usr/bin/env bash
# Static checks: clang-format on every source and header of ours, then clang-tidy (.clang-tidy)
# on every .cpp of ours; any finding fails the run.
# Usage: tools/lint.sh   (compile database: $BUILD_DIR or build-lint, configured here with
#        clang++ or $LINT_CXX)
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh clang clang-tidy-14 clang-format-14
root=$(pwd)
build=${BUILD_DIR:-build-lint}
format=${CLANG_FORMAT:-clang-format-14}
tidy_runner=${RUN_CLANG_TIDY:-run-clang-tidy-14}
tidy=${CLANG_TIDY:-clang-tidy-14}
status=0

mapfile -t sources < <(find app console link tests bench fuzz -type f \( -name '*.h' -o -name '*.cpp' \) | sort)
echo "== clang-format: ${#sources[@]} files"
"$format" --dry-run -Werror "${sources[@]}" || status=1

# clang flags in the database, and moc/uic output generated, so that every file parses as
# the build sees it; nothing is compiled.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBUILD_FUZZERS=ON \
    -DCMAKE_CXX_COMPILER="${LINT_CXX:-clang++}" >/dev/null
mapfile -t autogen < <(ninja -C "$build" -t targets all | sed -n 's/^\([A-Za-z0-9_.-]*_autogen\): .*/\1/p')
ninja -C "$build" "${autogen[@]}" >/dev/null

echo "== clang-tidy"
# The file pattern keeps generated sources in the build directory out.
"$tidy_runner" -quiet -clang-tidy-binary "$(command -v "$tidy")" -p "$build" \
    "^$root/(app|console|link|tests|bench|fuzz)/.*\.cpp\$" || status=1
exit $status
