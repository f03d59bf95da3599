#!/usr/bin/env bash
# Runs the cases of tool-cases.txt on the Linux xqraid and on xqraid.exe under wine, each case in a
# folder of its own per program, and compares what they print (line ends made alike) and their exit
# statuses. Writes one line per case to RESULTS: "0 NAME" when both agree, "1 NAME" when not, with the
# differences in RESULTS.diff.
#
# usage: tool_compare.sh LINUX_XQRAID WINE WINDOWS_BIN SCRATCH RESULTS
set -uo pipefail
linux_tool=$1 wine=$2 windows_bin=$3 scratch=$4 results=$5
here=$(cd "$(dirname "$0")" && pwd)
project=$(cd "$here/../.." && pwd)
cases="$here/tool-cases.txt"
: >"$results"
: >"$results.diff"
rm -rf "$scratch" && mkdir -p "$scratch/machines"

# The tool tests' machine descriptions, each raw string of machines.h as a file of its own.
/usr/bin/python3 - "$project/tests/tool/machines.h" "$scratch/machines" <<'PY'
import re, sys
text = open(sys.argv[1]).read()
for name, body in re.findall(r'const char \*(k\w+) = R"\((.*?)\)";', text, re.S):
    open(f"{sys.argv[2]}/{name}.json", "w").write(body)
PY
cp "$project/examples/desired.yaml" "$project/examples/degraded.json" "$scratch/machines/"

# run_side SIDE FOLDER COMMANDS: runs each command line of the case in FOLDER, all output to FOLDER/out.
run_side() {
  local side=$1 folder=$2 commands=$3 line status
  mkdir -p "$folder"
  : >"$folder/out"
  while IFS= read -r line; do
    [ -n "$line" ] || continue
    local args=()
    read -r -a args <<<"$line"
    local i
    for i in "${!args[@]}"; do
      # @NAME: the file, copied into the folder and named relatively, so both sides print one name.
      if [[ ${args[$i]} =~ ^(.*)@([A-Za-z0-9_.]+)$ ]]; then
        local prefix=${BASH_REMATCH[1]} file=${BASH_REMATCH[2]}
        [ -f "$scratch/machines/$file" ] || file="$file.json"
        cp "$scratch/machines/$file" "$folder/$file"
        args[$i]="$prefix$file"
      fi
    done
    status=0
    if [ "$side" = linux ]; then
      (cd "$folder" && "$linux_tool" "${args[@]}" </dev/null >stdout 2>stderr) || status=$?
    else
      (cd "$folder" && "$wine" "$windows_bin/xqraid.exe" "${args[@]}" </dev/null >stdout 2>stderr) || status=$?
    fi
    { echo "\$ xqraid $line"; echo "exit $status"; cat "$folder/stdout"; echo "-- stderr"; cat "$folder/stderr"; } |
      sed 's/\r$//' >>"$folder/out"
  done < <(sed 's/ ; /\n/g' <<<"$commands")
}

while read -r name commands; do
  case "$name" in '' | '#'*) continue ;; esac
  run_side linux "$scratch/linux/$name" "$commands"
  run_side windows "$scratch/windows/$name" "$commands"
  if diff -u "$scratch/linux/$name/out" "$scratch/windows/$name/out" >"$scratch/$name.diff"; then
    echo "0 $name" >>"$results"
  else
    echo "1 $name" >>"$results"
    { echo "== $name"; cat "$scratch/$name.diff"; } >>"$results.diff"
  fi
done <"$cases"
