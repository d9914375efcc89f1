#!/usr/bin/env bash
# Starts the console under a virtual X display with a CJK font and saves a screenshot of
# its main window to docs/main-window.png.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh xvfb xauth imagemagick
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build --target kestrova-console
out=docs/main-window.png
mkdir -p docs
xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
    build/app/kestrova-console >/dev/null 2>&1 &
    pid=$!
    for _ in $(seq 50); do
        window=$(xwininfo -root -tree 2>/dev/null | grep -m1 "Kestrova" | awk "{print \$1}") || true
        [ -n "$window" ] && break
        sleep 0.2
    done
    sleep 1
    import -window "$window" "'"$out"'"
    kill $pid
'
echo "saved $out"
