#!/bin/sh
# The worker's locks as the compiler checks them: a call made without the
# worker's lock must fail to compile, and the Windows-only sources (its ports,
# reader and main, the SRW lock on their side, the system's primitives) go
# through the same checks for both bitnesses.
# check_locks.sh CLANG SOURCE_DIR
set -u
clang=$1 src=$2
status=0
said=$("$clang" -std=c++20 -fsyntax-only -Wthread-safety -Werror -I"$src" -I"$src/sdk" \
  "$src/tests/asioserv/unguarded_call.cpp" 2>&1)
case "$said" in
  *"calling function 'ring_bytes' requires holding mutex"*) ;;
  *)
    echo "a call without the worker's lock compiled, or failed for another reason:" >&2
    echo "$said" >&2
    status=1
    ;;
esac
for target in x86_64-w64-mingw32 i686-w64-mingw32; do
  "$src/tests/windows_lock_checks.sh" "$clang" "$src" $target asioserv/main.cpp asioserv/windows_ports.cpp \
    asioserv/request_reader.cpp asioserv/worker.cpp asioserv/request_loop.cpp corekit/system_win.cpp || status=1
done
exit $status
