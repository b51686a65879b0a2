#!/usr/bin/env bash
# Leftover test profiles go at the start of a run; the user's own stay, also
# those whose names resemble a test's.
set -euo pipefail
root=$1
bin=$2
: "${WINEPREFIX:=$root/build/wineprefix}"
export WINEPREFIX WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
fail() { echo "FAIL: $*" >&2; status=1; }
status=0

add() { wine "$bin/vasio_register.exe" add "$1" "$2" Channels=2 </dev/null >/dev/null; }
registered() { wine reg query "HKLM\\SOFTWARE\\ASIO\\$1" /reg:64 </dev/null >/dev/null 2>&1; }

stale=("Lowpath Signal Test 596|{0B7C2F10-1111-4A2B-8C3D-4E5F60718293}"
  "Lowpath Worker Test 596-3|{0B7C2F10-2222-4A2B-8C3D-4E5F60718293}"
  "Lowpath Test Driver|{6A0E1D52-3C8B-4F5E-9B7A-2D4C6E8F0A13}"
  "e2e Routing|{6C1F0D10-0001-4E2E-9A3B-000000000001}"
  "e2e Real Driver|{6C1F0D10-0002-4E2E-9A3B-000000000001}"
  "A|{5A1E0001-0000-4000-8000-00000000000A}")
kept=("Lowpath Demo|{6C1F0D10-0001-4E2E-9A3B-0000000000DE}"
  "Lowpath Virtual ASIO|{9D978B45-F16B-425A-AA1D-AA3CF623491E}"
  "Lowpath Signal Test|{0B7C2F10-3333-4A2B-8C3D-4E5F60718293}"
  "e2e Studio|{0B7C2F10-4444-4A2B-8C3D-4E5F60718293}"
  "B|{0B7C2F10-5555-4A2B-8C3D-4E5F60718293}")
for p in "${stale[@]}"; do add "${p%%|*}" "${p#*|}"; done
# A profile of these names that is there already is someone's: left as it is.
ours=()
for p in "${kept[@]}"; do
  registered "${p%%|*}" && continue
  add "${p%%|*}" "${p#*|}"
  ours+=("${p%%|*}")
done

"$root/tools/remove_test_profiles.sh" "$bin"

for p in "${stale[@]}"; do registered "${p%%|*}" && fail "the stale test profile \"${p%%|*}\" is still registered"; done
for p in "${kept[@]}"; do
  registered "${p%%|*}" || fail "the profile \"${p%%|*}\" was removed"
done
for name in "${ours[@]}"; do wine "$bin/vasio_register.exe" remove "$name" </dev/null >/dev/null 2>&1 || true; done
[ $status -eq 0 ] && echo "stale test profiles removed, the others kept"
exit $status
