#!/usr/bin/env bash
# Checks that every C and C++ source of the project is laid out as .clang-format says, and names the
# files that are not; with --fix, lays them out so. It ends with one line saying how many files it read
# and whether each is laid out so, and exits 1 when one is not.
set -euo pipefail
cd "$(dirname "$0")/.."
fix=
[ "${1:-}" = "--fix" ] && fix=1
format=$(command -v clang-format || command -v clang-format-14 || true)
[ -n "$format" ] || { echo "error: clang-format is missing (bash scripts/deps.sh)" >&2; exit 1; }
mapfile -t files < <(git ls-files -- '*.c' '*.cpp' '*.h' '*.hpp' '*.cc' | sort)
if [ -n "$fix" ]; then
  printf '%s\0' "${files[@]}" | xargs -0 -n 32 -P "$(nproc)" "$format" -i --style=file
  exit 0
fi
bad=()
while IFS= read -r file; do bad+=("$file"); done < <(
  printf '%s\0' "${files[@]}" |
    xargs -0 -n 16 -P "$(nproc)" sh -c 'for f; do "$0" --style=file "$f" | cmp -s - "$f" || echo "$f"; done' "$format" |
    sort)
for file in "${bad[@]}"; do echo "not laid out as .clang-format says: $file"; done
if [ ${#bad[@]} -eq 0 ]; then
  echo "format: all ${#files[@]} C and C++ files laid out as .clang-format says"
else
  echo "format: ${#bad[@]} of ${#files[@]} C and C++ files not laid out as .clang-format says (scripts/format-check.sh --fix)"
  exit 1
fi
