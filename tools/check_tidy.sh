#!/usr/bin/env bash
# Fails, with each finding, when clang-tidy (.clang-tidy) finds something in the
# portable core or the worker's library: the native build's own sources, as it
# compiles them (its compile_commands.json), the tests and fuzz targets left out.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build/native}
jobs=${LOWPATH_JOBS:-$(nproc)}
db="$build/compile_commands.json"
[ -f "$db" ] || { echo "tidy: $db is missing: build the native tree first" >&2; exit 1; }
out=$(mktemp)
trap 'rm -f "$out"' EXIT
python3 - "$db" "$root" <<'PY' | xargs -0 -r -P "$jobs" -n 2 clang-tidy -p "$build" --quiet >"$out" 2>/dev/null
import json, os, sys
root = sys.argv[2] + "/"
for entry in json.load(open(sys.argv[1])):
    f = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
    if f.startswith(root) and not f[len(root):].startswith(("tests/", "fuzz/", "build/")):
        sys.stdout.write(f + "\0")
PY
status=$?
if [ $status -ne 0 ] || grep -q "warning:\|error:" "$out"; then
  sed "s|$root/||" "$out"
  echo "tidy: clang-tidy found the above (fix it, or mark the line: // NOLINT(check): why)" >&2
  exit 1
fi
