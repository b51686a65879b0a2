#!/usr/bin/env bash
# Runs a Windows test binary under the project's private Wine prefix.
set -e
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
: "${WINEPREFIX:=${LOWPATH_WINEPREFIX:-$here/../build/wineprefix}}"
export WINEPREFIX WINEARCH=win64 WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
exec wine "$@"
