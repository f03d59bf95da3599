#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer in a
# build folder of their own, and runs each for a bounded time from its seed corpus in the repository
# (tests/fuzz/corpus/TARGET). Each target is one case: it passes when the fuzzer found nothing in its
# time. A finding fails it and is kept in the build folder (findings/TARGET/), named in the output with
# the command that runs it again.
#
# Prints one line per target and, last, "fuzz: N passed, N failed". FUZZ_SECONDS is the time of all the
# targets together (default 60), shared out evenly.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
dir=build/ci-fuzz
targets=(free_sector responses image_header machine_reader arguments desired_file)
total=${FUZZ_SECONDS:-60}
each=$(( total / ${#targets[@]} ))
[ "$each" -ge 1 ] || each=1
passed=0
failed=0

mkdir -p "$dir"
if ! { CC=clang CXX=clang++ cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DXQ_FUZZ=ON -DXQ_BUILD_TESTS=OFF \
         -DXQ_BUILD_BENCH=OFF &&
       cmake --build "$dir" -j "$(nproc)" --target "${targets[@]/#/fuzz_}"; } >"$dir/build.log" 2>&1; then
  echo "fuzz build failed; the last lines of $dir/build.log:" >&2
  tail -n 40 "$dir/build.log" >&2
  echo "fuzz: 0 passed, ${#targets[@]} failed"
  exit 1
fi

for target in "${targets[@]}"; do
  # The working corpus grows from the seeds in the build folder; the repository's seeds stay as they are.
  corpus="$dir/corpus/$target"
  findings="$root/$dir/findings/$target"
  mkdir -p "$corpus" "$findings"
  cp -n tests/fuzz/corpus/"$target"/* "$corpus"/ 2>/dev/null || true
  log="$root/$dir/fuzz-$target.log"
  status=0
  # -timeout: an input that takes this long is a hang, a finding like a crash.
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$dir/fuzz/fuzz_$target" -max_total_time="$each" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
    -print_final_stats=1 -artifact_prefix="$findings/" "$corpus" >"$log" 2>&1 || status=$?
  runs=$(sed -nE 's/^stat::number_of_executed_units: *([0-9]+)/\1/p' "$log" | tail -n 1)
  if [ "$status" -eq 0 ]; then
    passed=$((passed + 1))
    echo "fuzz $target: ${runs:-0} runs in ${each} s, nothing found"
  else
    failed=$((failed + 1))
    input=$(ls -t "$findings"/* 2>/dev/null | head -n 1 || true)
    echo "fuzz $target: FOUND something after ${runs:-?} runs (log: $log)"
    grep -m 3 -E "ERROR|check failed|runtime error|timeout|out-of-memory" "$log" || true
    [ -z "$input" ] || echo "  input: $input (run again: $dir/fuzz/fuzz_$target $input)"
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
