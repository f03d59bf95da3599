#!/usr/bin/env bash
# End-to-end cases: xqraid-sim serves simulated drives through FUSE and loop devices, and the real
# library (and the xqraid tool) reach them through the kernel, narrowed to those loop devices.
#
#   e2e.sh BINDIR CASE
#
# Every case cleans up its daemon, mounts and loop devices, also when it fails or is interrupted.
# Where /dev/fuse or loop devices are missing the case is skipped (exit 77) with a message, except
# under CI=true, where that is a failure: CI has both, and a silent skip would hide a broken setup.
set -uo pipefail
bin=$1
case_name=$2

work=$(mktemp -d "${TMPDIR:-/tmp}/xqraid-e2e.XXXXXX")
# The recovery journal of the probes of these drives lives with them, not in the host's journal.
mkdir -p "$work/journal"
export XQRAIDAPI_JOURNAL_DIR="$work/journal"
daemon_pid=
mounts=()

say() { printf 'e2e %s: %s\n' "$case_name" "$*"; }
fail() { say "FAILED: $*"; exit 1; }

cleanup() {
  # Background tools of a case (a monitor, readers) go first: left running, they would probe loop
  # devices whose numbers the system hands to someone else next.
  local job
  for job in $(jobs -p); do
    [ "$job" = "$daemon_pid" ] && continue
    pkill -TERM -P "$job" 2>/dev/null
    kill -TERM "$job" 2>/dev/null
  done
  if [ -n "$daemon_pid" ] && kill -0 "$daemon_pid" 2>/dev/null; then
    kill -TERM "$daemon_pid" 2>/dev/null
    for _ in $(seq 50); do kill -0 "$daemon_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$daemon_pid" 2>/dev/null
  fi
  local m dev
  for m in "${mounts[@]}"; do
    # Loop devices whose files live in this mount, then the mount itself.
    for dev in $(losetup -n -O NAME,BACK-FILE -l 2>/dev/null | awk -v m="$m/" 'index($2, m) == 1 {print $1}'); do
      losetup -d "$dev" 2>/dev/null
    done
    if grep -q " $m " /proc/self/mountinfo 2>/dev/null; then fusermount3 -u -z "$m" 2>/dev/null || umount -l "$m"; fi
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

requirements() {
  local missing=
  [ -c /dev/fuse ] || missing="/dev/fuse"
  [ -c /dev/loop-control ] || missing="${missing:+$missing and }/dev/loop-control"
  [ "$(id -u)" -eq 0 ] || missing="${missing:+$missing and }root (loop devices)"
  if [ -n "$missing" ]; then
    if [ "${CI:-}" = "true" ]; then fail "$missing missing, and CI must have it"; fi
    say "skipped: $missing missing"
    exit 77
  fi
}

# Starts the daemon on a new mount point with the given options and waits for its drive map; sets
# $map (the JSON map) and $mnt.
serve() {
  mnt=$(mktemp -d "$work/mnt.XXXX")
  mounts+=("$mnt")
  "$bin/xqraid-sim" serve "$mnt" --json "$@" >"$work/daemon.out" 2>"$work/daemon.err" &
  daemon_pid=$!
  # Up to 60 s: a sanitizer build on a small machine starts slowly.
  for _ in $(seq 600); do
    [ -s "$work/daemon.out" ] && break
    kill -0 "$daemon_pid" 2>/dev/null || fail "the daemon ended: $(cat "$work/daemon.err")"
    sleep 0.1
  done
  map=$(head -n 1 "$work/daemon.out")
  [ -n "$map" ] || fail "no drive map from the daemon"
}

stop() {
  kill -TERM "$daemon_pid"
  wait "$daemon_pid"
  local status=$?
  daemon_pid=
  [ "$status" -eq 0 ] || fail "the daemon ended with $status: $(cat "$work/daemon.err")"
}

# xqraid narrowed to the daemon's devices of the moment.
xq() {
  local drives=() dev
  for dev in $(devices); do drives+=(--drive "$dev"); done
  "$bin/xqraid" "${drives[@]}" "$@"
}

device_of() { python3 -c 'import json,sys; print(json.loads(sys.argv[1])[sys.argv[2]])' "$map" "$1"; }
devices() { python3 -c 'import json,sys; print(" ".join(json.loads(sys.argv[1]).values()))' "$map"; }

# A machine with a controller of each form whose presented drive has 4096-byte sectors.
machine_4096() {
  cat >"$work/m4096.json" <<'JSON'
{"drives": [
  {"name": "sata4k", "sectors": 262144, "sectorSize": 4096,
   "controller": {"chip": "CHIP_SATA_A", "controllerNumber": 7,
     "disks": [{"model": "XQSIM 4K SSD", "serial": "S4K1", "sectors": 1953525168, "portState": 1}]}},
  {"name": "nvme4k", "sectors": 262144, "sectorSize": 4096,
   "controller": {"chip": "CHIP_NVME_A", "controllerNumber": 8,
     "disks": [{"model": "XQSIM 4K NVMe", "serial": "N4K1", "sectors": 1953525168, "portState": 1}]}}
]}
JSON
}

case_discovery() {
  requirements
  serve --loop
  local found
  found=$("$bin/discover_drives" $(devices)) || fail "discovery failed"
  python3 - "$found" "$map" 512 <<'PY' || fail "discovery over the built-in machine: $found"
import json, sys
found, devices, size = json.loads(sys.argv[1]), json.loads(sys.argv[2]), int(sys.argv[3])
families = sorted(c["family"] for c in found)
assert families == ["nvme-a", "sata-a"], families
for c in found:
    assert c["drive"] in (devices["sim0"], devices["sim1"]), c["drive"]
    assert c["sectorSize"] == size, c
    assert all(p["read"] for p in c["disks"] + c["volumes"]) and c["firmwareRead"], c
PY
  stop
  machine_4096
  serve --loop --machine "$work/m4096.json"
  found=$("$bin/discover_drives" $(devices)) || fail "discovery failed"
  python3 - "$found" "$map" 4096 <<'PY' || fail "discovery with 4096-byte sectors: $found"
import json, sys
found, devices, size = json.loads(sys.argv[1]), json.loads(sys.argv[2]), int(sys.argv[3])
assert sorted(c["family"] for c in found) == ["nvme-a", "sata-a"], found
for c in found:
    assert c["sectorSize"] == size, c
    assert all(p["read"] for p in c["disks"] + c["volumes"]) and c["firmwareRead"], c
PY
  [ "$(losetup -n -O LOG-SEC "$(device_of sata4k)" | tr -d ' ')" = 4096 ] || fail "the loop device does not have 4096-byte sectors"
  stop
}

# Ordinary disks made with the host's own tools: a GPT with an ext4 file system holding files, and an
# MBR disk. Discovery over them and beside the controllers leaves both byte-identical.
case_ordinary_disks() {
  requirements
  for tool in sfdisk mkfs.ext4 e2fsck; do command -v $tool >/dev/null || fail "$tool is missing"; done
  mkdir -p "$work/files/docs"
  seq 1 20000 >"$work/files/numbers.txt"
  echo "kept across discovery" >"$work/files/docs/readme.txt"
  truncate -s 64M "$work/gpt.img"
  printf 'label: gpt\nstart=2048, size=120000, type=linux\n' | sfdisk -q "$work/gpt.img" || fail "sfdisk gpt"
  mkfs.ext4 -q -F -E offset=$((2048 * 512)) -d "$work/files" "$work/gpt.img" 60000k || fail "mkfs.ext4"
  truncate -s 16M "$work/mbr.img"
  printf 'label: dos\nstart=2048, type=83\n' | sfdisk -q "$work/mbr.img" || fail "sfdisk mbr"
  # Boot code lives in the first sectors of an MBR disk: put some there, where LBA 33 is.
  head -c $((40 * 512)) /dev/urandom | dd of="$work/mbr.img" bs=512 seek=1 conv=notrunc status=none
  cat >"$work/ordinary.json" <<JSON
{"drives": [
  {"name": "ctl", "sectors": 262144, "controller": {"chip": "CHIP_SATA_A",
     "disks": [{"model": "XQSIM SSD", "serial": "S1", "sectors": 1953525168, "portState": 1}]}},
  {"name": "gpt", "sectors": $((64 * 2048)), "image": "gpt.img"},
  {"name": "mbr", "sectors": $((16 * 2048)), "image": "mbr.img"}
]}
JSON
  serve --loop --machine "$work/ordinary.json"
  local found
  found=$("$bin/discover_drives" $(devices)) || fail "discovery failed"
  python3 -c 'import json,sys; f=json.loads(sys.argv[1]); assert [c["family"] for c in f] == ["sata-a"], f' "$found" \
    || fail "the controller beside the ordinary disks: $found"
  cmp "$work/gpt.img" "$(device_of gpt)" || fail "the GPT disk changed"
  cmp "$work/mbr.img" "$(device_of mbr)" || fail "the MBR disk changed"
  dd if="$(device_of gpt)" of="$work/part.img" bs=512 skip=2048 count=120000 status=none
  e2fsck -fn "$work/part.img" >"$work/fsck.out" 2>&1 || fail "e2fsck: $(cat "$work/fsck.out")"
  stop
}

case_refusals() {
  requirements
  serve
  local out status
  # A second instance on the same mount point.
  out=$("$bin/xqraid-sim" serve "$mnt" 2>&1); status=$?
  [ "$status" -ne 0 ] && [ "$(wc -l <<<"$out")" -eq 1 ] && grep -q "already a mount point" <<<"$out" \
    || fail "second instance: status $status, said: $out"
  # A stale mount: the daemon killed without a chance to unmount.
  kill -KILL "$daemon_pid"; wait "$daemon_pid" 2>/dev/null; daemon_pid=
  out=$("$bin/xqraid-sim" serve "$mnt" 2>&1); status=$?
  [ "$status" -ne 0 ] && [ "$(wc -l <<<"$out")" -eq 1 ] && grep -q "stale mount" <<<"$out" \
    || fail "stale mount: status $status, said: $out"
  fusermount3 -u -z "$mnt" || umount -l "$mnt"
  # A machine description with an error.
  echo '{"drives": [{"name": "d", "sectors": 10}]}' >"$work/bad.json"
  out=$("$bin/xqraid-sim" serve "$mnt" --machine "$work/bad.json" 2>&1); status=$?
  [ "$status" -ne 0 ] && [ "$(wc -l <<<"$out")" -eq 1 ] && grep -q 'sectors' <<<"$out" &&
    grep -q "machine description $work/bad.json: " <<<"$out" \
    || fail "bad description: status $status, said: $out"
  # A folder that holds files: the served drives would hide them.
  mkdir -p "$work/full" && touch "$work/full/kept"
  out=$("$bin/xqraid-sim" serve "$work/full" 2>&1); status=$?
  [ "$status" -ne 0 ] && [ "$(wc -l <<<"$out")" -eq 1 ] && grep -q "$work/full: not empty" <<<"$out" \
    || fail "a folder that is not empty: status $status, said: $out"
  # No /dev/fuse: a mount namespace of its own in which /dev is an empty tmpfs.
  if command -v unshare >/dev/null; then
    out=$(unshare -m sh -c "mount -t tmpfs none /dev && '$bin/xqraid-sim' serve '$mnt' 2>&1"); status=$?
    [ "$status" -ne 0 ] && [ "$(wc -l <<<"$out")" -eq 1 ] && grep -q '/dev/fuse' <<<"$out" \
      || fail "missing /dev/fuse: status $status, said: $out"
  fi
  # None of the refusals left anything mounted or attached.
  grep -q " $mnt " /proc/self/mountinfo && fail "a refusal left $mnt mounted"
  case "$(losetup -n -O BACK-FILE -l)" in *"$mnt/"*) fail "a refusal left a loop device attached" ;; esac
  true
}

