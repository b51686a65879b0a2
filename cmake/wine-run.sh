#!/usr/bin/env bash
# Runs a Windows test binary under the project's private Wine prefix.
set -e
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
: "${WINEPREFIX:=${LOWPATH_WINEPREFIX:-$here/../build/wineprefix}}"
export WINEPREFIX WINEARCH=win64 WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
# The test writes into a file, not into ctest's pipe: a process Wine starts
# on the test's behalf inherits its standard handles and may outlive it, and
# ctest would wait on the pipe it holds until the timeout.
out=$(mktemp)
trap 'rm -f "$out"' EXIT
status=0
wine "$@" >"$out" 2>&1 </dev/null || status=$?
cat "$out"
exit $status
