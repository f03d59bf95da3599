#!/usr/bin/env bash
# What only xqraid.exe does, under wine: a console Ctrl-C during discovery over image files, two
# processes at once on separate image files and on the same ones, the saved state's lock between two
# processes, names with spaces, non-ASCII characters, drive letters and the \\?\ form, missing files,
# monitor --exec with a batch file, metrics --textfile, Ctrl-C during a firmware upgrade, and serve answering from the Linux side on the
# loopback address, taking a token file that is its owner's alone and refusing one that others may read. Every drive is an image file made here and named with --drive. Writes one
# line per case to RESULTS: "0 NAME" when it held, "1 NAME: WHY" when not.
#
# usage: tool_windows.sh WINE WINDOWS_BIN SCRATCH RESULTS
set -uo pipefail
wine=$1 bin=$2 scratch=$3 results=$4
project=$(cd "$(dirname "$0")/../.." && pwd)
: >"$results"
rm -rf "$scratch" && mkdir -p "$scratch" && cd "$scratch" || exit 1
xqraid() { "$wine" "$bin/xqraid.exe" "$@"; }
pass() { echo "0 $1" >>"$results"; }
fail() { echo "1 $1: $2" >>"$results"; }
# The exit status of a process that a console control event ended (STATUS_CONTROL_C_EXIT's low byte).
stopped=58

# Images of random content, never a controller: discovery writes its probe to each and puts it back.
images=()
for i in $(seq 1 16); do
  head -c 2M /dev/urandom >"d$i.img"
  images+=(--drive "d$i.img")
done
sha256sum d*.img >sums
unchanged() { sha256sum -c --quiet sums >/dev/null 2>&1; }

# Ctrl-C (SIGINT to the process, which wine hands to its console control handlers) at points through
# discovery: the process ends as stopped, or had ended (3: no controller), or had not begun (wine's
# own start, which prints nothing); the images are as they were.
for delay in 0.2 0.4 0.6 0.8 1.0; do
  "$wine" "$bin/xqraid.exe" "${images[@]}" list >"ctrl-c.$delay.out" 2>&1 &
  pid=$!
  sleep "$delay"
  kill -INT "$pid" 2>/dev/null
  status=0
  wait "$pid" || status=$?
  if [ "$status" -ne "$stopped" ] && [ "$status" -ne 3 ] && ! { [ "$status" -eq 0 ] && [ ! -s "ctrl-c.$delay.out" ]; }; then
    fail "ctrl-c-$delay" "exit status $status (expected $stopped, or 3 when discovery had ended)"
  elif ! unchanged; then
    fail "ctrl-c-$delay" "an image changed"
  else
    pass "ctrl-c-$delay"
  fi
done

# Two processes at once, on separate images and on the same ones: each answers for its own drives
# only, and the images are as they were.
first=() second=()
for i in $(seq 1 8); do first+=(--drive "d$i.img"); second+=(--drive "d$((i + 8)).img"); done
case_two() {
  local name=$1 status_a=0 status_b=0
  shift
  "$wine" "$bin/xqraid.exe" "${first[@]}" list >"$name.a.out" 2>"$name.a.err" &
  local a=$!
  "$wine" "$bin/xqraid.exe" "$@" list >"$name.b.out" 2>"$name.b.err" &
  local b=$!
  wait "$a" || status_a=$?
  wait "$b" || status_b=$?
  if [ "$status_a" -ne 3 ] || [ "$status_b" -ne 3 ]; then
    fail "$name" "exit statuses $status_a and $status_b (expected 3, no controller, for both)"
  elif ! unchanged; then
    fail "$name" "an image changed"
  elif grep -q 'd9\.img\|d1[0-6]\.img' "$name.a.err"; then
    fail "$name" "the first process spoke of the second one's drives"
  else
    pass "$name"
  fi
}
case_two two-at-once-separate "${second[@]}"
case_two two-at-once-same "${first[@]}"

