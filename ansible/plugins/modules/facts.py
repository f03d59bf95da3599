DOCUMENTATION = r"""
module: facts
short_description: The XQ RAID controllers as facts
description:
  - Runs C(xqraid list --json) and returns its view as the fact C(xqraid).
  - Discovery writes to every drive it probes, so the drives are named (or C(simulate) is given).
version_added: "0.0.32"
author: the XQ RAID management library developers
extends_documentation_fragment:
  - xq.raid.xqraid
attributes:
  check_mode:
    description: Reads only; runs as in a normal run.
    support: full
"""

EXAMPLES = r"""
- name: Read the controllers
  xq.raid.facts:
    drives: [/dev/sdb]
- ansible.builtin.debug:
    msg: "{{ ansible_facts.xqraid.controllers | map(attribute='name') }}"
"""

RETURN = r"""
ansible_facts:
  description: C(xqraid), what C(xqraid list --json) prints (C(controllers), each with its disks and volumes).
  returned: always
  type: dict
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.xq.raid.plugins.module_utils.xqraid import COMMON_OPTIONS, command, run_json


def main():
    module = AnsibleModule(argument_spec=dict(COMMON_OPTIONS), supports_check_mode=True)
    rc, listed, err = run_json(module, command(module, "list"))
    if rc != 0 or listed is None:
        module.fail_json(msg=err or "xqraid list ended with status %d" % rc, rc=rc)
    module.exit_json(changed=False, ansible_facts=dict(xqraid=listed))


if __name__ == "__main__":
    main()