# A daemon killed while it served loop devices: the advice names both steps, the loop devices first.
case_stale_loops() {
  requirements
  serve --loop
  kill -KILL "$daemon_pid"; wait "$daemon_pid" 2>/dev/null; daemon_pid=
  local out status dev
  out=$("$bin/xqraid-sim" serve "$mnt" 2>&1); status=$?
  [ "$status" -ne 0 ] && [ "$(wc -l <<<"$out")" -eq 1 ] || fail "stale mount with loop devices: status $status, said: $out"
  for dev in $(devices); do
    grep -q "detach its loop devices first (losetup -d .*$dev" <<<"$out" || fail "the advice does not name $dev: $out"
  done
  grep -q "), then unmount it (fusermount3 -u $mnt)" <<<"$out" || fail "the advice does not say to unmount: $out"
}

# The machine's state survives the daemon: what was written to a drive, and the controllers' state.
case_state() {
  requirements
  serve --loop --state "$work/state.json"
  # A second daemon on the same state refuses in one line that names it, and mounts nothing.
  local second out2 status2
  second=$(mktemp -d "$work/mnt.XXXX")
  out2=$("$bin/xqraid-sim" serve "$second" --state "$work/state.json" 2>&1); status2=$?
  [ "$status2" -ne 0 ] && [ "$(wc -l <<<"$out2")" -eq 1 ] &&
    grep -q "state $work/state.json: in use by another process" <<<"$out2" \
    || fail "a second daemon on the same state: status $status2, said: $out2"
  grep -q " $second " /proc/self/mountinfo && fail "the refused daemon left $second mounted"
  printf 'survives a restart' | dd of="$(device_of sim2)" bs=512 seek=4000 conv=notrunc,fsync oflag=direct status=none \
    2>/dev/null || printf 'survives a restart' | dd of="$mnt/sim2" bs=512 seek=4000 conv=notrunc status=none
  local before
  before=$(dd if="$(device_of sim2)" bs=512 skip=4000 count=1 iflag=direct status=none | head -c 18)
  [ "$before" = "survives a restart" ] || fail "the write did not reach the drive: '$before'"
  # What was done to a controller: a volume created through the kernel.
  local out
  out=$(xq create sata-a:0 --level span --ports 2 --name kept 2>&1) || fail "create: $out"
  stop
  [ -s "$work/state.json" ] || fail "no state saved"
  serve --loop --state "$work/state.json"
  local after
  after=$(dd if="$(device_of sim2)" bs=512 skip=4000 count=1 iflag=direct status=none | head -c 18)
  [ "$after" = "survives a restart" ] || fail "the content did not survive: '$after'"
  found=$("$bin/discover_drives" $(devices)) || fail "discovery after a restart"
  case "$found" in *'"sata-a"'*) ;; *) fail "no controller after a restart: $found" ;; esac
  out=$(xq --json volume sata-a:0 1) || fail "volume after a restart: $out"
  json_check "$out" 'j["volume"]["present"] and j["volume"]["model"] == "kept"' "the volume after a restart"
  stop
}

