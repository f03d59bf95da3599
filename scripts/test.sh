#!/usr/bin/env bash
# Installs what is missing, checks the layout of the sources (scripts/format-check.sh), builds
# everything from scratch and runs every test: the native build with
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

# The stages, in the order a whole run takes them. bindings, serve, alerts, redfish and ansible run
# over the native build and packages over the Windows build: run alone, a stage builds what it runs
# over first, without running that build's tests.
stages=(format native sanitize threads bindings serve alerts redfish ansible fuzz windows packages)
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

# The layout of every C and C++ source, as .clang-format says (scripts/format-check.sh --fix lays it so);
# one case.
if wanted format; then
  status=0
  bash scripts/format-check.sh >"$tmp/format.out" 2>&1 || status=$?
  [ "$status" -eq 0 ] || head -n 40 "$tmp/format.out"
  tail -n 1 "$tmp/format.out"
  count_program format "$status"
fi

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

# run_script NAME LOG COMMAND...: a test script whose output goes to LOG, of which only its summary
# line is shown (and the end, when it failed); its cases join the count.
run_script() {
  local name=$1 log=$2 status=0; shift 2
  "$@" >"$log" 2>&1 || status=$?
  tail -n 1 "$log"
  [ "$status" -eq 0 ] || show_tail "$log" "$name"
  count_script "$name" "$log" "$status"
}

# run_shown_script NAME COMMAND...: a test script whose every line is shown as it runs; its cases join
# the count.
run_shown_script() {
  local name=$1 status=0; shift
  "$@" | tee "$tmp/$name.out" || status=$?
  count_script "$name" "$tmp/$name.out" "$status"
}

# The Python and C# bindings over the native build's library and tools.
if wanted bindings; then run_shown_script bindings bash scripts/bindings-test.sh build/ci-native; fi

# xqraid serve beside a real Prometheus server and a headless Chromium, its alert rules and its
# systemd units, over the native build.
if wanted serve; then run_script serve "$tmp/serve.out" bash scripts/serve-test.sh build/ci-native; fi

# The alerts' whole path across a fleet of simulated hosts: Prometheus, Alertmanager, a receiver.
if wanted alerts; then run_script alerts "$tmp/alerts.out" bash scripts/alerts-test.sh build/ci-native; fi

# The Redfish tree seen by sushy, redfishtool and Ansible, and checked against DMTF's schemas, over
# the native build.
if wanted redfish; then run_script redfish "$tmp/redfish.out" bash scripts/redfish-test.sh build/ci-native; fi

# The Ansible collection with Debian's ansible against localhost on the simulator, and apply's
# published schema, over the native build.
if wanted ansible; then run_script ansible "$tmp/ansible.out" bash scripts/ansible-test.sh build/ci-native; fi

# The fuzz targets, each for its share of about a minute; a finding stays in build/ci-fuzz/findings/.
if wanted fuzz; then
  [ -z "$only" ] || rm -rf build/ci-fuzz
  run_shown_script fuzz bash scripts/fuzz.sh
fi

if wanted windows; then
  [ -z "$only" ] || rm -rf build/windows
  run_shown_script windows bash scripts/windows-test.sh
fi

# The install tree, the Debian packages and the Windows zip, after the Windows build above.
if wanted packages; then
  [ -z "$only" ] || rm -rf build/package build/windows
  run_script packages "$root/build/package-test.log" bash scripts/package-test.sh
fi

leftovers=$(find "$tmp" -mindepth 1 -maxdepth 1 ! -name format.out ! -name windows.out ! -name bindings.out ! -name serve.out ! -name alerts.out ! -name redfish.out ! -name ansible.out ! -name fuzz.out -printf '%f ' 2>/dev/null || true)
[ -z "$leftovers" ] || echo "note: the tests left behind in their temporary folder (now removed): $leftovers"
[ "$cases_skipped" -eq 0 ] || echo "$cases_skipped skipped"
[ ${#failed_programs[@]} -eq 0 ] || echo "failed: ${failed_programs[*]}"
echo "tests: $cases_passed passed, $cases_failed failed"
[ "$cases_failed" -eq 0 ]
