#!/usr/bin/env bash
# Builds the benchmark programs and prints the whole performance table: every row gives what was
# measured, the median of its runs with their range, the target, and the command that reproduces it.
#
#   bench/run-all.sh [--build DIR] [--runs N] [--long] [--only PART]
#
# --build DIR   the build folder (default build/bench, configured RelWithDebInfo without the tests)
# --runs N      runs per figure (default 5); every figure is their median
# --long        also the 1 MiB firmware upgrade (about 8 minutes a run, so once)
# --only PART   one part of the table: exchange, loop, loop-discovery, discovery, list, upgrade, memory, serve or fleet
#
# Only the simulator's in-process drives and temporary files are used, and for the figures through the
# kernel the loop devices of an xqraid-sim daemon that the script starts itself (as root, where
# /dev/fuse and /dev/loop-control exist; otherwise those rows are skipped with the reason). The daemon,
# its mount and its loop devices are removed on every way out.
set -uo pipefail
cd "$(dirname "$0")/.."

build=build/bench
runs=5
long=
only=
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --long) long=1; shift ;;
    --only) only=$2; shift 2 ;;
    *) echo "usage: $0 [--build DIR] [--runs N] [--long] [--only PART]" >&2; exit 2 ;;
  esac
done

# The compiler's output stays in the build folder and is shown, its end, only when the build fails.
mkdir -p "$build"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DXQ_BUILD_TESTS=OFF >"$build/bench-build.log" 2>&1 ||
    { tail -n 30 "$build/bench-build.log" >&2; exit 1; }
fi
targets=(exchange_bench loop_exchange_bench loop_discovery_bench discovery_bench list_bench upgrade_bench memory_bench serve_bench fleet_bench xqraid xqraid-sim)
cmake --build "$build" -j4 --target "${targets[@]}" >>"$build/bench-build.log" 2>&1 ||
  { tail -n 30 "$build/bench-build.log" >&2; exit 1; }
bin=$build/bin