# A daemon killed with SIGKILL keeps what its controllers acknowledged before: a volume created and a
# firmware upgraded are saved as they happen, not only at a clean exit.
case_state_kill() {
  requirements
  serve --loop --state "$work/state.json"
  local out dev
  out=$(xq create sata-a:0 --level span --ports 2 --name kept 2>&1) || fail "create: $out"
  "$bin/xqraid-sim" make-image --drive sim0 --size 1024 --version 0x00C0FFEE --output "$work/kill.fw" >/dev/null \
    || fail "make-image"
  out=$(xq --yes upgrade sata-a:0 "$work/kill.fw" --banks 2 2>&1) || fail "upgrade: $out"
  kill -KILL "$daemon_pid"
  wait "$daemon_pid" 2>/dev/null
  daemon_pid=
  # What a killed daemon leaves behind: its loop devices and a dead mount.
  for dev in $(devices); do losetup -d "$dev" 2>/dev/null; done
  fusermount3 -u -z "$mnt" 2>/dev/null || umount -l "$mnt"
  find "$work" -maxdepth 1 -name 'state.json*' ! -perm 600 | grep -q . && fail "a state file readable by others"
  serve --loop --state "$work/state.json"
  out=$(xq --json volume sata-a:0 1) || fail "volume after a kill: $out"
  json_check "$out" 'j["volume"]["present"] and j["volume"]["model"] == "kept"' "the volume after a kill"
  out=$(xq --json firmware sata-a:0) || fail "firmware after a kill: $out"
  json_check "$out" 'j["firmware"]["chip_value"] == 0xC0FFEE' "the firmware after a kill"
  stop
}

