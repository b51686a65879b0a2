#!/bin/sh
# The worker's locks as the compiler checks them: a call made without the
# worker's lock must fail to compile, and the Windows-only sources (its ports,
# reader and main, the SRW lock on their side) go through clang's analysis
# with the mingw-w64 headers for both bitnesses, since gcc, which builds
# them, has no such checks.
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
  gcc_dir=$(ls -d /usr/lib/gcc/$target/*-posix 2>/dev/null | head -n 1)
  if [ -z "$gcc_dir" ] || [ ! -d "/usr/$target/include" ]; then
    echo "no mingw-w64 headers for $target" >&2
    exit 1
  fi
  cxx=$gcc_dir/include/c++
  for file in main.cpp windows_ports.cpp request_reader.cpp platform_win.cpp worker.cpp request_loop.cpp; do
    "$clang" --target=$target -std=c++20 -fsyntax-only -Wall -Wextra -Wthread-safety -Werror \
      -DWIN32_LEAN_AND_MEAN -DNOMINMAX -DUNICODE -D_UNICODE -D_WIN32_WINNT=0x0601 \
      -isystem "$cxx" -isystem "$cxx/$target" -isystem "$cxx/backward" -isystem "/usr/$target/include" \
      -I"$src" -I"$src/sdk" "$src/asioserv/$file" || { echo "$target: asioserv/$file" >&2; status=1; }
  done
done
exit $status
