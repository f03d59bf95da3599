#!/usr/bin/env bash
# Installs what is missing, builds the tools of the README's walk-through (xqraid, xqraid-sim and
# xqraid-sim-image), and runs `xqraid --simulate list` on the simulator's built-in machine. A subcommand
# given replaces `list` (./scripts/demo.sh show sata-a:0); options are passed on (--verbose), and
# --machine FILE.json runs the machine of that description. Paths are taken from the folder it is
# called from, as the tool itself takes them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
XQ_WITH_WINDOWS=0 bash "$root/scripts/deps.sh"
cmake -S "$root" -B "$root/build/demo" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DXQ_BUILD_TESTS=OFF \
      -DXQ_BUILD_BENCH=OFF >/dev/null
targets=(xqraid xqraid-sim-image)
# xqraid-sim serves drives through FUSE; it is built where libfuse3 is.
known=$(cmake --build "$root/build/demo" --target help)
if grep -qx '\.\.\. xqraid-sim' <<<"$known"; then targets+=(xqraid-sim); fi
cmake --build "$root/build/demo" -j "$(nproc)" --target "${targets[@]}" >/dev/null
simulate=--simulate
args=()
subcommand=0
while [ $# -gt 0 ]; do
  case "$1" in
    --machine)
      [ $# -ge 2 ] || { echo "demo.sh: --machine needs a FILE.json" >&2; exit 2; }
      simulate="--simulate=$2"; shift 2 ;;
    -*) args+=("$1"); shift ;;
    *) subcommand=1; args+=("$1"); shift ;;
  esac
done
if [ "$subcommand" -eq 0 ]; then
  args+=(list)
fi
exec "$root/build/demo/bin/xqraid" "$simulate" "${args[@]}"
