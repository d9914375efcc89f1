#!/usr/bin/env bash
# Installs what is missing, builds in build/ and starts the console.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build --target kestrova-console
exec build/app/kestrova-console
