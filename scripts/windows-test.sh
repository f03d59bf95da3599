#!/usr/bin/env bash
# Builds XQRAIDAPI.dll and the test programs with mingw-w64 and runs every test program under wine,
# then checks the DLL's export table and the imports of the Windows binaries.
# The wine prefix lives in the build folder and wine is told not to fetch Mono or Gecko, so the run
# needs no network and leaves the user's own wine set-up alone. Tests use temporary files and the
# in-process simulator as drives, never the host's disks.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
build=${XQ_WINDOWS_BUILD_DIR:-build/windows}

for tool in x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-objdump; do
  command -v "$tool" >/dev/null || { echo "error: $tool is missing (bash scripts/deps.sh --windows)" >&2; exit 1; }
done
wine=$(command -v wine64 || true)
[ -n "$wine" ] || { [ -x /usr/lib/wine/wine64 ] && wine=/usr/lib/wine/wine64; }
[ -n "$wine" ] || wine=$(command -v wine || true)
[ -n "$wine" ] || { echo "error: wine is missing (bash scripts/deps.sh --windows)" >&2; exit 1; }

cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DXQ_WARNINGS_AS_ERRORS=ON -DXQ_BUILD_BENCH=OFF "$@" >/dev/null
cmake --build "$build" -j "$jobs"

bin=$(cd "$build/bin" && pwd)
export WINEPREFIX="$(cd "$build" && pwd)/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
# The prefix is made (or updated) once up front, so that its set-up does not mix with a test's output.
"$wine" wineboot --init >/dev/null 2>&1 || true

shopt -s nullglob
programs=("$bin"/*test*.exe)
[ ${#programs[@]} -gt 0 ] || { echo "error: no test programs in $bin" >&2; exit 1; }
failed=()
for program in "${programs[@]}"; do
  name=$(basename "$program")
  echo "== $name (wine)"
  if ! (cd "$bin" && "$wine" "$name"); then failed+=("$name"); fi
done

echo "== export table and imports"
bash tests/win/check_exports.sh x86_64-w64-mingw32-objdump include/xqraidapi.h "$bin" || failed+=(check_exports)

# Wait for the prefix's wineserver to leave, so that nothing of the run outlives it.
if command -v wineserver >/dev/null; then wineserver -w 2>/dev/null || true; fi

if [ ${#failed[@]} -gt 0 ]; then
  echo "Windows tests failed: ${failed[*]}" >&2
  exit 1
fi
echo "Windows tests passed: ${#programs[@]} program(s) and the export check"
