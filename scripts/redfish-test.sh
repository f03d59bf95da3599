#!/usr/bin/env bash
# The Redfish tree of xqraid serve as its clients see it, in well under a minute: DMTF's published JSON
# schemas (the publications archive beside the project, unpacked into the build folder, references
# resolved locally) over every payload walked from the service root, OpenStack's sushy, DMTF's
# redfishtool and Ansible's community.general.redfish_info, over HTTP on the loopback address and over
# TLS, on the in-process simulator (tests/redfish/redfish_test.py with redfish_host).
#
# usage: scripts/redfish-test.sh [BUILD_DIR]   (default build/ci-native; built there when missing)
#
# The archive is XQ_REDFISH_PUBLICATIONS, or ../shared/redfish/redfish-publications.tar.xz beside the
# project. Without it, or without Debian's python3 packages, the stage is skipped with a message,
# except under CI=true, where that fails. The last line is "redfish: N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/ci-native}
archive=${XQ_REDFISH_PUBLICATIONS:-../shared/redfish/redfish-publications.tar.xz}

missing() {
  if [ "${CI:-}" = "true" ]; then echo "FAIL: $1 is missing, and CI must have it"; echo "redfish: 0 passed, 1 failed"; exit 1; fi
  echo "skipped: $1 is missing"
  echo "redfish: 0 passed, 0 failed, 1 skipped"
  exit 0
}
[ -f "$archive" ] || missing "the Redfish publications archive ($archive)"
/usr/bin/python3 -c 'import jsonschema, sushy' 2>/dev/null || missing "Debian's python3-jsonschema and python3-sushy (bash scripts/deps.sh)"
for program in redfishtool ansible-playbook openssl; do command -v "$program" >/dev/null || missing "$program (bash scripts/deps.sh)"; done

if [ ! -x "$build/bin/redfish_host" ] || [ ! -x "$build/bin/xqraid" ]; then
  mkdir -p "$build"
  { cmake -S . -B "$build" -DXQ_WARNINGS_AS_ERRORS=ON &&
    cmake --build "$build" -j 4 --target xqraid redfish_host; } >"$build/redfish-build.log" 2>&1 ||
    { tail -n 30 "$build/redfish-build.log"; echo "redfish: 0 passed, 1 failed"; exit 1; }
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/xqraid-redfish-test.XXXXXX")
daemon=
cleanup() {
  if [ -n "$daemon" ] && kill -0 "$daemon" 2>/dev/null; then
    kill -TERM "$daemon"
    for _ in $(seq 50); do kill -0 "$daemon" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$daemon" 2>/dev/null
  fi
  if [ -d "$work/mnt" ]; then
    for dev in $(losetup -n -O NAME,BACK-FILE -l 2>/dev/null | awk -v m="$work/mnt/" 'index($2, m) == 1 {print $1}'); do
      losetup -d "$dev" 2>/dev/null
    done
    if grep -q " $work/mnt " /proc/self/mountinfo 2>/dev/null; then fusermount3 -u -z "$work/mnt" 2>/dev/null || umount -l "$work/mnt"; fi
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# The daemon's loop devices too, where this machine has FUSE, loop devices and root: xqraid serve itself
# narrowed to the daemon's drives.
drives=()
daemon_failed=0
if [ -c /dev/fuse ] && [ -c /dev/loop-control ] && [ "$(id -u)" -eq 0 ] && [ -x "$build/bin/xqraid-sim" ]; then
  mkdir -p "$work/mnt" "$work/journal"
  export XQRAIDAPI_JOURNAL_DIR="$work/journal"
  "$build/bin/xqraid-sim" serve "$work/mnt" --json --loop >"$work/daemon.out" 2>"$work/daemon.err" &
  daemon=$!
  for _ in $(seq 600); do [ -s "$work/daemon.out" ] && break; kill -0 "$daemon" 2>/dev/null || break; sleep 0.1; done
  map=$(head -n 1 "$work/daemon.out")
  if [ -n "$map" ]; then
    drives=(--drives "$(/usr/bin/python3 -c 'import json,sys; print(",".join(json.loads(sys.argv[1]).values()))' "$map")")
  else
    echo "FAIL: the simulator daemon did not start: $(cat "$work/daemon.err")"
    daemon_failed=1
  fi
elif [ "${CI:-}" = "true" ]; then
  echo "FAIL: FUSE, loop devices or root missing for the daemon's pass, and CI must have them"
  daemon_failed=1
else
  echo "skipped: the daemon's loop devices (needs /dev/fuse, loop devices, root and xqraid-sim built)"
fi

/usr/bin/python3 tests/redfish/redfish_test.py --bin "$build/bin" --publications "$archive" --work "$work" "${drives[@]}" \
  >"$work/test.out" 2>&1
status=$?
grep -v '^xqraid: serve: ' "$work/test.out" | sed '$d'
summary=$(tail -n 1 "$work/test.out")
if [ "$daemon_failed" -eq 1 ]; then
  # The daemon's pass that could not run is a failure of its own.
  summary=$(echo "$summary" | awk '{ $4 = $4 + 1; print }')
  status=1
fi
echo "$summary"
exit "$status"
