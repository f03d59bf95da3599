#!/usr/bin/env bash
# The Ansible collection (ansible/) with Debian's ansible, against localhost on xqraid's simulator, in
# a few seconds: it builds with ansible-galaxy and installs from its tarball; a playbook run changes
# the controllers (changed=1), the same run again changes nothing (changed=0), and --check --diff of
# another description shows the change and makes none, as show --json confirms each time. Beside it
# the published schema of apply's FILE is checked with Debian's python3-jsonschema: a valid JSON
# Schema that takes the collection's and the README's examples and refuses what xqraid refuses.
#
# usage: scripts/ansible-test.sh [BUILD_DIR]   (default build/ci-native; xqraid built there when missing)
#
# The last line is "ansible: N passed, N failed". A missing program fails its case under CI=true and is
# skipped otherwise (scripts/deps.sh installs them).
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${1:-build/ci-native}
passed=0 failed=0 skipped=0
ok() { echo "ok: $*"; passed=$((passed + 1)); }
fail() { echo "FAIL: $*"; failed=$((failed + 1)); }
missing() {
  if [ "${CI:-}" = "true" ]; then fail "$1 is missing, and CI must have it"; else echo "skipped: $1 is missing (bash scripts/deps.sh)"; skipped=$((skipped + 1)); fi
}
summary() { echo "ansible: $passed passed, $failed failed$([ "$skipped" -eq 0 ] || echo ", $skipped skipped")"; [ "$failed" -eq 0 ]; exit; }
tmp=$(mktemp -d "${TMPDIR:-/tmp}/xqraid-ansible-test.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

if [ ! -x "$build/bin/xqraid" ]; then
  { cmake -S . -B "$build" -DXQ_WARNINGS_AS_ERRORS=ON && cmake --build "$build" -j 4 --target xqraid; } \
    >"$tmp/build.log" 2>&1 || { tail -n 30 "$tmp/build.log"; fail "build of xqraid"; summary; }
fi
xqraid=$root/$build/bin/xqraid
python=/usr/bin/python3

# ---- The schema ------------------------------------------------------------------------------------
if $python -c 'import jsonschema, yaml' 2>/dev/null; then
  if out=$($python - "$root" "$xqraid" <<'PY' 2>&1
import json, re, subprocess, sys, tempfile, yaml, jsonschema
root, xqraid = sys.argv[1], sys.argv[2]
schema = json.load(open(root + "/docs/xqraid-apply.schema.json"))
jsonschema.Draft202012Validator.check_schema(schema)
validator = jsonschema.Draft202012Validator(schema)
readme = open(root + "/ansible/README.md").read()
play = yaml.safe_load(re.search(r"<!-- example playbook.yml -->\n```yaml\n(.*?)```", readme, re.S).group(1))
good = [t["xq.raid.apply"]["config"] for t in play[0]["tasks"] if "config" in t.get("xq.raid.apply", {})]
good.append({"logical_disks": [{"size_gb": 100, "raid_level": "1", "is_root_volume": True, "physical_disks": ["A", "B"]},
                               {"size_gb": "MAX", "raid_level": "0", "controller": "sata-a/1", "physical_disks": [2, "3"]}]})
bad = [{}, {"controllers": []}, {"controllers": [{"controller": "sata-a/1", "volumes": [{"level": "raid0", "members": [9]}]}]},
       {"controllers": [{"controller": "sata-a/1", "volumes": [{"level": "raid0", "members": [0], "colour": 1}]}]},
       {"logical_disks": [{"size_gb": "ALL", "raid_level": "1"}]}, {"controllers": [{}]}]
for doc in good:
    errors = list(validator.iter_errors(doc))
    assert not errors, (doc, [e.message for e in errors])
for doc in bad:
    assert list(validator.iter_errors(doc)), ("the schema takes", doc)
    with tempfile.NamedTemporaryFile("w", suffix=".json") as f:
        json.dump(doc, f); f.flush()
        run = subprocess.run([xqraid, "--simulate", "apply", "--plan", f.name], capture_output=True, text=True)
        assert run.returncode == 2 and "nothing was changed" in run.stderr, ("xqraid takes", doc, run.stderr)
PY
  ); then ok "the published schema: valid, takes the examples, refuses what xqraid refuses"; else echo "$out"; fail "the published schema"; fi
else
  missing "python3-jsonschema and python3-yaml"
fi

# ---- The collection ----------------------------------------------------------------------------------
command -v ansible-playbook >/dev/null && command -v ansible-galaxy >/dev/null || { missing "ansible (Debian's)"; summary; }
export ANSIBLE_HOME=$tmp/home ANSIBLE_LOCAL_TEMP=$tmp/local ANSIBLE_REMOTE_TEMP=$tmp/remote ANSIBLE_NOCOLOR=1
export ANSIBLE_COLLECTIONS_PATH=$tmp/collections ANSIBLE_PYTHON_INTERPRETER=$python ANSIBLE_RETRY_FILES_ENABLED=0
export ANSIBLE_LOCALHOST_WARNING=0 ANSIBLE_INVENTORY_UNPARSED_WARNING=0
if ansible-galaxy collection build ansible --output-path "$tmp" >"$tmp/galaxy.log" 2>&1 &&
   ansible-galaxy collection install "$tmp"/xq-raid-*.tar.gz -p "$tmp/collections" >>"$tmp/galaxy.log" 2>&1; then
  ok "ansible-galaxy collection build and install"
else
  cat "$tmp/galaxy.log"; fail "ansible-galaxy collection build and install"; summary
fi

# The modules' documentation as ansible-doc reads it, each with the options every module shares (from the
# collection's documentation fragment) beside its own.
documented() {  # documented MODULE OPTION...: ansible-doc --json lists each option of the module
  ansible-doc --json "$1" 2>&1 | "$python" -c '
import json, sys
doc = json.load(sys.stdin)[sys.argv[1]]["doc"]
missing = [o for o in sys.argv[2:] if o not in doc.get("options", {})]
sys.exit("%s lacks %s" % (sys.argv[1], missing) if missing else 0)' "$@"
}
shared="xqraid drives all_drives simulate simulate_machine simulate_state"
if out=$(ansible-doc xq.raid.apply 2>&1) && grep -q '"diff_mode"' <<<"$(ansible-doc --json xq.raid.apply 2>&1)" &&
   out=$(ansible-doc xq.raid.facts 2>&1) && out=$(documented xq.raid.apply config src prune $shared) &&
   out=$(documented xq.raid.facts $shared); then
  ok "ansible-doc reads both modules, each with the shared options"
else
  echo "$out"; fail "ansible-doc"
fi

state=$tmp/state.json
# A playbook over the simulator: the description, then the facts, with an assertion on them.
playbook() {
  cat >"$tmp/$1.yml" <<YAML
- hosts: localhost
  connection: local
  gather_facts: false
  module_defaults:
    group/xq.raid.all: {xqraid: $xqraid, simulate: true, simulate_state: $state}
  tasks:
    - name: the desired state
      xq.raid.apply:
        config:
          controllers:
            - controller: sata-a/1
              volumes:
                - {level: raid1, members: [0, 1], rebuild_priority: $2}
                - {name: scratch, level: raid0, members: [2, XQS00000004]}
    - name: the facts
      xq.raid.facts:
    - ansible.builtin.assert:
        that: ansible_facts.xqraid.controllers[0].volumes | length == 2
      when: not ansible_check_mode
YAML
}
play() { ansible-playbook -i localhost, "$@" >"$tmp/play.out" 2>&1; }
recap() { sed -n 's/^localhost *: .*changed=\([0-9]*\).*failed=\([0-9]*\).*/\1 \2/p' "$tmp/play.out"; }
volumes() { "$xqraid" --simulate --simulate-state "$state" --json show sata-a:0 |
  $python -c 'import json,sys; print(" ".join("%s:%s:%s" % (v["model"], v["level"], v["rebuild_priority"]) for v in json.load(sys.stdin)["controllers"][0]["volumes"]))'; }

playbook first 4
if play "$tmp/first.yml" && [ "$(recap)" = "1 0" ] && [ "$(volumes)" = "XQSIM RAID1 Volume:raid1:4 scratch:raid0:3" ]; then
  ok "a playbook run makes the state: changed=1"
else
  cat "$tmp/play.out"; fail "the first playbook run (recap: $(recap), volumes: $(volumes))"
fi
if play "$tmp/first.yml" && [ "$(recap)" = "0 0" ]; then ok "the same run again: changed=0"; else cat "$tmp/play.out"; fail "the second run (recap: $(recap))"; fi
before=$(volumes)
playbook second 2
if play "$tmp/second.yml" --check --diff && [ "$(recap)" = "1 0" ] &&
   grep -q '^-sata-a/1 RAID port 0 (set_rebuild_priority): 4$' "$tmp/play.out" &&
   grep -q '^+sata-a/1 RAID port 0 (set_rebuild_priority): 2$' "$tmp/play.out" && [ "$(volumes)" = "$before" ]; then
  ok "--check --diff shows the change and makes none"
else
  cat "$tmp/play.out"; fail "--check --diff (recap: $(recap), volumes: $(volumes))"
fi
# A description xqraid refuses fails the task with the field's path, and changes nothing.
sed -i 's/level: raid0, members/level: raid6, members/' "$tmp/second.yml"
if ! play "$tmp/second.yml" && grep -q 'volumes\[1\].level: raid6: the controller has no level 6' "$tmp/play.out" &&
   [ "$(volumes)" = "$before" ]; then
  ok "a refused description fails the task, changing nothing"
else
  cat "$tmp/play.out"; fail "a refused description"
fi
summary
