# How the collection's modules run xqraid: the options that say which controllers it may reach (the
# same for every module), and its JSON read back. The modules never parse xqraid's tables.
import json

# The options of every module of the collection, as xqraid's global options.
COMMON_OPTIONS = dict(
    xqraid=dict(type="str", default="xqraid"),
    drives=dict(type="list", elements="str", default=[]),
    all_drives=dict(type="bool", default=False),
    simulate=dict(type="bool", default=False),
    simulate_machine=dict(type="path"),
    simulate_state=dict(type="path"),
)


def command(module, *arguments):
    """xqraid with the global options the module was given, then the arguments."""
    params = module.params
    binary = params["xqraid"]
    if "/" not in binary:
        binary = module.get_bin_path(binary, required=True)
    args = [binary, "--json"]
    for drive in params["drives"]:
        args += ["--drive", drive]
    if params["all_drives"]:
        args.append("--all-drives")
    if params["simulate_machine"]:
        args.append("--simulate=" + params["simulate_machine"])
    elif params["simulate"]:
        args.append("--simulate")
    if params["simulate_state"]:
        args += ["--simulate-state", params["simulate_state"]]
    if not (params["drives"] or params["all_drives"] or params["simulate"] or params["simulate_machine"]):
        module.fail_json(msg="name the drives xqraid may probe (drives), or simulate: discovery writes to every drive it probes")
    return args + list(arguments)


def run_json(module, args, data=None, expect=(0,)):
    """Runs xqraid; returns (exit status, its JSON output or None, its standard error)."""
    rc, out, err = module.run_command(args, data=data, binary_data=data is not None)
    try:
        value = json.loads(out) if out.strip() else None
    except ValueError:
        value = None
    if rc not in expect and value is None:
        module.fail_json(msg=err.strip() or "xqraid ended with status %d" % rc, rc=rc, cmd=args)
    return rc, value, err.strip()