# The saved state's lock: two changes at once on one state file both take effect, one after the other.
xqraid --simulate --simulate-state state.json list >/dev/null 2>&1
"$wine" "$bin/xqraid.exe" --simulate --simulate-state state.json spare add sata-a:0 2 >lock.a.out 2>&1 &
a=$!
"$wine" "$bin/xqraid.exe" --simulate --simulate-state state.json alarm mute sata-a:0 >lock.b.out 2>&1 &
b=$!
status_a=0 status_b=0
wait "$a" || status_a=$?
wait "$b" || status_b=$?
xqraid --simulate --simulate-state state.json --json show sata-a:0 >lock.show 2>&1
if [ "$status_a" -ne 0 ] || [ "$status_b" -ne 0 ]; then
  fail state-lock "exit statuses $status_a and $status_b"
elif ! tr -d '\r' <lock.show | grep -q '"state": "spare"'; then
  fail state-lock "the spare added by one of them is gone"
else
  pass state-lock
fi

# Names: a folder with a space and a file with non-ASCII characters, by a relative name, a drive
# letter and the \\?\ form, give what the plain name gives.
mkdir -p "machines here"
cp "$project/examples/degraded.json" plain.json
cp "$project/examples/degraded.json" "machines here/dégradé.json"
cp "$project/examples/degraded.json" "machines here/δίσκοι 機械.json"
cp "$project/examples/desired.yaml" "machines here/désiré.yaml"
here_windows="Z:$(pwd | tr / '\\')"
xqraid --simulate=plain.json --json list >names.plain 2>&1
# (Greek and CJK are outside every ANSI code page: only the wide command line carries them.)
for form in "machines here/dégradé.json" "machines here/δίσκοι 機械.json" "$here_windows\\machines here\\dégradé.json" \
            "\\\\?\\$here_windows\\machines here\\dégradé.json"; do
  if xqraid "--simulate=$form" --json list >names.out 2>&1 && cmp -s names.plain names.out; then
    pass "name-form: $form"
  else
    fail "name-form: $form" "$(head -c 300 names.out)"
  fi
done
# (apply --plan exits 1 with changes pending.)
xqraid --simulate apply --plan "machines here/désiré.yaml" >names.apply 2>&1
if tr -d '\r' <names.apply | grep -q "create volume.*volume 'fast'"; then
  pass "apply-non-ascii-name"
else
  fail "apply-non-ascii-name" "$(head -c 300 names.apply)"
fi

# monitor --exec with a batch file of the current folder, found as Windows' shell finds it (by its name
# with or without .bat): each event runs it with the event, controller and port, and XQRAID_EVENT set.
printf '@echo off\r\necho %%1 %%2 %%3 %%XQRAID_EVENT%%>> events.txt\r\n' >record.bat
for program in record.bat record; do
  rm -f events.txt
  "$wine" "$bin/xqraid.exe" --simulate=plain.json monitor --oneshot --exec "$program" >monitor.out 2>monitor.err
  status=$?
  if [ "$status" -ne 5 ]; then
    fail "monitor-exec: $program" "exit $status (expected 5, a problem found): $(head -c 300 monitor.err)"
  elif [ "$(tr -d '\r' <events.txt 2>/dev/null)" != $'DiskFailed sata-a:0 2 DiskFailed\nRebuildStarted sata-a:0 0 RebuildStarted' ]; then
    fail "monitor-exec: $program" "the program saw: $(head -c 300 events.txt 2>/dev/null)"
  else
    pass "monitor-exec: $program"
  fi
done

