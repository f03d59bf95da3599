#!/usr/bin/env bash
# Builds XQRAIDAPI.dll, xqraid.exe and the test programs with mingw-w64 and runs every test program
# under wine, then checks the DLL's export table and the imports of the Windows binaries. xqraid.exe
# is compared with the Linux xqraid (built for that in the build folder) on the command lines of the
# tool's tests (tests/win/tool_compare.sh), and what only it does is tested on its own
# (tests/win/tool_windows.sh). The last line counts the test cases: "windows: N passed, N failed".
#
# The wine prefix lives in the build folder and wine is told not to fetch Mono or Gecko, so the run
# needs no network and leaves the user's own wine set-up alone. Wine keeps its server's socket folder
# under TMPDIR, which points into the build folder too; at the end the prefix's wineserver is stopped
# and that folder removed, so nothing of the run is left in the system's temporary folder. The
# compiler's and the tests' output stay in build.log and test.log in the build folder; the end of a
# log is shown only when its step failed. Tests use temporary files and the in-process simulator as
# drives, never the host's disks.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
build=${XQ_WINDOWS_BUILD_DIR:-build/windows}
source scripts/test-cases.sh

for tool in x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-objdump; do
  command -v "$tool" >/dev/null || { echo "error: $tool is missing (bash scripts/deps.sh --windows)" >&2; exit 1; }
done
wine=$(command -v wine64 || true)
[ -n "$wine" ] || { [ -x /usr/lib/wine/wine64 ] && wine=/usr/lib/wine/wine64; }
[ -n "$wine" ] || wine=$(command -v wine || true)
[ -n "$wine" ] || { echo "error: wine is missing (bash scripts/deps.sh --windows)" >&2; exit 1; }
wineserver=$(command -v wineserver || true)
[ -n "$wineserver" ] || { [ -x /usr/lib/wine/wineserver ] && wineserver=/usr/lib/wine/wineserver; }

mkdir -p "$build"
build=$(cd "$build" && pwd)
bin="$build/bin"
export WINEPREFIX="$build/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
# The temporary folder of the compilers, the tests and wine's server.
tmp="$build/tmp"
rm -rf "$tmp"
mkdir -p "$tmp"
export TMPDIR="$tmp"
# Stops the prefix's wineserver (found through WINEPREFIX and TMPDIR) and removes what it kept there.
stop_wine() {
  if [ -n "$wineserver" ]; then "$wineserver" -k 2>/dev/null || true; "$wineserver" -w 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap stop_wine EXIT

log="$build/build.log"
if ! { cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo \
         -DXQ_WARNINGS_AS_ERRORS=ON -DXQ_BUILD_BENCH=OFF "$@" &&
       cmake --build "$build" -j "$jobs"; } >"$log" 2>&1; then
  show_tail "$log" "windows build"
  echo "windows: 0 passed, 1 failed"
  exit 1
fi

# The prefix is made (or updated) once up front, so that its set-up does not mix with a test's output.
"$wine" wineboot --init >/dev/null 2>&1 || true

shopt -s nullglob
programs=("$bin"/*test*.exe)
[ ${#programs[@]} -gt 0 ] || { echo "error: no test programs in $bin" >&2; echo "windows: 0 passed, 1 failed"; exit 1; }
results="$bin/test-results"
rm -rf "$results"
mkdir -p "$results"
test_log="$build/test.log"
: >"$test_log"
for program in "${programs[@]}"; do
  name=$(basename "$program" .exe)
  echo "== $name (wine)" >>"$test_log"
  status=0
  # The results folder is named relative to the program's folder, which wine maps to a Windows path.
  (cd "$bin" && GTEST_OUTPUT="json:test-results/" "$wine" "$name.exe") >>"$test_log" 2>&1 || status=$?
  count_program "$name" "$status" "$results/$name.json"
done

# xqraid.exe against the Linux tool, case by case, and on its own; a case is one line "STATUS NAME".
linux_tool_build="$build/linux-tool"
echo "== xqraid.exe and the Linux xqraid" >>"$test_log"
if { cmake -S . -B "$linux_tool_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DXQ_BUILD_TESTS=OFF -DXQ_BUILD_BENCH=OFF &&
     cmake --build "$linux_tool_build" -j "$jobs" --target xqraid; } >>"$log" 2>&1; then
  bash tests/win/tool_compare.sh "$linux_tool_build/bin/xqraid" "$wine" "$bin" "$tmp/tool-compare" \
    "$results/tool-compare.txt" >>"$test_log" 2>&1
  cat "$results/tool-compare.txt.diff" >>"$test_log"
else
  echo "1 the Linux xqraid did not build (see $log)" >"$results/tool-compare.txt"
fi
bash tests/win/tool_windows.sh "$wine" "$bin" "$tmp/tool-windows" "$results/tool-windows.txt" >>"$test_log" 2>&1
for list in "$results/tool-compare.txt" "$results/tool-windows.txt"; do
  while read -r status name; do
    [ "$status" = 0 ] || echo "FAILED: $name" >>"$test_log"
    count_program "xqraid.exe ${name%%:*}" "$status"
  done <"$list"
done

echo "== export table and imports" >>"$test_log"
status=0
bash tests/win/check_exports.sh x86_64-w64-mingw32-objdump include/xqraidapi.h "$bin" >>"$test_log" 2>&1 || status=$?
count_program check_exports "$status"

if [ ${#failed_programs[@]} -gt 0 ]; then
  show_tail "$test_log" "windows tests (${failed_programs[*]})"
fi
echo "windows: $cases_passed passed, $cases_failed failed"
[ "$cases_failed" -eq 0 ]
