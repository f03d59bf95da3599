DOCUMENTATION = r"""
module: apply
short_description: Make XQ RAID controllers as described
description:
  - Runs C(xqraid apply --json) with the description of C(config) or the file C(src); in check mode
    C(xqraid apply --plan --json), which changes nothing.
  - The description is that of C(xqraid apply) (its schema is xqraid-apply.schema.json), or Ironic's
    C(target_raid_config). What it does not mention is never touched.
  - C(changed) is true only when xqraid made a change (in check mode, when it would make one); with
    C(--diff) each change is shown as its object before and after.
version_added: "0.0.32"
author: the XQ RAID management library developers
extends_documentation_fragment:
  - xq.raid.xqraid
attributes:
  check_mode:
    description: Runs C(xqraid apply --plan), which changes nothing; C(changed) says whether changes are pending.
    support: full
  diff_mode:
    description: Each change as its object before and after.
    support: full
options:
  config:
    description: The desired state inline (C(controllers) or C(logical_disks)).
    type: dict
  src:
    description: A file on the managed host holding the desired state, JSON or YAML.
    type: path
  prune:
    description:
      - Also delete the volumes of the named controllers that the description does not list. Setting it
        is the confirmation that xqraid otherwise asks for.
    type: bool
    default: false
"""

EXAMPLES = r"""
- name: A mirror for the system and a stripe for scratch, with a spare
  xq.raid.apply:
    drives: [/dev/sdb]
    config:
      controllers:
        - controller: sata-a/1
          volumes:
            - {level: raid1, members: [0, 1], rebuild_priority: 5}
            - {name: scratch, level: raid0, members: [2, 3], spares: [4]}
"""

RETURN = r"""
changes:
  description: The changes of the plan, as xqraid apply --json gives them (controller, action, object, from, to, status).
  returned: always
  type: list
notes:
  description: What the description does not change (volumes left alone, root volumes).
  returned: always
  type: list
refused:
  description: Each field xqraid refused (path and message), when the description was refused before any change.
  returned: on refusal
  type: list
"""

import json

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.xq.raid.plugins.module_utils.xqraid import COMMON_OPTIONS, command, run_json

# xqraid's exit statuses: 5 for --plan with changes pending, 1 a change failed, 2 the description
# refused before any change (nothing was changed).
PLAN_PENDING = 5
CHANGE_FAILED = 1
REFUSED = 2


def diff_of(changes):
    before, after = [], []
    for change in changes:
        label = "%s %s (%s)" % (change["controller"], change["object"], change["action"])
        before.append("%s: %s\n" % (label, change["from"]))
        after.append("%s: %s\n" % (label, change["to"]))
    return dict(before="".join(before), after="".join(after), before_header="controllers", after_header="controllers")


def main():
    options = dict(COMMON_OPTIONS)
    options.update(config=dict(type="dict"), src=dict(type="path"), prune=dict(type="bool", default=False))
    module = AnsibleModule(argument_spec=options, supports_check_mode=True,
                           mutually_exclusive=[("config", "src")], required_one_of=[("config", "src")])
    arguments = ["apply"]
    if module.check_mode:
        arguments.append("--plan")
    if module.params["prune"]:
        arguments += ["--prune", "--yes"]
    data = None
    if module.params["src"]:
        arguments.append(module.params["src"])
    else:
        arguments.append("-")
        data = json.dumps(module.params["config"]).encode()
    rc, result, err = run_json(module, command(module, *arguments), data=data,
                               expect=(0, PLAN_PENDING, CHANGE_FAILED, REFUSED))
    if result is None:
        module.fail_json(msg=err or "xqraid apply ended with status %d" % rc, rc=rc)
    if rc == REFUSED:
        module.fail_json(msg=err, rc=rc, changed=False, refused=result.get("refused", []))
    changes = result.get("changes", [])
    shown = [c for c in changes if c["status"] in ("pending", "done", "failed")]
    outcome = dict(changes=changes, notes=result.get("notes", []))
    if module._diff:
        outcome["diff"] = diff_of(shown)
    if rc == CHANGE_FAILED:
        module.fail_json(msg=err, rc=rc, changed=result["changed"], **outcome)
    changed = rc == PLAN_PENDING if module.check_mode else bool(result["changed"])
    module.exit_json(changed=changed, **outcome)


if __name__ == "__main__":
    main()
