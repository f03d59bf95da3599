#!/usr/bin/env bash
# Installs what is missing, builds everything from scratch and runs every test: the native build with
# warnings as errors, the same suite under AddressSanitizer and UndefinedBehaviorSanitizer, the
# Python and C# bindings over the native build (scripts/bindings-test.sh), xqraid serve beside
# Prometheus and Chromium (scripts/serve-test.sh), the alerts across a fleet of simulated hosts with
# Prometheus and Alertmanager (scripts/alerts-test.sh), its Redfish tree beside its clients
# (scripts/redfish-test.sh), the Ansible collection (scripts/ansible-test.sh),
# the fuzz targets for about a minute
# (scripts/fuzz.sh), the Windows build under wine, and the install tree with the packages
# (scripts/package-test.sh).
#
# It prints one line per suite and ends with the count of test cases over all suites, alone on the
# last line: "tests: N passed, N failed". The compiler's output and the tests' own output stay in log
# files in each build folder (build.log, test.log); the end of a log is shown only when its step
# failed. Temporary files of the compilers, the tests and wine go to a folder inside build/, which is
# removed at the end, so nothing is left in the system's temporary folder.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)
source scripts/test-cases.sh

# The stages, in the order a whole run takes them. bindings, serve, alerts, redfish and ansible run over the native build and
# packages over the Windows build: run alone, a stage builds what it runs over first, without running
# that build's tests.
stages=(native sanitize threads bindings serve alerts redfish ansible fuzz windows packages)
usage() {
  echo "usage: scripts/test.sh [--stage NAME] [--list]" >&2
  echo "  --stage NAME  run one stage on its own, from scratch (its build folders removed first)" >&2
  echo "  --list        name the stages" >&2
}
only=
while [ $# -gt 0 ]; do
  case $1 in
    --list) printf '%s\n' "${stages[@]}"; exit 0 ;;
    --stage)
      [ $# -ge 2 ] || { usage; exit 2; }
      only=$2; shift 2
      printf '%s\n' "${stages[@]}" | grep -qx -- "$only" || {
        echo "error: no stage named '$only' (scripts/test.sh --list names them)" >&2; exit 2; }
      ;;
    --stage=*) set -- --stage "${1#--stage=}" "${@:2}" ;;
    -h|--help) usage; exit 0 ;;
    *) echo "error: unknown argument '$1'" >&2; usage; exit 2 ;;
  esac
done
# wanted NAME: whether this run takes stage NAME.
wanted() { [ -z "$only" ] || [ "$only" = "$1" ]; }

bash scripts/deps.sh

tmp="$root/build/test-tmp"
rm -rf "$tmp"
mkdir -p "$tmp"
export TMPDIR="$tmp"
trap 'rm -rf "$tmp"' EXIT

# run_suite NAME DIR [CMAKE ARGUMENTS]: builds into DIR and counts the cases of every test it has; with
# suite_target set (names separated by spaces), builds only those targets and runs only the tests of
# those names; with build_only set, builds and runs nothing.
run_suite() {
  local name=$1 dir=$2; shift 2
  [ -z "$only" ] || rm -rf "$dir"
  local before_passed=$cases_passed before_failed=$cases_failed before_skipped=$cases_skipped
  mkdir -p "$dir"
  if ! { cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DXQ_WARNINGS_AS_ERRORS=ON "$@" &&
         cmake --build "$dir" -j "$jobs" ${suite_target:+--target $suite_target}; } >"$dir/build.log" 2>&1; then
    show_tail "$dir/build.log" "$name build"
    count_program "$name build" 1
  elif [ -n "${build_only:-}" ]; then
    echo "$name: built"
    return 0
  else
    # Absolute: every test runs in its own working folder.
    local results="$root/$dir/test-results"
    rm -rf "$results"
    mkdir -p "$results"
    local status=0
    GTEST_OUTPUT="json:$results/" ctest --test-dir "$dir" --output-on-failure -j "$jobs" \
      ${suite_target:+--tests-regex "^(${suite_target// /|})\$"} >"$dir/test.log" 2>&1 ||
      status=$?
    count_ctest_log "$dir/test.log" "$results"
    # ctest failing on its own (no test found, a broken set-up) is a failure as well.
    if [ "$status" -ne 0 ] && [ "$cases_failed" -eq "$before_failed" ]; then count_program "$name ctest" 1; fi
    if [ "$cases_failed" -ne "$before_failed" ]; then show_tail "$dir/test.log" "$name tests"; fi
  fi
  local skipped=$((cases_skipped - before_skipped))
  echo "$name: $((cases_passed - before_passed)) passed, $((cases_failed - before_failed)) failed$(
    [ "$skipped" -eq 0 ] || echo ", $skipped skipped")"
}

if wanted native; then
  run_suite native build/ci-native
elif [ "$only" = bindings ] || [ "$only" = serve ] || [ "$only" = alerts ] || [ "$only" = redfish ] || [ "$only" = ansible ]; then
  build_only=1 run_suite native build/ci-native
fi
if wanted sanitize; then
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    run_suite sanitizer build/ci-sanitize -DXQ_SANITIZE=ON -DXQ_BUILD_BENCH=OFF
fi
# ThreadSanitizer over the programs whose job is to race: threads calling the library at once, and the
# service read on every route while its state is replaced.
if wanted threads; then
  TSAN_OPTIONS=halt_on_error=1 suite_target="thread_tests serve_stress_tests" \
    run_suite threads build/ci-threads -DXQ_THREAD_SANITIZE=ON -DXQ_BUILD_BENCH=OFF