# Bad input: a clear line, exit 2, nothing changed.
bad() {
  local name=$1 want=$2
  shift 2
  local status=0
  xqraid "$@" >bad.out 2>bad.err || status=$?
  if [ "$status" -eq 2 ] && tr -d '\r' <bad.err | grep -qF -- "$want" && unchanged; then
    pass "$name"
  else
    fail "$name" "exit $status: $(head -c 300 bad.err)"
  fi
}
bad missing-machine "missing here.json: No such file or directory" "--simulate=missing here.json" list
bad missing-drive "--drive no such.img: No such file or directory" --drive "no such.img" list
bad folder-drive "--drive machines here: Is a directory" --drive "machines here" list
bad missing-apply-file "désiré-absent.yaml: No such file or directory" --simulate apply --plan "désiré-absent.yaml"
bad missing-program "monitor --exec no-such-program: not found on PATH" --simulate monitor --exec no-such-program
# The token file's access list. Wine keeps no descriptor that is set on a file (SetNamedSecurityInfoW
# answers success and the next GetNamedSecurityInfoW reports what it did before): it reports the
# process's own account as owner, SYSTEM and the owner with full rights, and Everyone reading when the
# file's POSIX mode lets others read. So a file of mode 0644 is what is here shared with others, and one
# of 0600 is the owner's alone (taken, below); a group's rights are not shown in wine's list at all.
secret=0123456789abcdef0123
for mode in 644 604 666; do
  printf '%s\n' "$secret" >"token $mode"
  chmod "$mode" "token $mode"
  bad "serve-token-mode-$mode" "--token-file token $mode: Everyone may read it; allow only your account (icacls \"token $mode\" /inheritance:r /grant:r %USERNAME%:R)" \
    --simulate serve --listen 127.0.0.1:0 --allow-changes --token-file "token $mode"
done
bad serve-token-missing "--token-file no token: No such file or directory" \
  --simulate serve --listen 127.0.0.1:0 --allow-changes --token-file "no token"
mkdir -p "token folder"
bad serve-token-folder "--token-file token folder: not a regular file" \
  --simulate serve --listen 127.0.0.1:0 --allow-changes --token-file "token folder"

# metrics --textfile: the file holds what metrics prints, and no temporary file is left beside it.
mkdir -p "text files"
xqraid --simulate metrics >metrics.printed 2>&1
status=0
xqraid --simulate metrics --textfile "text files" >metrics.out 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
  fail textfile "exit $status: $(head -c 300 metrics.out)"
elif ! cmp -s <(tr -d '\r' <metrics.printed) "text files/xqraid.prom"; then
  fail textfile "the file differs from what metrics prints"
elif [ "$(ls "text files" | wc -l)" -ne 1 ]; then
  fail textfile "more than xqraid.prom in the folder: $(ls "text files" | tr '\n' ' ')"
elif grep -q $'\r' "text files/xqraid.prom"; then
  fail textfile "the file has Windows line ends, which the collector does not read"
else
  pass textfile
fi
bad textfile-not-a-folder "metrics --textfile nowhere: not a folder" --simulate metrics --textfile nowhere

# Ctrl-C during an upgrade on the host's clock (--real-time), once its progress shows that the banks are
# being written: it is said once, the upgrade goes on until its banks are written, the verdict names it,
# the process then ends as stopped, and the saved state holds the new firmware.
"$wine" "$bin/xqraid-sim-image.exe" --drive sim0 --size 1024 --version 0x00ABCDEF --output sim0.fw >/dev/null 2>&1
"$wine" "$bin/xqraid.exe" --simulate --real-time --simulate-state upgrade.json --yes upgrade sata-a:0 sim0.fw --banks 2 \
  >upgrade.out 2>upgrade.err &
pid=$!
sent=0
for _ in $(seq 1 600); do
  if grep -q 'sata-a:0 upgrade: [0-9]*%' upgrade.err 2>/dev/null; then
    kill -INT "$pid"
    sent=1
    break
  fi
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.05
done
status=0
wait "$pid" || status=$?
firmware=$("$wine" "$bin/xqraid.exe" --simulate --simulate-state upgrade.json --json firmware sata-a:0 2>&1 | tr -d '\r')
said=$(tr -d '\r' <upgrade.err | grep -c '^xqraid: upgrade in progress; the signal takes effect when the banks are written$')
if [ "$sent" -ne 1 ]; then
  fail upgrade-ctrl-c "no progress was seen: $(head -c 300 upgrade.err)"
elif [ "$status" -ne "$stopped" ]; then
  fail upgrade-ctrl-c "exit status $status (expected $stopped)"
elif ! tr -d '\r' <upgrade.out | grep -qx 'sata-a:0: SIGINT arrived during the upgrade, which went on until its banks were written'; then
  fail upgrade-ctrl-c "no such verdict: $(head -c 600 upgrade.out)"
elif [ "$said" -ne 1 ]; then
  fail upgrade-ctrl-c "the hold was said $said times"
