#!/usr/bin/env bash
# Checks the shared library's dynamic symbol table: every function and variable that a header of the
# library declares with the export macro is exported under its own name (the C API with C linkage, the
# internal functions with C++ linkage), and the library exports nothing with C linkage that no header
# declares.
# Usage: check_exports.sh LIBRARY SOURCE_DIR
set -euo pipefail

library=$1
source_dir=$2
failures=0

mapfile -t declared < <(cat "$source_dir"/include/*.h "$source_dir"/raidapi/*.h "$source_dir"/codehelp/*.h "$source_dir"/device_access/*.h \
    "$source_dir"/cmd/*.h "$source_dir"/platform/*.h |
    grep -E '^XQRAIDAPI[[:space:]]' | grep -v '#' |
    sed -E 's/[[:space:]]*(\[[^]]*\])*[[:space:]]*;.*$//; s/\(.*//; s/.*[^A-Za-z0-9_]([A-Za-z_][A-Za-z0-9_]*)[[:space:]]*$/\1/' |
    sort -u)
[ ${#declared[@]} -gt 50 ] || { echo "FAIL: only ${#declared[@]} exported names found in the headers"; exit 1; }

# Defined dynamic symbols, demangled, reduced to their unqualified names.
mapfile -t exported < <(nm -DC --defined-only "$library" | awk '{ $1 = ""; $2 = ""; print substr($0, 3) }' |
    sed -E 's/\(.*//' | sort -u)

# Looked up in sets rather than through `grep -q` in a pipe, whose early exit would make the writer of
# the pipe fail now and then under pipefail.
declare -A is_exported is_declared
for name in "${exported[@]}"; do is_exported[$name]=1; done
for name in "${declared[@]}"; do is_declared[$name]=1; done

for name in "${declared[@]}"; do
    [ -n "${is_exported[$name]:-}" ] || { echo "FAIL: $name is declared but not exported"; failures=$((failures + 1)); }
done

# Plain C names the library exports must all come from the headers (nothing leaks by accident).
# (Names beginning with two underscores belong to the toolchain, e.g. the sanitizers' runtime.)
mapfile -t c_names < <(nm -D --defined-only "$library" | awk '{ print $3 }' | grep -v -e '^_Z' -e '^__' | sort -u)
for name in "${c_names[@]}"; do
    [ -n "${is_declared[$name]:-}" ] || { echo "FAIL: $name is exported with C linkage but declared nowhere"; failures=$((failures + 1)); }
done

if [ "$failures" -ne 0 ]; then
    echo "0 passed, $failures failed"
    exit 1
fi
echo "${#declared[@]} passed, 0 failed"