work=$(mktemp -d "${TMPDIR:-/tmp}/xqraid-bench.XXXXXX")
daemon_pid=
mnt=
cleanup() {
  if [ -n "$daemon_pid" ] && kill -0 "$daemon_pid" 2>/dev/null; then
    kill -TERM "$daemon_pid" 2>/dev/null
    for _ in $(seq 50); do kill -0 "$daemon_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$daemon_pid" 2>/dev/null
  fi
  if [ -n "$mnt" ]; then
    local dev
    for dev in $(losetup -n -O NAME,BACK-FILE -l 2>/dev/null | awk -v m="$mnt/" 'index($2, m) == 1 {print $1}'); do
      losetup -d "$dev" 2>/dev/null
    done
    if grep -q " $mnt " /proc/self/mountinfo 2>/dev/null; then fusermount3 -u -z "$mnt" 2>/dev/null || umount -l "$mnt"; fi
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

failed=0
part() { [ -z "$only" ] || [ "$only" = "$1" ]; }
rows() { "$@" 2>"$work/stderr" | grep '^|' | tee -a "$work/table" || { failed=1; sed 's/^/  /' "$work/stderr" >&2; }; }

echo "| measured | median (range) | target | reproduce with |"
echo "|---|---|---|---|"
part exchange && rows "$bin/exchange_bench" --runs "$runs"

# Through the kernel: the loop devices of an xqraid-sim daemon serving a machine of this run's own.
why=
[ -c /dev/fuse ] || why="no /dev/fuse"
[ -c /dev/loop-control ] || why="${why:+$why, }no /dev/loop-control"
[ "$(id -u)" -eq 0 ] || why="${why:+$why, }not root"

# Starts the daemon on the machine description $1 and sets map to its drive map (JSON), or empty.
start_daemon() {
  mnt=$work/mnt
  mkdir -p "$mnt"
  "$bin/xqraid-sim" serve "$mnt" --loop --json --machine "$1" >"$work/daemon.out" 2>"$work/daemon.err" &
  daemon_pid=$!
  for _ in $(seq 600); do
    [ -s "$work/daemon.out" ] && break
    kill -0 "$daemon_pid" 2>/dev/null || break
    sleep 0.1
  done
  map=$(head -n 1 "$work/daemon.out")
}
stop_daemon() {
  kill -TERM "$daemon_pid" 2>/dev/null
  wait "$daemon_pid" 2>/dev/null
  daemon_pid=
}
device_of() { python3 -c 'import json,sys; print(json.loads(sys.argv[1])[sys.argv[2]])' "$map" "$1"; }

# One exchange: two SATA_A controllers (512- and 4096-byte sectors).
if ! part loop; then
  :
elif [ -z "$why" ]; then
  cat >"$work/machine.json" <<'JSON'
{"drives": [
  {"name": "sata512", "sectors": 262144, "sectorSize": 512, "controller": {"chip": "CHIP_SATA_A", "controllerNumber": 1}},
  {"name": "sata4k", "sectors": 262144, "sectorSize": 4096, "controller": {"chip": "CHIP_SATA_A", "controllerNumber": 2}}
]}
JSON
  start_daemon "$work/machine.json"
  if [ -n "$map" ]; then
    for drive in sata512 sata4k; do
      # The device and the mount are this run's own, so the row names this script as the way back.
      rows "$bin/loop_exchange_bench" --mount "$mnt" --device "$(device_of "$drive")" --runs "$runs" \
        --command "bench/run-all.sh --only loop --runs $runs"
    done
  else
    echo "| one exchange through the loop devices | not measured: the daemon did not start ($(head -c 200 "$work/daemon.err")) | | |"
    failed=1
  fi
  stop_daemon
else
  echo "| one exchange through the loop devices | not measured: $why | | |"
fi

# Discovery and list through 120 loop devices: 2 SATA_A controllers, then 118 ordinary drives.
if ! part loop-discovery; then
  :
elif [ -z "$why" ]; then
  {
    printf '{"drives": [{"name": "ctl0", "sectors": 262144, "controller": {"chip": "CHIP_SATA_A", "controllerNumber": 1}}'
    printf ', {"name": "ctl1", "sectors": 262144, "controller": {"chip": "CHIP_SATA_A", "controllerNumber": 2}}'
    for d in $(seq 0 117); do printf ', {"name": "disk%d", "sectors": 262144}' "$d"; done
    printf ']}\n'
  } >"$work/machine120.json"
  start_daemon "$work/machine120.json"
  if [ -n "$map" ]; then
    devices=$(python3 -c 'import json,sys; print(",".join(json.loads(sys.argv[1]).values()))' "$map")
    # The library's recovery journal and drive locks of these runs stay in this run's own folders.
    mkdir -p "$work/journal" "$work/locks"
    XQRAIDAPI_JOURNAL_DIR=$work/journal XQRAIDAPI_LOCK_DIR=$work/locks \
      rows "$bin/loop_discovery_bench" --mount "$mnt" --machine "$work/machine120.json" --devices "$devices" \
        --runs "$runs" --xqraid "$bin/xqraid" --command "bench/run-all.sh --only loop-discovery --runs $runs"
  else
    echo "| discovery through 120 loop devices | not measured: the daemon did not start ($(head -c 200 "$work/daemon.err")) | | |"
    failed=1
  fi
  stop_daemon
else
  echo "| discovery through 120 loop devices | not measured: $why | | |"
fi

part discovery && rows "$bin/discovery_bench" --runs "$runs"
part list && rows "$bin/list_bench" --runs "$runs" --xqraid "$bin/xqraid"
part upgrade && rows "$bin/upgrade_bench" --runs "$runs" --sizes 4096,65536
part upgrade && [ -n "$long" ] && rows "$bin/upgrade_bench" --runs 1 --sizes 1048576
part memory && rows "$bin/memory_bench" --calls 10000
part serve && rows "$bin/serve_bench" --runs "$runs" --xqraid "$bin/xqraid"
part fleet && rows "$bin/fleet_bench" --runs "$runs" --xqraid "$bin/xqraid" --hosts 1,10,50
# Every figure with a target says whether its median met it.
met=$(grep -c ': met |' "$work/table" 2>/dev/null)
missed=$(grep -c ': not met |' "$work/table" 2>/dev/null)
echo
echo "targets: ${met:-0} met, ${missed:-0} not met"
exit $failed
