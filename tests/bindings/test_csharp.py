"""The C# binding under Mono against files that xqraid-sim serves, held to xqraid --json as the Python
binding is: the check program prints what the binding read (tests/bindings/csharp/BindingCheck.cs)."""

from __future__ import annotations

from conftest import SECRET
from test_python import BESIDE_THE_RECORD, between, without


def test_discovery_and_every_read_as_xqraid_reads_it(machine, csharp):
    first = csharp("show", *machine.drives)
    tool = {c["name"]: c for c in machine.xqraid("list")["controllers"]}
    firmware = {name: machine.xqraid("firmware", name)["firmware"] for name in tool}
    smart_read = {(name, d["port"]): machine.xqraid("smart", name, str(d["port"]), codes=(0, 5))
                  for name, c in tool.items() for d in c["disks"] if d["present"]}
    second = csharp("show", *machine.drives)
    assert first["version"].startswith("v")
    assert sorted(c["name"] for c in first["controllers"]) == sorted(tool) == ["nvme-a:0", "sata-a:0"]
    for mine, again in zip(first["controllers"], second["controllers"]):
        name = mine["name"]
        theirs = tool[name]
        assert without(mine, "disks", "volumes", "firmware", "smart") == without(theirs, "disks", "volumes", "family")
        assert mine["disks"] == [without(d, *BESIDE_THE_RECORD) for d in theirs["disks"]], name
        assert mine["volumes"] == theirs["volumes"], name
        assert mine["firmware"] == firmware[name], name
        for smart, smart_again in zip(mine["smart"], again["smart"]):
            port = smart["port"]
            read = smart_read[(name, port)]
            where = "%s port %d" % (name, port)
            if "attributes" in smart:
                wanted = [without(a, "name", "failing") for a in read["attributes"]]
                assert [a["id"] for a in smart["attributes"]] == [a["id"] for a in wanted], where
                for a, b, c in zip(smart["attributes"], wanted, smart_again["attributes"]):
                    between(a, b, c, where)
            else:
                log = {k: v for k, v in read["smart_log"].items()
                       if k in smart and k != "port"}
                assert len(log) == 15, log
                between(without(smart, "port"), log, without(smart_again, "port"), where)
    assert any("attributes" in s for c in first["controllers"] for s in c["smart"])
    assert any("temperature_kelvin" in s for c in first["controllers"] for s in c["smart"])


def test_create_and_delete_round_trip(machine, csharp):
    result = csharp("roundtrip", "3", *machine.drives)
    made = result["created"]
    assert made["present"] and made["level"] == "span" and made["model"] == "csharp-span"
    assert [m["port"] for m in made["members"]] == [3]
    assert result["read"] == made
    assert result["volumes_with"] == result["volumes_after"] + 1
    assert not result["after"]["present"]
    assert machine.xqraid("volume", "sata-a:0", str(made["raid_port"]), codes=(3,))["exit"] == 3


def test_upgrade_with_progress(machine, csharp, image, tmp_path):
    path = tmp_path / "sim0.fw"
    path.write_bytes(image("sim0", 0x00C5C5C5))
    result = csharp("upgrade", str(path), *machine.drives)
    progress = result["progress"]
    assert result["after"] == 0x00C5C5C5 == machine.xqraid("firmware", "sata-a:0")["firmware"]["chip_value"]
    assert progress == sorted(progress) and progress[-1] == 100 and len(progress) > 2, progress


def test_refusals_and_bad_input(machine, csharp):
    cases = csharp("refuse", *machine.drives)
    assert cases["create_on_member"]["raised"] == "XQException"
    assert any("refused with status 0x08" in r for r in cases["create_on_member"]["reasons"])
    assert cases["create_on_member"]["message"].startswith("create raid0 volume on sata-a:0: failed: ")
    assert cases["upgrade_wrong_image"]["raised"] == "XQException"
    assert any("image header does not fit" in r for r in cases["upgrade_wrong_image"]["reasons"])
    for name in ("port_out_of_range", "level_out_of_range", "priority_out_of_range", "standby_out_of_range"):
        assert cases[name]["raised"] == "ArgumentOutOfRangeException", (name, cases[name])
    for name in ("no_drives", "chip_name", "short_buffer", "short_smart_buffer"):
        assert cases[name]["raised"] == "ArgumentException", (name, cases[name])


def test_password_never_in_an_exception_text(secret_machine, csharp):
    output = csharp("refuse", *secret_machine.drives, raw=True)
    cases = csharp("refuse", *secret_machine.drives)
    assert cases["create_on_member"]["raised"] == "XQException"
    secret = SECRET.encode()
    for form in (SECRET, secret.hex(), secret.hex().upper(), bytes(~b & 0xFF for b in secret).hex()):
        assert form not in output, form