# A saved state holds no passwords: a daemon started again from it takes them from its machine
# description, as at the first start.
case_state_passwords() {
  requirements
  cat >"$work/secret.json" <<'JSON'
{"drives": [
  {"name": "sim0", "sectors": 262144,
   "controller": {"chip": "CHIP_SATA_A", "controllerNumber": 3, "password": "s3cret",
     "disks": [{"model": "XQSIM SSD", "serial": "P1", "sectors": 1953525168}]}}
]}
JSON
  local start out
  for start in first second; do
    serve --loop --machine "$work/secret.json" --state "$work/state.json"
    out=$(xq --json list) || fail "list at the $start start: $out"
    json_check "$out" 'j["controllers"][0]["password_set"] is True' "the password at the $start start"
    stop
    [ -s "$work/state.json" ] || fail "no state saved"
    if grep -q s3cret "$work/state.json"; then fail "the password went into the state"; fi
  done
}

# The xqraid tool on the loop devices, through the kernel: a spare, a volume created and deleted, SMART
# data of both kinds, an identify with its restore, and a firmware upgrade of both banks.
case_tool_operations() {
  requirements
  serve --loop
  local out
  out=$(xq --json list) || fail "list: $out"
  json_check "$out" 'sorted(c["name"] for c in j["controllers"]) == ["nvme-a:0", "sata-a:0"]' "list"
  out=$(xq spare add sata-a:0 2 --volume 0 2>&1) || fail "spare add: $out"
  out=$(xq --json disk sata-a:0 2) || fail "disk: $out"
  json_check "$out" 'j["disk"]["state"] == "spare"' "the spare's port"
  out=$(xq create sata-a:0 --level span --ports 3 --name e2e-span 2>&1) || fail "create: $out"
  out=$(xq --json volume sata-a:0 1) || fail "volume: $out"
  json_check "$out" 'j["volume"]["present"] and j["volume"]["model"] == "e2e-span"' "the new volume"
  out=$(xq --yes delete sata-a:0 1 2>&1) || fail "delete: $out"
  # The deleted volume is not there: exit 3, as for a controller that is not there.
  local status=0
  out=$(xq --json volume sata-a:0 1 2>&1) || status=$?
  [ "$status" -eq 3 ] && grep -q "RAID port 1: no volume there" <<<"$out" || fail "volume after delete ($status): $out"
  out=$(xq --json smart sata-a:0 0) || fail "smart: $out"
  json_check "$out" 'any(a["id"] == 9 for a in j["attributes"])' "SATA SMART attributes"
  out=$(xq --json smart nvme-a:0 0) || fail "smart nvme: $out"
  json_check "$out" '"temperature_kelvin" in j["smart_log"]' "the NVMe health log"
  # An identify lasts in one run and puts the LEDs back itself (after the library's 3-second wait).
  out=$(xq identify sata-a:0 1 --seconds 1 2>&1) || fail "identify: $out"
  grep -q "LEDs put back as they were" <<<"$out" || fail "identify: $out"
  out=$(xq identify sata-a:0 --off 2>&1) && fail "identify --off from another run was not refused: $out"
  # A firmware upgrade of both banks, and the version the controller then reports.
  "$bin/xqraid-sim" make-image --drive sim0 --size 1000 --version 0x00C0FFEE --output "$work/sim0.fw" >/dev/null \
    || fail "make-image"
  out=$(xq --yes upgrade sata-a:0 "$work/sim0.fw" --banks 2 2>&1) || fail "upgrade: $out"
  out=$(xq --json firmware sata-a:0) || fail "firmware: $out"
  json_check "$out" 'j["firmware"]["chip_value"] == 0xC0FFEE' "the firmware after the upgrade"
  stop
}

