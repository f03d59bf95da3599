#!/usr/bin/env bash
# The alerts' whole path across a fleet, in well under a minute: three xqraid serve services on
# simulated machines of their own (127.0.0.2 to .4), one Prometheus server with the shipped rules, one
# Alertmanager with the shipped configuration and a webhook receiver of the test
# (tests/alerts/fleet_alerts_test.py says what it checks).
#
# usage: scripts/alerts-test.sh [BUILD_DIR]   (default build/ci-native; xqraid built there when missing)
#
# Without prometheus or prometheus-alertmanager the test is skipped with a message, except under
# CI=true, where it fails: scripts/deps.sh installs them. The last line is "alerts: N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/ci-native}
if [ ! -x "$build/bin/xqraid" ]; then
  log=$(mktemp "${TMPDIR:-/tmp}/xqraid-alerts-build.XXXXXX")
  if ! { cmake -S . -B "$build" -DXQ_WARNINGS_AS_ERRORS=ON && cmake --build "$build" -j 4 --target xqraid; } >"$log" 2>&1; then
    tail -n 30 "$log"; rm -f "$log"
    echo "alerts: 0 passed, 1 failed"
    exit 1
  fi
  rm -f "$log"
fi
# Debian's python3: the test needs nothing but its standard library.
exec /usr/bin/python3 tests/alerts/fleet_alerts_test.py "$build/bin/xqraid"
