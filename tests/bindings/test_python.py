"""The Python binding against controllers that xqraid-sim serves as files, held field by field to what
xqraid --json reads from the same controllers."""

from __future__ import annotations

import gc
import inspect
import threading
from typing import List

import pytest

import xqraidapi
from xqraidapi import capi

from conftest import SECRET


def named(value: object, prefix: str) -> str:
    return value.name.lower() if hasattr(value, "name") else "%s-%d" % (prefix, value)


def disk_json(d: xqraidapi.DiskPort) -> dict:
    return {"port": d.port, "present": d.present, "state": named(d.state, "state"), "state_code": d.state_code,
            "model": d.model, "serial": d.serial, "firmware_revision": d.firmware_revision,
            "sector_size": d.sector_size, "sectors": d.sectors, "bytes": d.bytes}


def volume_json(v: xqraidapi.Volume) -> dict:
    return {"raid_port": v.raid_port, "present": v.present, "state": named(v.state, "state"),
            "state_code": v.state_code, "level": named(v.level, "level"), "level_code": v.level_code,
            "mode": v.mode, "model": v.model, "serial": v.serial, "sectors": v.sectors, "bytes": v.bytes,
            "rebuilt_sectors": v.rebuilt_sectors, "rebuild_percent": v.rebuild_percent,
            "rebuild_priority": v.rebuild_priority, "standby_timer": v.standby_timer,
            "members": [{"slot": m.slot, "port": m.port, "state": named(m.state, "state"), "sectors": m.sectors,
                         "bytes": m.bytes} for m in v.members]}


def firmware_json(f: xqraidapi.Firmware) -> dict:
    return {"chip_info": f.chip_info, "chip_mode": f.chip_mode, "feature_flags": f.feature_flags,
            "easy_mode": f.easy_mode, "chip_header": f.chip_header, "chip_value": f.chip_value,
            "chip_data": f.chip_data.hex()}


# What the tool's disk carries beside the port's record: the RAID port a spare serves (from the
# volumes) and the temperature (from the disk's health).
BESIDE_THE_RECORD = ("spare_for", "temperature_celsius")


def without(record: dict, *keys: str) -> dict:
    return {k: v for k, v in record.items() if k not in keys}


def controllers(machine) -> List[xqraidapi.Controller]:
    return (xqraidapi.discover("CHIP_SATA_A", machine.drives) +
            xqraidapi.discover(xqraidapi.ChipType.CHIP_NVME_A, machine.drives))


def test_discovery_finds_both_families_behind_the_named_files(machine):
    sata = xqraidapi.discover("CHIP_SATA_A", drives=machine.drives)
    nvme = xqraidapi.discover(xqraidapi.ChipType.CHIP_NVME_A, drives=machine.drives)
    assert [(c.name, c.interface, c.drive) for c in sata] == [
        ("sata-a:0", xqraidapi.InterfaceType.INTERFACE_SATA, machine.map["sim0"])]
    assert [(c.name, c.interface, c.drive) for c in nvme] == [
        ("nvme-a:0", xqraidapi.InterfaceType.INTERFACE_NVME, machine.map["sim1"])]
    assert xqraidapi.discover("CHIP_SATA_B", machine.drives) == []


def test_every_controller_field_as_xqraid_lists_it(machine):
    listed = {c["name"]: c for c in machine.xqraid("list")["controllers"]}
    found = controllers(machine)
    assert sorted(listed) == sorted(c.name for c in found)
    for c in found:
        tool = listed[c.name]
        mine = {"name": c.name, "family": c.chip.family, "chip": c.chip.name, "index": c.index,
                "interface": "nvme" if c.nvme else "sata", "drive": c.drive, "chip_id": c.chip_id,
                "controller_number": c.controller_number, "sector_size": c.sector_size,
                "password_set": c.password_set, "aes_power_on": c.aes_power_on}
        assert mine == without(tool, "disks", "volumes"), c.name
        # A disk port's record; the temperature beside it is the disk's health, which smart reads.
        assert [disk_json(d) for d in c.disks] == [without(d, *BESIDE_THE_RECORD) for d in tool["disks"]], c.name
        assert [volume_json(v) for v in c.volumes] == tool["volumes"], c.name


