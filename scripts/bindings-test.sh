#!/usr/bin/env bash
# The Python and C# bindings (tests/bindings, with Debian's pytest) against controllers that xqraid-sim
# serves as files, over a build that has the tools, the header's layout table and the C# check program:
#
#   scripts/bindings-test.sh [BUILD_DIR]      (default build/ci-native)
#
# The last line counts the test cases: "bindings: N passed, N failed". pytest's output stays in
# bindings.log in the build folder and is shown, its end, only when something failed. Without /dev/fuse
# the cases that need served drives are skipped, except under CI=true, where that is a failure. The
# daemons the tests start are stopped and their mounts taken down by the tests themselves.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/ci-native}
[ -d "$build" ] || { echo "error: no build folder $build" >&2; echo "bindings: 0 passed, 1 failed"; exit 1; }
build=$(cd "$build" && pwd)
log=$build/bindings.log

command -v pytest-3 >/dev/null || { echo "error: pytest-3 is missing (bash scripts/deps.sh)" >&2; echo "bindings: 0 passed, 1 failed"; exit 1; }
# The tests' temporary files (served machines' mount points and descriptions, images) in the build folder.
basetemp=$build/bindings-tmp
status=0
XQ_BUILD_DIR=$build PYTHONDONTWRITEBYTECODE=1 pytest-3 -q -p no:cacheprovider -rs --basetemp="$basetemp" tests/bindings \
  >"$log" 2>&1 || status=$?
# Removed unless something is still mounted in it (a daemon the tests could not stop; the log says so).
grep -q " $basetemp/" /proc/self/mountinfo || rm -rf "$basetemp"

# pytest's closing line: "3 failed, 52 passed, 1 skipped in 44.29s" (errors count as failures).
summary=$(grep -E '^(=+ )?[0-9]+ (passed|failed|skipped|error)' "$log" | tail -n 1)
count() { grep -oE "[0-9]+ $1" <<<"$summary" | grep -oE '^[0-9]+' || echo 0; }
passed=$(count passed)
failed=$(($(count failed) + $(count error)))
skipped=$(count skipped)
# pytest failing on its own (no test collected, a broken set-up) is a failure as well.
if [ "$status" -ne 0 ] && [ "$failed" -eq 0 ]; then failed=1; fi
if [ "$failed" -ne 0 ]; then tail -n 40 "$log"; fi
if [ "$skipped" -ne 0 ]; then grep -E '^SKIPPED' "$log" | head -n 5; fi
echo "bindings: $passed passed, $failed failed$([ "$skipped" -eq 0 ] || echo ", $skipped skipped")"
[ "$failed" -eq 0 ]