# Asserts a Python expression over the JSON text j.
json_check() {
  python3 -c 'import json,sys; j=json.loads(sys.argv[1]); assert eval(sys.argv[2]), sys.argv[2]' "$1" "$2" \
    || fail "$3: $1"
}

# A firmware image made with make-image for the served machine's SATA controller upgrades it through
# the kernel, on both banks, and the controller then reports the image's version.
case_upgrade() {
  requirements
  "$bin/xqraid-sim" make-image --drive sim0 --size 1000 --version 0x00C0FFEE --output "$work/sim0.fw" >/dev/null \
    || fail "make-image"
  serve --loop
  local out
  out=$("$bin/upgrade_drive" sata-a "$work/sim0.fw" 2 $(devices)) || fail "the upgrade program failed"
  python3 -c 'import json,sys; r=json.loads(sys.argv[1]); assert r["result"] == 1 and r["progress"] == 100 and r["read"] == 1 and r["before"] != r["after"] == 0xC0FFEE, r' "$out" \
    || fail "upgrade over the kernel: $out"
  stop
}

# Processes sharing drives through the kernel. Two discoveries at once over ordinary disks of random
# content leave every disk byte for byte as it was. Two readers of different RAID ports of one
# controller each get their own port's answer. A monitor, a reader and create/delete loops together see
# no failure and no event that did not happen. An upgrade while another process reads the controller
# succeeds.
case_sharing() {
  requirements
  local i
  printf '{"drives": [\n' >"$work/random.json"
  for i in 0 1 2 3; do
    head -c $((4 * 1024 * 1024)) /dev/urandom >"$work/rand$i.img"
    printf '  {"name": "rand%s", "sectors": 8192, "image": "rand%s.img"}%s\n' $i $i "$([ $i -lt 3 ] && echo ,)" \
      >>"$work/random.json"
  done
  printf ']}\n' >>"$work/random.json"
  serve --loop --machine "$work/random.json"
  for round in 1 2 3 4; do
    xq list sata-a >"$work/race-a.out" 2>&1 &
    local first=$!
    xq list sata-a >"$work/race-b.out" 2>&1
    wait "$first"
  done
  for i in 0 1 2 3; do
    dd if="$(device_of rand$i)" bs=512 count=8192 iflag=direct status=none | cmp "$work/rand$i.img" - \
      || fail "rand$i changed with two discoveries at once"
  done
  stop

  serve --loop
  local out
  out=$(xq create sata-a:0 --level span --ports 3 --name shared-span 2>&1) || fail "create: $out"
  # Readers of RAID ports 0 and 1 side by side: every answer is its own port's.
  local readers=()
  for port in 0 1; do
    (
      for _ in $(seq 6); do
        # Standard error may say that the run waits for the drive; the answer is standard output.
        r=$(xq --json volume sata-a:0 $port 2>"$work/reader$port.err") || {
          echo "volume $port failed: $(cat "$work/reader$port.err")"; continue; }
        python3 -c 'import json,sys; v=json.loads(sys.argv[1])["volume"]; p=int(sys.argv[2]); assert v["raid_port"] == p and v["model"] == ["XQSIM RAID1 Volume", "shared-span"][p], v' \
          "$r" "$port" || echo "volume $port answered: $r"
      done
    ) >"$work/reader$port.out" 2>&1 &
    readers+=($!)
  done
  wait "${readers[@]}"
  for port in 0 1; do [ ! -s "$work/reader$port.out" ] || fail "reader of RAID port $port: $(cat "$work/reader$port.out")"; done

  # A monitor, a reader and create/delete rounds together.
  local drives=() dev
  for dev in $(devices); do drives+=(--drive "$dev"); done
  "$bin/xqraid" "${drives[@]}" monitor --interval 0.5 >"$work/monitor.out" 2>"$work/monitor.err" &
  local monitor=$!
  ( for _ in $(seq 6); do xq --json show sata-a:0 >/dev/null 2>&1 || echo "show failed"; done ) >"$work/show.out" &
  local shower=$!
  local failures=0
  for _ in 1 2 3; do
    xq --yes delete sata-a:0 1 >/dev/null 2>&1 || failures=$((failures + 1))
    xq create sata-a:0 --level span --ports 3 --name shared-span >/dev/null 2>&1 || failures=$((failures + 1))
  done
  wait "$shower"
  sleep 1
  kill -TERM "$monitor"; wait "$monitor" 2>/dev/null
  [ "$failures" -eq 0 ] || fail "$failures of 6 creations and deletions failed"
  [ ! -s "$work/show.out" ] || fail "a reader failed beside them: $(cat "$work/show.out")"
  # The only events are the volume on RAID port 1 going and coming, and the failing disk that the
  # built-in machine has on disk port 2 from the start.
  if grep -v -E '^((VolumeGone|VolumeNew) sata-a:0 1|SmartThreshold sata-a:0 2) ' "$work/monitor.out" | grep -q .; then
    fail "the monitor reported what did not happen: $(cat "$work/monitor.out")"
  fi
  out=$(xq --json volume sata-a:0 0) || fail "volume 0: $out"
  json_check "$out" 'j["volume"]["present"] and j["volume"]["level"] == "raid1"' "the mirror nobody touched"

  # An upgrade while another process reads the controller: the upgrade holds the drive for about ten
  # seconds, the reader waits for it and says what it waits for, naming the upgrading process.
  "$bin/xqraid-sim" make-image --drive sim0 --size 8192 --version 0x00BEEF01 --output "$work/sim0.fw" >/dev/null \
    || fail "make-image"
  ( sleep 2
    for _ in $(seq 3); do
      r=$(xq --json firmware sata-a:0 2>>"$work/fw-reader.err") ||
        case "$(cat "$work/fw-reader.err")" in *busy*) ;; *) echo "reader: $(cat "$work/fw-reader.err")" ;; esac
    done ) >"$work/reader.out" 2>&1 &
  local reader=$!
  out=$(xq --yes upgrade sata-a:0 "$work/sim0.fw" --banks 2 2>&1) || fail "upgrade beside a reader: $out"
  wait "$reader"
  [ ! -s "$work/reader.out" ] || fail "the reader beside the upgrade: $(cat "$work/reader.out")"
  grep -q -E "^xqraid: waiting for $(device_of sim0) \(in use by process [0-9]+\)\$" "$work/fw-reader.err" \
    || fail "the reader did not say what it waited for: $(cat "$work/fw-reader.err")"
  out=$(xq --json firmware sata-a:0) || fail "firmware: $out"
  json_check "$out" 'j["firmware"]["chip_value"] == 0xBEEF01' "the firmware after the upgrade"
  stop
}