def test_every_read_operation_as_xqraid_reads_it(machine):
    for c in controllers(machine):
        shown = machine.xqraid("show", c.name)["controllers"][0]
        # One disk port and one RAID port at a time, asked of the controller anew.
        assert [disk_json(c.disk(p)) for p in range(5)] == [without(d, *BESIDE_THE_RECORD) for d in shown["disks"]]
        for volume in shown["volumes"]:
            assert volume_json(c.volume(volume["raid_port"])) == volume
        empty = next(r for r in range(5) if r not in {v["raid_port"] for v in shown["volumes"]})
        # A RAID port without a volume: the binding reads it as such, the tool refuses it as not there.
        assert not c.volume(empty).present
        assert machine.xqraid("volume", c.name, str(empty), codes=(3,))["exit"] == 3
        assert firmware_json(c.firmware()) == shown["firmware"] == machine.xqraid("firmware", c.name)["firmware"]
        for volume in shown["volumes"]:
            progress = machine.xqraid("rebuild", "progress", c.name, str(volume["raid_port"]))
            assert c.rebuild_percentage(volume["raid_port"]) == progress["rebuild_percent"]


def between(first: dict, tool: dict, second: dict, where: str) -> None:
    """Every field as the tool read it; a counter that reading moves (LBAs or commands read) between the
    binding's reads before and after the tool's."""
    assert sorted(first) == sorted(tool), where
    for key in first:
        if first[key] == second[key]:
            assert tool[key] == first[key], (where, key)
        else:
            assert first[key] <= tool[key] <= second[key], (where, key, first[key], tool[key], second[key])


def smart_json(smart) -> object:
    if isinstance(smart, xqraidapi.NvmeSmart):
        mine = {k: v for k, v in vars(smart).items() if k not in ("port", "verdict")}
        mine["critical_warnings"] = list(mine["critical_warnings"])
        return mine
    return [vars(a) for a in smart.attributes]


def test_smart_of_both_kinds_as_xqraid_reads_it(machine):
    seen = set()
    for c in controllers(machine):
        for disk in c.disks:
            if not disk.present:
                continue
            first = c.smart(disk.port)
            tool = machine.xqraid("smart", c.name, str(disk.port), codes=(0, 5))
            second = c.smart(disk.port)
            assert first.verdict.value == tool["verdict"]
            where = "%s port %d" % (c.name, disk.port)
            if c.nvme:
                assert isinstance(first, xqraidapi.NvmeSmart)
                between(smart_json(first), tool["smart_log"], smart_json(second), where)
            else:
                assert isinstance(first, xqraidapi.SataSmart)
                assert [a["id"] for a in tool["attributes"]] == [a.id for a in first.attributes], where
                for mine, theirs, again in zip(smart_json(first), tool["attributes"], smart_json(second)):
                    between(mine, theirs, again, "%s attribute %d" % (where, mine["id"]))
            seen.add((c.nvme, first.verdict))
    # Both kinds, and a failing SATA disk (port 2 of the built-in machine) among them.
    assert (False, xqraidapi.Verdict.FAILING) in seen and any(nvme for nvme, _ in seen)


@pytest.mark.parametrize("chip,level,ports,name", [
    ("CHIP_SATA_A", "span", [3], "py-span"),
    ("CHIP_NVME_A", xqraidapi.RaidLevel.RAID0, [0, 1], ""),
])
def test_create_and_delete_round_trip(machine, chip, level, ports, name):
    c = xqraidapi.discover(chip, machine.drives)[0]
    before = [v.raid_port for v in c.volumes]
    made = c.create_volume(level, ports=ports, name=name)
    assert made.present and made.level == xqraidapi.RaidLevel.SPAN if level == "span" else made.present
    assert sorted(m.port for m in made.members) == ports
    assert made.model == name if name else made.model != ""
    assert volume_json(made) == machine.xqraid("volume", c.name, str(made.raid_port))["volume"]
    assert all(c.disks[p].state == xqraidapi.DiskState.MEMBER for p in ports)
    c.delete_volume(made.raid_port)
    assert [v.raid_port for v in c.volumes] == before
    assert not c.volume(made.raid_port).present
    assert machine.xqraid("volume", c.name, str(made.raid_port), codes=(3,))["exit"] == 3
    assert all(c.disks[p].state == xqraidapi.DiskState.FREE for p in ports)


