#!/usr/bin/env bash
# xqraid serve among the programs it is for, in a few seconds: the alert rules pass promtool (checked
# and unit-tested), the systemd units pass systemd-analyze verify, and serve_stack_tests runs a
# Prometheus server scraping the service and a headless Chromium opening its page at a laptop's and a
# phone's width, on the built-in machine and on a mirror being rebuilt, with and without changes (the
# screenshots are left in the build folder: serve-page*.png, "-phone" at 390 pixels wide).
#
# usage: scripts/serve-test.sh [BUILD_DIR]   (default build/ci-native; built there when missing)
#
# A missing program (promtool, systemd-analyze, prometheus, chromium) skips its case with a message,
# except under CI=true, where it fails: scripts/deps.sh installs them all. The last line is
# "serve: N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/ci-native}
passed=0 failed=0 skipped=0
ok() { echo "ok: $*"; passed=$((passed + 1)); }
fail() { echo "FAIL: $*"; failed=$((failed + 1)); }
missing() {
  if [ "${CI:-}" = "true" ]; then fail "$1 is missing, and CI must have it"; else echo "skipped: $1 is missing (bash scripts/deps.sh)"; skipped=$((skipped + 1)); fi
}
tmp=$(mktemp -d "${TMPDIR:-/tmp}/xqraid-serve-test.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

if [ ! -x "$build/bin/serve_stack_tests" ] || [ ! -x "$build/bin/xqraid" ]; then
  { cmake -S . -B "$build" -DXQ_WARNINGS_AS_ERRORS=ON &&
    cmake --build "$build" -j 4 --target xqraid serve_stack_tests; } >"$tmp/build.log" 2>&1 ||
    { tail -n 30 "$tmp/build.log"; fail "build of serve_stack_tests"; }
fi

rules=packaging/prometheus
if command -v promtool >/dev/null; then
  if out=$(promtool check rules "$rules/xqraid-alerts.yml" 2>&1); then ok "promtool check rules"; else echo "$out"; fail "promtool check rules"; fi
  if out=$(cd "$rules" && promtool test rules xqraid-alerts-test.yml 2>&1); then ok "promtool test rules"; else echo "$out"; fail "promtool test rules"; fi
  # The example Prometheus configuration, with the rules where it names them.
  sed "s|/usr/share/xqraid/prometheus/xqraid-alerts.yml|$(pwd)/$rules/xqraid-alerts.yml|" "$rules/xqraid-prometheus.yml" >"$tmp/prometheus.yml"
  if out=$(promtool check config --syntax-only "$tmp/prometheus.yml" 2>&1); then ok "promtool check config xqraid-prometheus.yml"; else echo "$out"; fail "promtool check config xqraid-prometheus.yml"; fi
else
  missing "promtool (Debian's prometheus)"
fi
if command -v amtool >/dev/null; then
  if out=$(amtool check-config "$rules/xqraid-alertmanager.yml" 2>&1); then ok "amtool check-config xqraid-alertmanager.yml"; else echo "$out"; fail "amtool check-config xqraid-alertmanager.yml"; fi
else
  missing "amtool (Debian's prometheus-alertmanager)"
fi
# Every runbook an alert links to is one of docs/runbooks, and every alert has one.
links=$(grep -o 'runbooks/[A-Za-z]*\.md' "$rules/xqraid-alerts.yml" | sort -u)
alerts=$(sed -n 's/^ *- alert: //p' "$rules/xqraid-alerts.yml" | sort -u)
bad=""
for link in $links; do [ -f "docs/$link" ] || bad="$bad docs/$link"; done
for alert in $alerts; do grep -q "runbooks/$alert.md" "$rules/xqraid-alerts.yml" || bad="$bad $alert(no link)"; done
if [ -z "$bad" ]; then ok "every alert links to its runbook in docs/runbooks"; else fail "runbooks:$bad"; fi

# The units name the installed program; verified here with the one just built in its place, since
# systemd-analyze checks that the program exists.
if command -v systemd-analyze >/dev/null; then
  for unit in xqraid-serve xqraid-monitor; do
    sed "s|/usr/bin/xqraid|$(pwd)/$build/bin/xqraid|" "packaging/systemd/$unit.service" >"$tmp/$unit.service"
    if out=$(systemd-analyze verify --man=no "$tmp/$unit.service" 2>&1) && [ -z "$out" ]; then
      ok "systemd-analyze verify $unit.service"
    else
      echo "$out"; fail "systemd-analyze verify $unit.service"
    fi
  done
else
  missing "systemd-analyze (Debian's systemd)"
fi

if [ -x "$build/bin/serve_stack_tests" ]; then
  log=$tmp/stack.log
  (cd "$build/bin" && ./serve_stack_tests) >"$log" 2>&1
  status=$?
  while read -r line; do
    case $line in
      "[       OK ] "*) ok "${line#\[       OK \] }" ;;
      "[  FAILED  ] "*" ms)") fail "${line#\[  FAILED  \] }" ;;
      "[  SKIPPED ] "*" ms)") echo "skipped: ${line#\[  SKIPPED \] }"; skipped=$((skipped + 1)) ;;
    esac
  done <"$log"
  grep -q "^\[  FAILED  \]\|^\[  SKIPPED \]" "$log" && grep -B3 -A12 "Failure\|Skipped" "$log" | head -60
  if [ "$status" -ne 0 ] && ! grep -q "^\[  FAILED  \]" "$log"; then tail -n 20 "$log"; fail "serve_stack_tests ended with $status"; fi
fi

echo "serve: $passed passed, $failed failed$([ "$skipped" -eq 0 ] || echo ", $skipped skipped")"
[ "$failed" -eq 0 ]
