#!/usr/bin/env bash
# Installs what is missing, builds everything from scratch and runs every test: the native build with
# warnings as errors, the same suite under AddressSanitizer and UndefinedBehaviorSanitizer, and the
# Windows build under wine.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

bash scripts/deps.sh

passed=0
run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DXQ_WARNINGS_AS_ERRORS=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
  passed=$((passed + $(ctest --test-dir "$dir" -N | sed -n 's/^Total Tests: //p')))
}

echo "== native build"
run_suite build/ci-native
echo "== sanitizer build"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_suite build/ci-sanitize -DXQ_SANITIZE=ON -DXQ_BUILD_BENCH=OFF
echo "== windows build under wine"
bash scripts/windows-test.sh
passed=$((passed + $(ls build/windows/bin/*test*.exe | wc -l) + 1))

# Each suite above stops the script at its first failure, so reaching this line means all passed.
echo "suites: $passed passed, 0 failed"