def test_spares_priority_standby_identify_and_alarm(machine):
    c = xqraidapi.discover("CHIP_SATA_A", machine.drives)[0]
    c.add_spares([3], volume=0)
    assert c.disks[3].state == xqraidapi.DiskState.SPARE
    assert machine.xqraid("disk", c.name, "3")["disk"]["state"] == "spare"
    c.delete_spares([3], volume=0)
    assert c.disks[3].state == xqraidapi.DiskState.FREE
    c.set_rebuild_priority(0, 4)
    c.set_standby_timer(0, 120)
    volume = c.volume(0)
    assert (volume.rebuild_priority, volume.standby_timer) == (4, 120)
    assert machine.xqraid("volume", c.name, "0")["volume"]["standby_timer"] == 120
    c.identify([1])
    c.end_identify()
    c.mute_alarm()


def test_upgrade_with_progress_as_callback_and_as_iterator(machine, image):
    c = xqraidapi.discover("CHIP_SATA_A", machine.drives)[0]
    seen: List[int] = []
    after = c.upgrade(image("sim0", 0x00C0FFEE), progress=seen.append)
    assert after.chip_value == 0x00C0FFEE == machine.xqraid("firmware", c.name)["firmware"]["chip_value"]
    assert seen == sorted(seen) and seen[-1] == 100 and len(seen) > 2, seen
    steps = list(c.upgrade_progress(image("sim0", 0x00C0FFEF), banks=2))
    assert steps == sorted(steps) and steps[-1] == 100 and len(steps) > 2, steps
    assert c.firmware().chip_value == 0x00C0FFEF


def test_refusals_are_raised_with_the_library_reason(machine, image):
    c = xqraidapi.discover("CHIP_SATA_A", machine.drives)[0]
    member = c.volumes[0].members[0].port
    with pytest.raises(xqraidapi.XQError) as refused:
        c.create_volume("raid0", ports=[member, 2])
    assert refused.value.operation == "create raid0 volume on sata-a:0"
    # The refusal in words, as the tool gives it, beside the status itself.
    assert refused.value.status == 0x08
    assert any("refused with status 0x08 (a disk port without a disk, or whose disk cannot serve so" in reason
               for reason in refused.value.reasons), refused.value.reasons
    assert str(refused.value).startswith("create raid0 volume on sata-a:0: failed: ")
    assert "(a disk port without a disk" in str(refused.value)
    with pytest.raises(xqraidapi.XQError) as wrong:
        c.upgrade(image("sim1", 0x1234))  # made for the NVMe controller
    assert any("image header does not fit" in reason for reason in wrong.value.reasons), wrong.value.reasons


@pytest.fixture(scope="module")
def sata(machine) -> xqraidapi.Controller:
    return xqraidapi.discover("CHIP_SATA_A", machine.drives)[0]


@pytest.fixture()
def no_library(monkeypatch, sata):
    """Every function of the library replaced by one that fails the test when it is called (after the
    controller of `sata` was discovered with the real one)."""
    called = []

    def spy(name):
        def call(*_args):
            called.append(name)
            raise AssertionError("the library was called: %s" % name)
        return call

    for name in list(capi._c):
        monkeypatch.setitem(capi._c, name, spy(name))
    return called


