#!/usr/bin/env bash
# Fails, naming each file, when a C or C++ file of the tree differs from .clang-format.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
bad=0
while IFS= read -r -d '' f; do
  if ! clang-format --dry-run --Werror "$f" >/dev/null 2>&1; then
    echo "format: $f differs from .clang-format (clang-format -i $f)"
    bad=1
  fi
done < <(git ls-files -z '*.cpp' '*.h' '*.c')
exit $bad
