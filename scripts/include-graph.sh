#!/usr/bin/env bash
# Prints which folders the sources of each folder include from, one line per folder, in the library's
# layer order and then the rest: "FOLDER -> FOLDER (N includes), ...". A quoted include is resolved the
# way the build resolves it (the folder itself first, then the folders it may see); a header found in no
# folder of the project, such as a system or package header, is not shown.
set -euo pipefail
cd "$(dirname "$0")/.."
folders=(include platform codehelp device_access cmd raidapi sim/protocol sim/controller sim/machine sim/fronts sim/layers tools/xqraid/core tools/xqraid/views tools/xqraid/changes tools/xqraid/service tools/xqraid/service/redfish tools/xqraid/cli tools/xqraid-sim tools/xqraid-sim-image
         examples tests/unit tests/sim tests/api tests/threads tests/tool tests/e2e bench)
where() {  # the folder that holds header $1, looked up from folder $2 first
  local header=$1 from=$2 folder
  [ -f "$from/$header" ] && { echo "$from"; return; }
  for folder in "${folders[@]}"; do [ -f "$folder/$header" ] && { echo "$folder"; return; }; done
  return 0
}
for folder in "${folders[@]}"; do
  [ -d "$folder" ] || continue
  declare -A count=()
  while read -r header; do
    target=$(where "$header" "$folder")
    [ -n "$target" ] && [ "$target" != "$folder" ] && count[$target]=$(( ${count[$target]:-0} + 1 ))
  done < <(cat "$folder"/*.cpp "$folder"/*.h "$folder"/*.c 2>/dev/null |
           sed -nE 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]([^">]+)[">].*/\1/p')
  line=
  for target in "${folders[@]}"; do
    [ -n "${count[$target]:-}" ] && line+="${line:+, }$target (${count[$target]})"
  done
  echo "$folder -> ${line:-nothing of the project}"
  unset count
done
