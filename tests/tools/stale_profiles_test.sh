#!/usr/bin/env bash
# Leftover test profiles go at the start of a run, from both registry views;
# the user's own stay, also those whose names resemble a test's.
set -euo pipefail
root=$1
bin=$2
: "${WINEPREFIX:=$root/build/wineprefix}"
export WINEPREFIX WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
fail() { echo "FAIL: $*" >&2; status=1; }
status=0

# NAME|CLSID|VIEW: the view a profile is added in (64, 32 or both).
add() { wine "$bin/vasio_register.exe" add "$1" "$2" --view "$3" Channels=2 </dev/null >/dev/null; }
registered_in() { wine reg query "HKLM\\SOFTWARE\\ASIO\\$1" /reg:"$2" </dev/null >/dev/null 2>&1; }
registered() { registered_in "$1" 64 || registered_in "$1" 32; }
field() { echo "$1" | cut -d'|' -f"$2"; }

stale=("Lowpath Signal Test 596|{0B7C2F10-1111-4A2B-8C3D-4E5F60718293}|64"
  "Lowpath Worker Test 596-3|{0B7C2F10-2222-4A2B-8C3D-4E5F60718293}|32"
  "Lowpath Worker Test 596-4|{0B7C2F10-6666-4A2B-8C3D-4E5F60718293}|both"
  "Lowpath Test Driver|{6A0E1D52-3C8B-4F5E-9B7A-2D4C6E8F0A13}|64"
  "e2e Routing|{6C1F0D10-0001-4E2E-9A3B-000000000001}|64"
  "e2e Real Driver|{6C1F0D10-0002-4E2E-9A3B-000000000001}|32"
  "A|{5A1E0001-0000-4000-8000-00000000000A}|64")
kept=("Lowpath Demo|{6C1F0D10-0001-4E2E-9A3B-0000000000DE}|64"
  "Lowpath Virtual ASIO|{9D978B45-F16B-425A-AA1D-AA3CF623491E}|both"
  "Lowpath Signal Test|{0B7C2F10-3333-4A2B-8C3D-4E5F60718293}|32"
  "e2e Studio|{0B7C2F10-4444-4A2B-8C3D-4E5F60718293}|64"
  "B|{0B7C2F10-5555-4A2B-8C3D-4E5F60718293}|32")
for p in "${stale[@]}"; do add "$(field "$p" 1)" "$(field "$p" 2)" "$(field "$p" 3)"; done
# A profile of these names that is there already is someone's: left as it is.
# Those this test adds go however it ends, and their going is checked: the
# script removes none of them, so one left behind would stay in the prefix and
# fail every later test that expects only the user's drivers.
ours=()
remove_ours() {
  local name said
  for name in "${ours[@]}"; do
    for _ in 1 2 3; do
      registered "$name" || continue 2
      said=$(wine "$bin/vasio_register.exe" remove "$name" </dev/null 2>&1) || true
    done
    registered "$name" && fail "the profile \"$name\" this test added could not be removed: $said"
  done
  ours=()
}
trap remove_ours EXIT
for p in "${kept[@]}"; do
  registered "$(field "$p" 1)" && continue
  add "$(field "$p" 1)" "$(field "$p" 2)" "$(field "$p" 3)"
  ours+=("$(field "$p" 1)")
done

"$root/tools/remove_test_profiles.sh" "$bin"

for p in "${stale[@]}"; do
  registered "$(field "$p" 1)" && fail "the stale test profile \"$(field "$p" 1)\" is still registered"
done
for p in "${kept[@]}"; do
  registered "$(field "$p" 1)" || fail "the profile \"$(field "$p" 1)\" was removed"
done
remove_ours
[ $status -eq 0 ] && echo "stale test profiles removed, the others kept"
exit $status
