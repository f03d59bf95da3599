"""The layout of the public header as the bindings must repeat it.

``layout.py table HEADER OUTPUT.c`` writes a C program that, compiled against the header, prints every
packed record's size and every field's offset, the value of every enumerator and the name of every
exported function, one line each ("size _DISK_PORT 230", "offset _DISK_PORT.SerialNumber 40",
"enum CHIP_SATA_A 0", "function XQGetSDKVersion"). The records, fields and names come from the header
itself, so a field or function added there appears in the table and a binding that misses it differs.

``python_lines()`` gives the same lines for the Python binding; the C# check program prints its own
(``BindingCheck.exe layout``). ``difference(expected, actual)`` says how two tables differ.
"""

from __future__ import annotations

import re
import sys
from typing import List, Sequence

_COMMENT = re.compile(r"/\*.*?\*/", re.S)


def _records(header: str) -> List[tuple]:
    # Every packed block of the header, in order.
    packed = "".join(block.split("#pragma pack(pop)", 1)[0] for block in header.split("#pragma pack(push, 1)")[1:])
    packed = _COMMENT.sub("", packed)
    records = []
    for name, body in re.findall(r"typedef struct (\w+) \{(.*?)\} \1;", packed, re.S):
        fields = re.findall(r"(\w+)\s*(?:\[[^;]*\])?\s*;", body)
        records.append((name, fields))
    return records


def _enumerators(header: str) -> List[str]:
    names = []
    for body in re.findall(r"typedef enum \w+ XQ_ENUM_BASE \{(.*?)\}", _COMMENT.sub("", header), re.S):
        names += re.findall(r"(\w+)\s*=", body)
    return names


def _constants(header: str) -> List[str]:
    # The header's named numbers (#define XQ_NAME 5, 0xFFu), not its macros.
    return re.findall(r"^#define (XQ_\w+) (?:0x[0-9A-Fa-f]+|[0-9]+)u?\s*$", header, re.M)


def _functions(header: str) -> List[str]:
    names = []
    for declaration in re.findall(r"^XQRAIDAPI\s+([^;(]*)\(", header, re.M):
        names.append(declaration.split()[-1].lstrip("*"))
    return names


def table_program(header: str) -> str:
    lines = ["#include <stddef.h>", "#include <stdio.h>", "#include <xqraidapi.h>", "", "int main(void) {"]
    for name, fields in _records(header):
        lines.append('    printf("size %s %%zu\\n", sizeof(%s));' % (name, name))
        for field in fields:
            lines.append('    printf("offset %s.%s %%zu\\n", offsetof(%s, %s));' % (name, field, name, field))
    for name in _enumerators(header):
        lines.append('    printf("enum %s %%d\\n", (int)%s);' % (name, name))
    for name in _constants(header):
        lines.append('    printf("constant %s %%llu\\n", (unsigned long long)(%s));' % (name, name))
    for name in _functions(header):
        lines.append('    puts("function %s");' % name)
    lines += ["    return 0;", "}", ""]
    return "\n".join(lines)


def python_lines() -> List[str]:
    from xqraidapi import capi

    lines = []
    for record in capi.RECORDS:
        lines.append("size %s %d" % (record.__name__, capi.ctypes.sizeof(record)))
        for name, *_ in record._fields_:
            lines.append("offset %s.%s %d" % (record.__name__, name, getattr(record, name).offset))
    for name in ("CHIP_SATA_A", "CHIP_SATA_B", "CHIP_SATA_C", "CHIP_NVME_A", "CHIP_UNSET",
                 "INTERFACE_NONE", "INTERFACE_SATA", "INTERFACE_NVME") + capi.STATE_CODES + capi.REASON_CODES:
        lines.append("enum %s %d" % (name, getattr(capi, name)))
    lines += ["constant %s %d" % (name, value) for name, value in vars(capi).items()
              if name.startswith("XQ_") and isinstance(value, int) and name not in capi.STATE_CODES + capi.REASON_CODES]
    lines += ["function %s" % name for name in capi.FUNCTIONS]
    return lines


def python_enum_lines() -> List[str]:
    """The enumerators as the Pythonic layer's enumerations carry them."""
    import xqraidapi

    lines = ["enum %s %d" % (m.name, m.value) for kind in (xqraidapi.ChipType, xqraidapi.InterfaceType, xqraidapi.ReasonCode)
             for m in kind]
    # The states by the header's names: DiskState.FREE is XQ_DISK_FREE.
    for prefix, kind in (("XQ_DISK_", xqraidapi.DiskState), ("XQ_VOLUME_", xqraidapi.VolumeState),
                         ("XQ_MEMBER_", xqraidapi.MemberState)):
        lines += ["enum %s%s %d" % (prefix, m.name, m.value) for m in kind]
    return lines


def difference(expected: Sequence[str], actual: Sequence[str]) -> List[str]:
    """The lines of one table missing from the other (order is not compared; each line is unique)."""
    want, have = set(expected), set(actual)
    return (["missing: " + line for line in expected if line not in have] +
            ["not in the header: " + line for line in actual if line not in want])


def _main(arguments: List[str]) -> int:
    if len(arguments) == 3 and arguments[0] == "table":
        with open(arguments[1], encoding="utf-8") as source:
            program = table_program(source.read())
        with open(arguments[2], "w", encoding="utf-8") as target:
            target.write(program)
        return 0
    if len(arguments) in (2, 3) and arguments[0] == "check":
        # check TABLE_PROGRAM [CSHARP_CHECK_EXE]: the header's table against the bindings'.
        import subprocess
        expected = subprocess.run([arguments[1]], check=True, capture_output=True, text=True).stdout.splitlines()
        tables = {"python": python_lines(), "python enumerations": python_enum_lines()}
        if len(arguments) == 3:
            tables["c#"] = subprocess.run(["mono", arguments[2], "layout"], check=True, capture_output=True,
                                          text=True).stdout.splitlines()
        failed = 0
        for name, lines in tables.items():
            wanted = expected if name != "python enumerations" else [l for l in expected if l.startswith("enum ")]
            for line in difference(wanted, lines):
                print("%s: %s" % (name, line))
                failed = 1
            if not failed:
                print("%s: %d lines as the header has them" % (name, len(lines)))
        return failed
    print("usage: layout.py table HEADER OUTPUT.c | check TABLE_PROGRAM [CSHARP_CHECK_EXE]", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(_main(sys.argv[1:]))
