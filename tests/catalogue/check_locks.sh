#!/bin/sh
# The catalogue's lock as the compiler checks it: its mappings read without
# it must fail to compile, and the Windows-only code that takes it (the
# workers' listings, the page and its reading of the drivers) passes the same
# checks as the portable code.
# check_locks.sh CLANG SOURCE_DIR
set -u
clang=$1 src=$2
status=0
said=$("$clang" -std=c++20 -fsyntax-only -Wthread-safety -Werror -I"$src" -I"$src/sdk" \
  "$src/tests/catalogue/unguarded_mappings.cpp" 2>&1)
case "$said" in
  *"calling function 'mappings' requires holding mutex"*) ;;
  *)
    echo "the mappings read without the catalogue's lock compiled, or failed for another reason:" >&2
    echo "$said" >&2
    status=1
    ;;
esac
"$src/tests/windows_lock_checks.sh" "$clang" "$src" x86_64-w64-mingw32 catalogue/catalogue_platform_win.cpp \
  catalogue/device_catalogue.cpp catalogue/driver_enumeration.cpp catalogue/channel_mapping_records.cpp \
  ui/driver_reading.cpp ui/preferences_page.cpp || status=1
exit $status
