#!/usr/bin/env bash
# Checks the Windows build's binaries from the outside, through their PE tables:
#  - XQRAIDAPI.dll exports every function of the public header under its plain C name (no C++ mangling,
#    no stdcall decoration) from code, and every variable of the public header as data;
#  - the DLL and the programs beside it import nothing but Windows system DLLs (and, for the programs, the
#    DLL itself), so that a Windows user needs no compiler runtime beside them.
# Usage: check_exports.sh OBJDUMP PUBLIC_HEADER BIN_FOLDER
set -euo pipefail

objdump=$1
header=$2
bin=$3
dll="$bin/XQRAIDAPI.dll"
failures=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# Whether the first argument is one of the others. A loop, not `grep -q` in a pipe, whose early exit
# would now and then make the pipe's writer fail under pipefail.
listed() {
    local name=$1 entry
    shift
    for entry in "$@"; do [ "$entry" = "$name" ] && return 0; done
    return 1
}

[ -f "$dll" ] || { echo "FAIL: $dll is missing"; exit 1; }
[ -f "$header" ] || { echo "FAIL: $header is missing"; exit 1; }

# Every declaration in the public header that carries the export macro is a C-linkage export: a
# function when its line has a parameter list, a variable when it is declared extern.
mapfile -t functions < <(grep -E '^XQRAIDAPI[[:space:]]' "$header" | grep -v 'extern' | grep '(' |
    sed -E 's/\(.*//; s/.*[^A-Za-z0-9_]([A-Za-z_][A-Za-z0-9_]*)[[:space:]]*$/\1/' | sort -u)
mapfile -t variables < <(grep -E '^XQRAIDAPI[[:space:]]+extern[[:space:]]' "$header" |
    sed -E 's/[[:space:]]*(\[[^]]*\])*[[:space:]]*;.*//; s/.*[^A-Za-z0-9_]([A-Za-z_][A-Za-z0-9_]*)$/\1/' | sort -u)

# The names the product promises in any case, so that a header that lost its macro cannot make the
# check pass by declaring less.
required_functions=(XQGetSDKVersion XQSetChipType XQInitAPISettings XQCopyController XQCompareController
    XQCompareDisk XQCompareRaid Level2CountSATA Count2LevelSATA Level2CountNVMe Count2LevelNVMe)
required_variables=(DbgString)
for name in "${required_functions[@]}"; do
    listed "$name" "${functions[@]}" || fail "$name is not declared for export in the header"
done
for name in "${required_variables[@]}"; do
    listed "$name" "${variables[@]}" || fail "$name is not declared for export in the header"
done
# The upgrade progress is checked as soon as the header declares it (a declaration line, not a mention in
# the header's documentation).
if grep -Eq '^XQRAIDAPI[[:space:]].*[^A-Za-z0-9_]g_UpgradePercentage([^A-Za-z0-9_]|$)' "$header"; then
    listed g_UpgradePercentage "${variables[@]}" ||
        fail "g_UpgradePercentage is in the header but not declared as exported data"
fi

private=$("$objdump" -p "$dll")
sections=$("$objdump" -h "$dll")
image_base=$((16#$(awk '$1 == "ImageBase" { print $2 }' <<<"$private")))

# Export name -> RVA, from the name table (its index is the export address table's) and the address table.
declare -A rva_of_index export_rva
while read -r index rva; do rva_of_index[$index]=$rva; done < <(
    sed -n '/^Export Address Table/,/^$/p' <<<"$private" |
        sed -nE 's/^[[:space:]]*\[ *([0-9]+)\] \+base\[ *[0-9]+\] ([0-9a-fA-F]+) Export RVA.*/\1 \2/p')
while read -r index name; do
    export_rva[$name]=${rva_of_index[$index]:-}
done < <(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$private" |
    sed -nE 's/^[[:space:]]*\[ *([0-9]+)\] ([^[:space:]]+)$/\1 \2/p')
[ ${#export_rva[@]} -gt 0 ] || fail "no export table found in $dll"

# Sections as "start end kind" in RVAs; kind is code for executable sections and data for the rest.
section_table=()
while read -r line; do
    if [[ $line =~ ^[0-9]+[[:space:]]+[^[:space:]]+[[:space:]]+([0-9a-fA-F]+)[[:space:]]+([0-9a-fA-F]+) ]]; then
        size=$((16#${BASH_REMATCH[1]}))
        start=$((16#${BASH_REMATCH[2]} - image_base))
        read -r flags
        kind=data
        [[ $flags == *CODE* ]] && kind=code
        section_table+=("$start $((start + size)) $kind")
    fi
done <<<"$sections"

section_kind() {
    local rva=$((16#$1)) entry start end kind
    for entry in "${section_table[@]}"; do
        read -r start end kind <<<"$entry"
        if [ "$rva" -ge "$start" ] && [ "$rva" -lt "$end" ]; then
            echo "$kind"
            return
        fi
    done
}

check_export() {
    local name=$1 want=$2
    local rva=${export_rva[$name]:-}
    if [ -z "$rva" ]; then
        local decorated
        decorated=$(printf '%s\n' "${!export_rva[@]}" | grep -F -- "$name" | head -n 3 | tr '\n' ' ' || true)
        fail "$name is not exported under its plain name${decorated:+ (found: $decorated)}"
        return
    fi
    local kind
    kind=$(section_kind "$rva")
    [ "$kind" = "$want" ] || fail "$name is exported from a ${kind:-unknown} section, expected $want"
}

for name in "${functions[@]}"; do check_export "$name" code; done
for name in "${variables[@]}"; do check_export "$name" data; done

# Windows' own DLLs, which every Windows installation has.
system_dll='^(kernel32|msvcrt|ucrtbase|ntdll|advapi32|user32|shell32|ole32|bcrypt|ws2_32)\.dll$|^api-ms-win-.*\.dll$'
check_imports() {
    local binary=$1 allowed=$2
    local dlls
    dlls=$("$objdump" -p "$binary" | sed -nE 's/^[[:space:]]*DLL Name: (.*)$/\1/p')
    while read -r imported; do
        [ -n "$imported" ] || continue
        local lower=${imported,,}
        if ! [[ $lower =~ $system_dll ]] && [ "$lower" != "$allowed" ]; then
            fail "$(basename "$binary") imports $imported"
        fi
    done <<<"$dlls"
}

check_imports "$dll" ""
shopt -s nullglob
tests=("$bin"/*test*.exe)
[ ${#tests[@]} -gt 0 ] || fail "no test programs in $bin"
programs=("$bin"/*.exe)
for program in "${programs[@]}"; do check_imports "$program" xqraidapi.dll; done

checked=$(( ${#functions[@]} + ${#variables[@]} ))
if [ "$failures" -ne 0 ]; then
    echo "$failures problem(s) in the Windows binaries"
    exit 1
fi
echo "ok: $checked exports of the public header, imports of XQRAIDAPI.dll and ${#programs[@]} program(s)"