# xqraid apply on the loop devices, through the kernel: a halfway failure (the controller refuses its
# second configuration request once) and the run that finishes it, idempotence, a volume FILE does not
# list left alone and then pruned. Results are read back through show --json.
case_apply() {
  requirements
  cat >"$work/apply-machine.json" <<'JSON'
{"drives": [
  {"name": "box", "sectors": 262144, "controller": {"chip": "CHIP_SATA_A", "controllerNumber": 3,
    "faults": [{"command": "SetRAIDConfig", "passes": 1, "times": 1}],
    "disks": [
      {"model": "DISK A", "serial": "SA", "sectors": 2097152, "portState": 2},
      {"model": "DISK B", "serial": "SB", "sectors": 2097152, "portState": 2},
      {"model": "DISK C", "serial": "SC", "sectors": 4194304},
      {"model": "DISK D", "serial": "SD", "sectors": 4194304},
      {"model": "DISK E", "serial": "SE", "sectors": 4194304}],
    "volumes": [{"model": "MIRROR", "serial": "V1", "sectors": 2097152, "state": 1, "level": 1,
      "members": [{"byte0": 0, "sectors": 2097152}, {"byte0": 1, "sectors": 2097152}]}]}}
]}
JSON
  serve --loop --machine "$work/apply-machine.json"
  # The controller by the drive that presents it, as the kernel names it.
  cat >"$work/desired.yaml" <<YAML
controllers:
  - controller: {drive: $(device_of box)}
    volumes:
      - {level: raid1, members: [SA, SB], rebuild_priority: 5}
      - {name: e2e-data, level: raid0, members: [2, SD], spares: [SE]}
YAML
  shown() { xq --json show sata-a:0 | python3 -c "import json,sys; c=json.load(sys.stdin)['controllers'][0]; $1"; }
  local out status
  out=$(xq apply --plan "$work/desired.yaml" 2>&1); status=$?
  [ "$status" -eq 5 ] || fail "apply --plan ended with $status: $out"
  out=$(xq --json apply "$work/desired.yaml" 2>"$work/apply.err"); status=$?
  [ "$status" -eq 1 ] || fail "the halfway failure ended with $status: $out $(cat "$work/apply.err")"
  python3 -c 'import json,sys; s=[c["status"] for c in json.loads(sys.argv[1])["changes"]]; assert s == ["done", "done", "failed"], s' "$out" \
    || fail "the statuses of the halfway failure: $out"
  shown 'v=[x for x in c["volumes"] if x["model"]=="e2e-data"]; assert v and c["disks"][4]["state"]=="free", c' \
    || fail "after the halfway failure"
  out=$(xq apply - <"$work/desired.yaml" 2>&1) || fail "the second apply (from standard input): $out"
  grep -q "^1 change made$" <<<"$out" || fail "the second apply: $out"
  shown 'assert c["disks"][4]["state"]=="spare" and c["volumes"][0]["rebuild_priority"]==5, c' || fail "after the second apply"
  out=$(xq apply "$work/desired.yaml" 2>&1) || fail "the third apply: $out"
  grep -q "^nothing to change" <<<"$out" || fail "the third apply changed something: $out"
  out=$(xq apply --plan "$work/desired.yaml" 2>&1) || fail "apply --plan with nothing to change: $out"
  # The mirror no longer listed: left alone, then pruned.
  sed -i '/members: \[SA, SB\]/d' "$work/desired.yaml"
  out=$(xq apply "$work/desired.yaml" 2>&1) || fail "apply without the mirror: $out"
  grep -q "RAID port 0 (raid1 'MIRROR' of disk ports 0,1, 1.0 GiB) is not in FILE: left alone" <<<"$out" || fail "left alone: $out"
  shown 'assert any(v["model"]=="MIRROR" for v in c["volumes"]), c' || fail "the unlisted volume was touched"
  out=$(xq --yes apply --prune "$work/desired.yaml" 2>&1) || fail "apply --prune: $out"
  shown 'assert [v["model"] for v in c["volumes"]]==["e2e-data"] and c["disks"][0]["state"]=="free", c' || fail "after --prune"
  stop
}

