# The options every module of the collection takes: which xqraid runs and which controllers it may
# reach, as xqraid's global options (module_utils/xqraid.py reads them).


class ModuleDocFragment(object):
    DOCUMENTATION = r"""
options:
  xqraid:
    description: The xqraid program.
    type: str
    default: xqraid
  drives:
    description: The drives xqraid may probe (its --drive).
    type: list
    elements: str
    default: []
  all_drives:
    description: Probe every drive of the host (its --all-drives).
    type: bool
    default: false
  simulate:
    description: Run on xqraid's built-in simulator (its --simulate).
    type: bool
    default: false
  simulate_machine:
    description: A machine description for the simulator (its --simulate=FILE).
    type: path
  simulate_state:
    description: The simulated machine's state between runs (its --simulate-state).
    type: path
"""
