#!/usr/bin/env bash
# Installs what is missing, builds xqraid, and runs `xqraid --simulate list` on the simulator's built-in
# machine. A subcommand given replaces `list` (./scripts/demo.sh show sata-a:0); options are passed on
# (--verbose), and --machine FILE.json runs the machine of that description.
set -euo pipefail
cd "$(dirname "$0")/.."
XQ_WITH_WINDOWS=0 bash scripts/deps.sh
cmake -S . -B build/demo -DCMAKE_BUILD_TYPE=RelWithDebInfo -DXQ_BUILD_TESTS=OFF -DXQ_BUILD_BENCH=OFF >/dev/null
cmake --build build/demo -j "$(nproc)" --target xqraid >/dev/null
simulate=--simulate
args=()
subcommand=0
while [ $# -gt 0 ]; do
  case "$1" in
    --machine) simulate="--simulate=$2"; shift 2 ;;
    -*) args+=("$1"); shift ;;
    *) subcommand=1; args+=("$1"); shift ;;
  esac
done
if [ "$subcommand" -eq 0 ]; then
  args+=(list)
fi
exec build/demo/bin/xqraid "$simulate" "${args[@]}"