BAD_INPUT = [
    ("a chip name the header lacks", lambda c, d: xqraidapi.discover("CHIP_SATA_Z", d), ValueError),
    ("a chip code the header lacks", lambda c, d: xqraidapi.discover(9, d), ValueError),
    ("no chip family", lambda c, d: xqraidapi.discover("CHIP_UNSET", d), ValueError),
    ("a chip of the wrong type", lambda c, d: xqraidapi.discover(1.5, d), TypeError),
    ("no drives", lambda c, d: xqraidapi.discover("CHIP_SATA_A", []), ValueError),
    ("one drive name as a string", lambda c, d: xqraidapi.discover("CHIP_SATA_A", d[0]), TypeError),
    ("an empty drive name", lambda c, d: xqraidapi.discover("CHIP_SATA_A", [""]), ValueError),
    ("a drive name too long", lambda c, d: xqraidapi.discover("CHIP_SATA_A", ["x" * 256]), ValueError),
    ("a port above 4", lambda c, d: c.disk(5), ValueError),
    ("a port as text", lambda c, d: c.disk("1"), TypeError),
    ("a port as a bool", lambda c, d: c.disk(True), TypeError),
    ("a RAID port below 0", lambda c, d: c.volume(-1), ValueError),
    ("a level the controllers lack", lambda c, d: c.create_volume("raid6", [2]), ValueError),
    ("a level code the controllers lack", lambda c, d: c.create_volume(3, [2]), ValueError),
    ("a port named twice", lambda c, d: c.create_volume("raid0", [2, 2]), ValueError),
    ("six members", lambda c, d: c.create_volume("raid0", [0, 1, 2, 3, 4, 4]), ValueError),
    ("a name too long", lambda c, d: c.create_volume("span", [2], name="n" * 33), ValueError),
    ("a name not ASCII", lambda c, d: c.create_volume("span", [2], name="h\u00e9"), ValueError),
    ("mode 2", lambda c, d: c.create_volume("span", [2], mode=2), ValueError),
    ("a volume not there", lambda c, d: c.delete_volume(4), ValueError),
    ("rebuild priority 6", lambda c, d: c.set_rebuild_priority(0, 6), ValueError),
    ("a standby timer above 16 bits", lambda c, d: c.set_standby_timer(0, 70000), ValueError),
    ("an image shorter than its header", lambda c, d: c.upgrade(b"x" * 95), ValueError),
    ("an image as text", lambda c, d: c.upgrade("image"), TypeError),
    ("three banks", lambda c, d: c.upgrade(b"x" * 96, banks=3), ValueError),
    ("an identify port above 5", lambda c, d: c.identify([6]), ValueError),
    ("C: a controller array of one", lambda c, d: capi.XQGetControllerList((capi._CONTROLLER * 1)()), ValueError),
    ("C: SMART slots 29 of 30",
     lambda c, d: capi.XQGetSataSMARTInfo(0, 0, (capi._SATA_SMART_ATTRIBUTE * 29)()), ValueError),
    ("C: an index above 8 bits", lambda c, d: capi.XQGetDiskPortInfo(256, 0, capi._DISK_PORT()), ValueError),
    ("C: the wrong record", lambda c, d: capi.XQGetDiskPortInfo(0, 0, capi._RAID_PORT()), TypeError),
    ("C: fewer volumes than the count",
     lambda c, d: capi.XQCreateRAID(0, 2, capi._RAID_VOLUME(), capi._CONTROLLER()), ValueError),
    ("C: a timer above 32 bits", lambda c, d: capi.XQSetStandbyTimer(0, 0, 1 << 32), ValueError),
    ("C: 121 candidate drives", lambda c, d: capi.XQSetCandidateDriveList(["d"] * 121), ValueError),
    ("C: a percentage that is no uint8", lambda c, d: capi.XQGetRebuildPercentage(0, 0, capi.ctypes.c_int()), TypeError),
]


@pytest.mark.parametrize("case", BAD_INPUT, ids=[case[0] for case in BAD_INPUT])
def test_bad_input_is_refused_before_the_library_is_called(machine, sata, no_library, case):
    _, call, error = case
    with pytest.raises(error) as raised:
        call(sata, machine.drives)
    assert str(raised.value)
    assert no_library == []