# xqraid serve on the daemon's loop devices: the API's controllers are what list --json prints, its
# metrics pass promtool, and SIGTERM ends it cleanly.
case_serve() {
  requirements
  serve --loop
  local drives=() dev url= service
  for dev in $(devices); do drives+=(--drive "$dev"); done
  "$bin/xqraid" "${drives[@]}" serve --listen 127.0.0.1:0 --interval 3600 2>"$work/serve.err" &
  service=$!
  for _ in $(seq 300); do
    url=$(grep -o 'http://127.0.0.1:[0-9]*/' "$work/serve.err")
    [ -n "$url" ] && break
    kill -0 "$service" 2>/dev/null || fail "serve ended: $(cat "$work/serve.err")"
    sleep 0.1
  done
  [ -n "$url" ] || fail "serve did not say where it listens: $(cat "$work/serve.err")"
  local listed
  listed=$(xq --json list) || fail "list: $listed"
  python3 - "$url" "$listed" <<'PY' || fail "the API's controllers differ from list --json"
import json, sys, urllib.request
served = json.load(urllib.request.urlopen(sys.argv[1] + "api/v1/controllers", timeout=10))
sys.exit(0 if served == json.loads(sys.argv[2]) and len(served["controllers"]) == 2 else 1)
PY
  python3 -c 'import sys, urllib.request; sys.stdout.write(urllib.request.urlopen(sys.argv[1] + "metrics", timeout=10).read().decode())' \
    "$url" >"$work/metrics.txt" || fail "no metrics"
  if command -v promtool >/dev/null; then
    promtool check metrics <"$work/metrics.txt" >"$work/promtool.out" 2>&1 || fail "promtool: $(cat "$work/promtool.out")"
  elif [ "${CI:-}" = "true" ]; then
    fail "promtool missing, and CI must have it"
  fi
  grep -q '^xqraid_volume_degraded{controller="sata-a/1",raid_port="0"} 0$' "$work/metrics.txt" || fail "no volume gauge"
  kill -TERM "$service"
  wait "$service"
  local status=$?
  [ "$status" -eq 0 ] || fail "serve ended with $status on SIGTERM: $(cat "$work/serve.err")"
  grep -q '^xqraid: serve: stopped$' "$work/serve.err" || fail "serve did not stop cleanly: $(cat "$work/serve.err")"
  stop
}

