"""The README's example programs in Python and C# run as printed, against served controllers, and say
what the README's C example says about the same controllers."""

from __future__ import annotations

import os
import re
import shutil
import subprocess
import sys

import pytest

from conftest import BUILD, SOURCE


def example(name: str) -> str:
    readme = (SOURCE / "README.md").read_text()
    found = re.search(r"<!-- example %s[^\n]*-->\n```\w*\n(.*?)\n```\n" % re.escape(name), readme, re.S)
    assert found, "no example %s in README.md" % name
    return found.group(1) + "\n"


def run(command, **options) -> str:
    done = subprocess.run(command, capture_output=True, text=True, timeout=120, **options)
    assert done.returncode == 0, "%s: exit %d: %s" % (command[0], done.returncode, done.stderr)
    return done.stdout


def test_the_python_and_csharp_examples_say_what_the_c_example_says(machine, tmp_path):
    program = tmp_path / "list_controllers.py"
    program.write_text(example("list_controllers.py"))
    python = run([sys.executable, str(program)] + machine.drives,
                 env=dict(os.environ, PYTHONPATH=str(SOURCE / "bindings" / "python")))

    c_program = tmp_path / "list_controllers.c"
    c_program.write_text(example("list_controllers.c"))
    subprocess.run(["cc", "-std=c99", "-Wall", "-Wextra", "-Werror", "-I", str(SOURCE / "include"), str(c_program),
                    "-o", str(tmp_path / "list_controllers"), "-L", str(BUILD), "-lxqraidapi",
                    "-Wl,-rpath," + str(BUILD)], check=True)
    c = run([str(tmp_path / "list_controllers")] + machine.drives)
    lines = [line.rstrip() for line in python.splitlines()]
    assert "controller 0 on %s, SATA" % machine.map["sim0"] in lines
    assert "controller 0 on %s, NVMe" % machine.map["sim1"] in lines
    assert "  RAID port 0: raid1, normal" in lines
    assert lines[-1] == "2 controller(s)"
    # The C example lists no volumes, and prints a model with the spaces that pad its field; everything
    # else is the same, line for line.
    assert [l for l in lines if "RAID port" not in l] == [re.sub(r" +,", ",", l.rstrip()) for l in c.splitlines()]

    if shutil.which("mcs") is None or shutil.which("mono") is None:
        pytest.skip("no mcs and mono for the C# example")
    (tmp_path / "ListControllers.cs").write_text(example("ListControllers.cs"))
    subprocess.run(["mcs", "-warnaserror+", "-out:" + str(tmp_path / "ListControllers.exe"),
                    str(tmp_path / "ListControllers.cs"), str(SOURCE / "bindings" / "csharp" / "XQRaidApi.cs")],
                   check=True, capture_output=True)
    csharp = run(["mono", str(tmp_path / "ListControllers.exe")] + machine.drives)
    assert [line.rstrip() for line in csharp.splitlines()] == lines