elif ! grep -q '"chip_value": 11259375' <<<"$firmware"; then
  fail upgrade-ctrl-c "the state does not hold the new firmware: $(head -c 300 <<<"$firmware")"
else
  pass upgrade-ctrl-c
fi

# serve under wine on an ephemeral loopback port, asked from this (the Linux) side a bounded number of
# times: /metrics, the JSON API and the page; Ctrl-C ends it with its closing line and status 0.
# start_serve ARGS...: serve under wine in the background (pid), and the port it says it listens on
# (port, empty when it said none within a bounded wait).
start_serve() {
  "$wine" "$bin/xqraid.exe" --simulate serve --listen 127.0.0.1:0 "$@" >serve.out 2>serve.err &
  pid=$!
  port=
  for _ in $(seq 1 100); do
    port=$(tr -d '\r' <serve.err | sed -n 's|^xqraid: serve: listening on http://127\.0\.0\.1:\([0-9]*\)/.*|\1|p')
    [ -n "$port" ] && break
    sleep 0.1
  done
}
start_serve
if [ -z "$port" ]; then
  fail serve "it did not say where it listens: $(head -c 300 serve.err)"
  kill "$pid" 2>/dev/null
else
  # get PATH: the answer's status and type on the first line, then its body.
  get() {
    /usr/bin/python3 - "http://127.0.0.1:$port$1" <<'PY' || true
import sys, urllib.request
with urllib.request.urlopen(sys.argv[1], timeout=10) as answer:
    print(answer.status, answer.headers.get("Content-Type"))
    sys.stdout.write(answer.read().decode())
PY
  }
  metrics=$(get /metrics | tail -n +2)
  api=$(get /api/v1/controllers | tail -n +2)
  page=$(get / | sed -n 1p)
  kill -INT "$pid"
  status=0
  wait "$pid" || status=$?
  if ! grep -q '^xqraid_controllers{family="sata-a"} 1$' <<<"$metrics"; then
    fail serve-metrics "no sata-a controller in /metrics: $(head -c 300 <<<"$metrics")"
  else
    pass serve-metrics
  fi
  if ! /usr/bin/python3 -c 'import json,sys; d=json.loads(sys.stdin.read()); assert [c["name"] for c in d["controllers"]] == ["sata-a:0", "nvme-a:0"]' <<<"$api"; then
    fail serve-api "/api/v1/controllers: $(head -c 300 <<<"$api")"
  else
    pass serve-api
  fi
  if [[ $page != "200 text/html"* ]]; then fail serve-page "the page: $page"; else pass serve-page; fi
  if [ "$status" -ne 0 ] || ! tr -d '\r' <serve.err | grep -qx 'xqraid: serve: stopped'; then
    fail serve-ctrl-c "exit $status: $(head -c 300 serve.err)"
  else
    pass serve-ctrl-c
  fi
fi

# With a token file that is the owner's alone (mode 0600, which wine shows as SYSTEM and the owner
# only), the service takes it and carries out a change that carries the token; one without the token,
# or with another, is refused.
printf '%s\n' "$secret" >"token 600"
chmod 600 "token 600"
start_serve --allow-changes --token-file "token 600"
if [ -z "$port" ]; then
  fail serve-token-taken "it did not start with the owner's token file: $(head -c 300 serve.err)"
  kill "$pid" 2>/dev/null
else
  # mute AUTHORIZATION: the answer's status and body.
  mute() {
    curl -s --max-time 10 -o mute.body -w '%{http_code}' -X POST ${1:+-H "Authorization: $1"} \
      "http://127.0.0.1:$port/api/v1/controllers/sata-a:0/alarm/mute" || true
  }
  without=$(mute "")
  wrong=$(mute "Bearer ${secret}x")
  with=$(mute "Bearer $secret")
  kill -INT "$pid"
  wait "$pid" 2>/dev/null
  if [ "$with" != 200 ] || ! grep -q 'sata-a:0' mute.body; then
    fail serve-token-taken "alarm mute with the token: $with $(head -c 300 mute.body)"
  elif [ "$without" != 403 ] || [ "$wrong" != 403 ]; then
    fail serve-token-taken "alarm mute without the token: $without, with another: $wrong (expected 403)"
  else
    pass serve-token-taken
  fi
fi