fi

# count_script NAME LOG STATUS: a test script that prints its own summary last ("NAME: N passed,
# N failed"); its cases join the count.
count_script() {
  local name=$1 log=$2 status=$3 summary script_passed script_failed
  if summary=$(tail -n 1 "$log" | grep -E "^$name: [0-9]+ passed, [0-9]+ failed"); then
    read -r script_passed script_failed < <(echo "$summary" | sed -E 's/^[^:]*: ([0-9]+) passed, ([0-9]+) failed.*/\1 \2/')
    cases_passed=$((cases_passed + script_passed))
    cases_failed=$((cases_failed + script_failed))
    if [ "$status" -ne 0 ] && [ "$script_failed" -eq 0 ]; then count_program "$name" 1; fi
  else
    count_program "$name" 1
  fi
}

# The Python and C# bindings over the native build's library and tools.
if wanted bindings; then
  bindings_log="$tmp/bindings.out"
  bindings_status=0
  bash scripts/bindings-test.sh build/ci-native | tee "$bindings_log" || bindings_status=$?
  count_script bindings "$bindings_log" "$bindings_status"
fi

# xqraid serve beside a real Prometheus server and a headless Chromium, its alert rules and its
# systemd units, over the native build.
if wanted serve; then
  serve_log="$tmp/serve.out"
  serve_status=0
  bash scripts/serve-test.sh build/ci-native >"$serve_log" 2>&1 || serve_status=$?
  tail -n 1 "$serve_log"
  [ "$serve_status" -eq 0 ] || show_tail "$serve_log" serve
  count_script serve "$serve_log" "$serve_status"
fi

# The alerts' whole path across a fleet of simulated hosts: Prometheus, Alertmanager, a receiver.
if wanted alerts; then
  alerts_log="$tmp/alerts.out"
  alerts_status=0
  bash scripts/alerts-test.sh build/ci-native >"$alerts_log" 2>&1 || alerts_status=$?
  tail -n 1 "$alerts_log"
  [ "$alerts_status" -eq 0 ] || show_tail "$alerts_log" alerts
  count_script alerts "$alerts_log" "$alerts_status"
fi

# The Redfish tree seen by sushy, redfishtool and Ansible, and checked against DMTF's schemas, over
# the native build.
if wanted redfish; then
  redfish_log="$tmp/redfish.out"
  redfish_status=0
  bash scripts/redfish-test.sh build/ci-native >"$redfish_log" 2>&1 || redfish_status=$?
  tail -n 1 "$redfish_log"
  [ "$redfish_status" -eq 0 ] || show_tail "$redfish_log" redfish
  count_script redfish "$redfish_log" "$redfish_status"
fi

# The Ansible collection with Debian's ansible against localhost on the simulator, and apply's
# published schema, over the native build.
if wanted ansible; then
  ansible_log="$tmp/ansible.out"
  ansible_status=0
  bash scripts/ansible-test.sh build/ci-native >"$ansible_log" 2>&1 || ansible_status=$?
  tail -n 1 "$ansible_log"
  [ "$ansible_status" -eq 0 ] || show_tail "$ansible_log" ansible
  count_script ansible "$ansible_log" "$ansible_status"
fi

# The fuzz targets, each for its share of about a minute; a finding stays in build/ci-fuzz/findings/.
if wanted fuzz; then
  [ -z "$only" ] || rm -rf build/ci-fuzz
  fuzz_log="$tmp/fuzz.out"
  fuzz_status=0
  bash scripts/fuzz.sh | tee "$fuzz_log" || fuzz_status=$?
  count_script fuzz "$fuzz_log" "$fuzz_status"
fi

if wanted windows; then
  [ -z "$only" ] || rm -rf build/windows
  windows_log="$tmp/windows.out"
  windows_status=0
  bash scripts/windows-test.sh | tee "$windows_log" || windows_status=$?
  count_script windows "$windows_log" "$windows_status"
fi

# The install tree, the Debian packages and the Windows zip, after the Windows build above.
if wanted packages; then
  [ -z "$only" ] || rm -rf build/package build/windows
  packages_log="$root/build/package-test.log"
  packages_status=0
  bash scripts/package-test.sh >"$packages_log" 2>&1 || packages_status=$?
  tail -n 1 "$packages_log"
  [ "$packages_status" -eq 0 ] || show_tail "$packages_log" packages
  count_script packages "$packages_log" "$packages_status"
fi

leftovers=$(find "$tmp" -mindepth 1 -maxdepth 1 ! -name windows.out ! -name bindings.out ! -name serve.out ! -name alerts.out ! -name redfish.out ! -name ansible.out ! -name fuzz.out -printf '%f ' 2>/dev/null || true)
[ -z "$leftovers" ] || echo "note: the tests left behind in their temporary folder (now removed): $leftovers"
[ "$cases_skipped" -eq 0 ] || echo "$cases_skipped skipped"
[ ${#failed_programs[@]} -eq 0 ] || echo "failed: ${failed_programs[*]}"
echo "tests: $cases_passed passed, $cases_failed failed"
[ "$cases_failed" -eq 0 ]
