#!/usr/bin/env bash
# Removes the virtual driver profiles that tests register and did not remove
# (a test killed by its timeout), so that `devices` lists only the user's own.
# usage: remove_test_profiles.sh BIN_FOLDER   (WINEPREFIX and a wineserver set)
set -euo pipefail
bin=$1

# A profile is a test's only by a name the tests give, and for the short names
# also by the class the tests register it with; anything else stays.
is_test_profile() {
  local name=$1 clsid=$2
  case "$name" in
    "Lowpath Test Driver") return 0 ;;
  esac
  [[ "$name" =~ ^Lowpath\ (Signal\ Test\ [0-9]+|Worker\ Test\ [0-9]+-[0-9]+|Guide\ Test\ [0-9]+\ [0-9]+)$ ]] && return 0
  [[ "$name" =~ ^Lowpath\ Bad\ Driver\ Test\ [0-9]+\ .+$ ]] && return 0
  [[ "$name" =~ ^(e2e\ [A-Za-z0-9 ]+|bench\ Chain)$ && "$clsid" =~ ^\{6C1F0D10-[0-9A-F]{4}-4E2E-9A3B-[0-9A-F]{12}\}$ ]] && return 0
  [[ "$name" =~ ^[AB]$ && "$clsid" =~ ^\{5A1E000[12]-0000-4000-8000-00000000000[AB]\}$ ]] && return 0
  return 1
}

# Both registry views: tests register 64-bit and 32-bit drivers. A fresh
# prefix has no ASIO key at all: nothing to remove.
for view in 64 32; do
  keys=$(wine reg query 'HKLM\SOFTWARE\ASIO' /reg:$view </dev/null 2>/dev/null | tr -d '\r' |
    sed -n 's/^HKEY_LOCAL_MACHINE\\SOFTWARE\\\(WOW6432Node\\\)\{0,1\}ASIO\\//p') || true
  [ -n "$keys" ] || continue
  while IFS= read -r name; do
    clsid=$(wine reg query "HKLM\\SOFTWARE\\ASIO\\$name" /v CLSID /reg:$view </dev/null 2>/dev/null | tr -d '\r' |
      awk '$1 == "CLSID" { print toupper($3) }')
    is_test_profile "$name" "$clsid" || continue
    # The tool removes it from every view it is in.
    if wine "$bin/vasio_register.exe" remove "$name" </dev/null >/dev/null 2>&1; then
      echo "removed the stale test profile \"$name\""
    else
      echo "could not remove the stale test profile \"$name\"" >&2
    fi
  done <<<"$keys"
done
exit 0
