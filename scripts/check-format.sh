#!/usr/bin/env bash
# Fails when a C++ file of the tree is not laid out as .clang-format says, naming each place.
# Usage: check-format.sh [CLANG_FORMAT]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
format=${1:-clang-format}
cd "$root"
if git rev-parse --is-inside-work-tree > /dev/null 2>&1; then
  mapfile -t files < <(git ls-files '*.cpp' '*.h')
else
  mapfile -t files < <(find . -path './build*' -prune -o \( -name '*.cpp' -o -name '*.h' \) -print | sort)
fi
"$format" --dry-run -Werror "${files[@]}"
echo "format: ${#files[@]} files as .clang-format lays them out"