def test_password_never_in_an_exception_or_a_text(secret_machine):
    c = xqraidapi.discover("CHIP_SATA_A", secret_machine.drives)[0]
    nvme = xqraidapi.discover("CHIP_NVME_A", secret_machine.drives)[0]
    assert c.password_set and nvme.password_set
    texts = [repr(c), repr(nvme), repr(c.disks), repr(c.volumes), repr(c._record)]
    failures = [lambda: c.create_volume("raid0", [0, 2]),                        # refused by the controller
                lambda: c.upgrade(bytes(512)),                                   # refused by the library
                lambda: nvme.create_volume("raid1", [0, 3])]                     # no disk on port 3
    for failure in failures:
        with pytest.raises(xqraidapi.XQError) as raised:
            failure()
        error = raised.value
        texts += [str(error), repr(error), " ".join(error.reasons), " ".join(t for _, t in error.messages)]
    secret = SECRET.encode()
    forms = [SECRET, secret.hex(), secret.hex().upper(), bytes(~b & 0xFF for b in secret).hex(),
             repr(list(secret)), repr(secret)]
    for text in texts:
        for form in forms:
            assert form not in text, (form, text)


def test_recovery_with_nothing_to_recover(machine):
    # Every discovery of the tests restored its sectors, so the journal holds nothing to put back.
    assert xqraidapi.recover_probed_sectors() == (0, 0)
    repaired, left = capi.ctypes.c_uint32(7), capi.ctypes.c_uint32(7)
    assert capi.XQRecoverProbedSectors(repaired, left) == 1
    assert (repaired.value, left.value) == (0, 0)
    with pytest.raises(TypeError):
        capi.XQRecoverProbedSectors(7)


def test_the_log_callback_lives_as_long_as_it_is_installed(tmp_path):
    heard = []
    capi.XQSetLogCallback(lambda level, message, context: heard.append(message), None, capi.XQ_LOG_ALL)
    gc.collect()
    missing = str(tmp_path / "no-such-drive")
    capi.XQSetCandidateDriveList([missing])
    capi.XQSetChipType(capi.CHIP_SATA_A)
    capi.XQGetControllerList((capi._CONTROLLER * 8)())
    assert any(missing.encode() in message for message in heard), heard
    # The Pythonic layer puts its own callback back at its next call.
    assert xqraidapi.discover("CHIP_SATA_A", [missing]) == []


def test_threads_call_at_once(machine):
    c = xqraidapi.discover("CHIP_SATA_A", machine.drives)[0]
    failures = []

    def read():
        try:
            for port in range(5):
                assert c.disk(port).port == port
        except BaseException as error:  # reported by the main thread
            failures.append(error)

    threads = [threading.Thread(target=read) for _ in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []


def test_help_reads_well():
    public = [xqraidapi.discover, xqraidapi.version, xqraidapi.set_drive_wait_time, xqraidapi.rebuild_count,
              xqraidapi.rebuild_level]
    public += [member for name, member in inspect.getmembers(xqraidapi.Controller)
               if not name.startswith("_") and callable(member)]
    for function in public:
        assert inspect.getdoc(function), function.__qualname__
        hints = inspect.signature(function)
        assert hints.return_annotation is not inspect.Signature.empty, function.__qualname__
        for parameter in hints.parameters.values():
            if parameter.name != "self":
                assert parameter.annotation is not inspect.Parameter.empty, (function.__qualname__, parameter.name)
    for kind in (xqraidapi.Controller, xqraidapi.DiskPort, xqraidapi.Volume, xqraidapi.XQError, capi):
        assert inspect.getdoc(kind)
    for name in capi.FUNCTIONS:
        assert inspect.getdoc(getattr(capi, name)), name


def test_the_module_of_the_source_tree_finds_the_builds_library():
    """PYTHONPATH=bindings/python, nothing else: the module loads the library of a build of its tree."""
    import os
    import subprocess
    import sys
    from conftest import SOURCE
    environment = {k: v for k, v in os.environ.items() if k != "XQRAIDAPI_LIBRARY"}
    environment["PYTHONPATH"] = str(SOURCE / "bindings" / "python")
    shown = subprocess.run([sys.executable, "-c", "import xqraidapi; print(xqraidapi.capi.LIBRARY_PATH, xqraidapi.version())"],
                           env=environment, cwd="/", capture_output=True, text=True, check=False)
    assert shown.returncode == 0, shown.stderr
    path, version = shown.stdout.split()
    assert path.startswith(str(SOURCE / "build") + os.sep) and path.endswith("libxqraidapi.so.0"), path
    assert version == xqraidapi.version()