# The README's walk-through of the loop devices, its commands as printed (the folder in this case's own),
# with the tools on the path as the demo puts them there: the tool reaches exactly the devices the
# daemon named, and the daemon's end takes them away.
case_readme_loops() {
  requirements
  local readme lines=()
  readme="$(dirname "$0")/../../README.md"
  mapfile -t lines < <(sed -n '/^## Simulated controllers as real block devices/,/^## Performance/p' "$readme" |
    sed -n 's/^    \([^ #].*\)$/\1/p' | sed 's/  *#.*$//' | sed "s|/tmp/xqsim|$work/xqsim|g")
  [ "${#lines[@]}" -eq 3 ] || fail "the walk-through has ${#lines[@]} commands, not 3: ${lines[*]}"
  export PATH="$bin:$PATH"
  mounts+=("$work/xqsim")
  eval "${lines[0]}" || fail "${lines[0]}"
  (eval "${lines[1]}" >/dev/null 2>"$work/daemon.err") &
  local walk=$!
  for _ in $(seq 600); do
    [ "$(wc -l <"$work/xqsim.map" 2>/dev/null || echo 0)" -ge 3 ] && break
    kill -0 "$walk" 2>/dev/null || fail "the daemon ended: $(cat "$work/daemon.err")"
    sleep 0.1
  done
  local listed dev
  listed=$(eval "${lines[2]}") || fail "${lines[2]}: $listed"
  for dev in $(awk '$1 == "sim0" || $1 == "sim1" {print $2}' "$work/xqsim.map"); do
    grep -q " $dev " <<<"$listed" || fail "list does not show $dev: $listed"
  done
  [ "$(grep -c -e '^sata-a:0 ' -e '^nvme-a:0 ' <<<"$listed")" -eq 2 ] || fail "list: $listed"
  # Ctrl-C reaches the daemon and tee alike.
  pkill -INT -P "$walk"
  wait "$walk"
  case "$(losetup -n -O BACK-FILE -l)" in *"$work/xqsim/"*) fail "the daemon's end left a loop device" ;; esac
  grep -q " $work/xqsim " /proc/self/mountinfo && fail "the daemon's end left its mount"
  return 0
}

"case_$case_name"
say passed
