# Counting of test cases, sourced by the test scripts.
#
# Every GoogleTest program writes its results as JSON (GTEST_OUTPUT=json:FOLDER/) and is counted by its
# cases; a test program without such results (the C header check, the export checks) counts as one
# case. A program that fails after its cases passed (a crash on the way out, a leak found by the
# sanitizer at exit) counts one failed case more, so that no failure disappears from the figures.
#
# cases_passed, cases_failed and cases_skipped accumulate over every call.

cases_passed=0
cases_failed=0
cases_skipped=0
# The programs that failed, for the message at the end.
failed_programs=()

# json_number FILE KEY: the first (top-level) "KEY": N of a GoogleTest JSON result.
json_number() {
  grep -m1 -o "\"$2\": *[0-9]*" "$1" | grep -o '[0-9]*$' || echo 0
}

# count_program NAME STATUS [JSON]: adds one program's cases. STATUS 0 is a program that passed.
count_program() {
  local name=$1 status=$2 json=${3:-}
  if [ -n "$json" ] && [ -s "$json" ]; then
    local tests failures disabled skipped
    tests=$(json_number "$json" tests)
    failures=$(json_number "$json" failures)
    disabled=$(json_number "$json" disabled)
    skipped=$(grep -c '"result": *"SKIPPED"' "$json" || true)
    cases_passed=$((cases_passed + tests - failures - disabled - skipped))
    cases_failed=$((cases_failed + failures))
    cases_skipped=$((cases_skipped + skipped))
    if [ "$status" -ne 0 ] && [ "$failures" -eq 0 ]; then cases_failed=$((cases_failed + 1)); fi
  elif [ "$status" -eq 0 ]; then
    cases_passed=$((cases_passed + 1))
  else
    cases_failed=$((cases_failed + 1))
  fi
  if [ "$status" -ne 0 ]; then failed_programs+=("$name"); fi
  return 0
}

# count_ctest_log LOG RESULTS: adds every test that ctest ran, from its log ("Test #N: name ... Passed")
# and the JSON results in the folder RESULTS.
count_ctest_log() {
  local log=$1 results=$2 name outcome
  while read -r name outcome; do
    # A test that skips itself as a whole (exit code 77, its requirements missing) is one skipped case.
    if [ "$outcome" = Skipped ]; then cases_skipped=$((cases_skipped + 1)); continue; fi
    count_program "$name" "$([ "$outcome" = Passed ] && echo 0 || echo 1)" "$results/$name.json"
  done < <(sed -nE 's/^.*Test +#[0-9]+: ([^ ]+) \.*[ *]*([A-Za-z]+).*$/\1 \2/p' "$log")
}

# show_tail LOG WHAT: the end of a log, for a step that failed.
show_tail() {
  echo "$2 failed; the last lines of $1:" >&2
  tail -n 60 "$1" >&2
}
