"""Both bindings' records, enumerators and functions against the table that a C program compiled
against the header prints; and a header change that a binding misses shows as a difference."""

from __future__ import annotations

import subprocess

import pytest

import layout
from conftest import BIN, SOURCE


@pytest.fixture(scope="module")
def header_table():
    return subprocess.run([str(BIN / "binding_layout")], check=True, capture_output=True, text=True).stdout.splitlines()


def test_python_records_match_the_header(header_table):
    assert layout.difference(header_table, layout.python_lines()) == []
    assert layout.difference([l for l in header_table if l.startswith("enum ")], layout.python_enum_lines()) == []


def test_csharp_records_match_the_header(header_table, csharp):
    assert layout.difference(header_table, csharp("layout", raw=True).splitlines()) == []


def test_a_header_change_the_bindings_miss_fails(tmp_path):
    header = (SOURCE / "include" / "xqraidapi.h").read_text()
    changed = header.replace("    uint8_t SpareType;", "    uint8_t SpareType;\n    uint8_t SpareFlags;", 1)
    changed = changed.replace("XQRAIDAPI uint8_t XQSetAlarmMute(uint8_t index);",
                              "XQRAIDAPI uint8_t XQSetAlarmMute(uint8_t index);\nXQRAIDAPI uint8_t XQSetAlarmOn(uint8_t index);", 1)
    assert changed != header
    # The header's own assertions would stop the changed copy; the table is what is compared.
    (tmp_path / "xqraidapi.h").write_text("\n".join(line for line in changed.splitlines()
                                                   if not line.startswith("XQ_STATIC_ASSERT(")))
    program = tmp_path / "layout.c"
    program.write_text(layout.table_program(changed))
    subprocess.run(["cc", "-std=c11", "-I", str(tmp_path), str(program), "-o", str(tmp_path / "layout")], check=True)
    table = subprocess.run([str(tmp_path / "layout")], check=True, capture_output=True, text=True).stdout.splitlines()
    missed = layout.difference(table, layout.python_lines())
    assert "missing: offset _SPARE_DISK.SpareFlags 1" in missed
    assert "missing: size _SPARE_DISK 12" in missed
    assert "missing: function XQSetAlarmOn" in missed
