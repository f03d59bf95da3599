#!/usr/bin/env bash
# Installs what is missing, builds, and runs the example program on the simulator's built-in machine.
set -euo pipefail
cd "$(dirname "$0")/.."
XQ_WITH_WINDOWS=0 bash scripts/deps.sh
cmake -S . -B build/demo -DCMAKE_BUILD_TYPE=RelWithDebInfo -DXQ_BUILD_TESTS=OFF -DXQ_BUILD_BENCH=OFF >/dev/null
cmake --build build/demo -j "$(nproc)" --target xqraid-example >/dev/null
exec build/demo/bin/xqraid-example "$@"
