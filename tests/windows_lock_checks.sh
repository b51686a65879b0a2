#!/bin/sh
# Windows-only sources through clang's lock checks with the mingw-w64
# headers, since gcc, which builds them, has no such checks.
# windows_lock_checks.sh CLANG SOURCE_DIR TARGET FILE... (FILE from SOURCE_DIR)
set -u
clang=$1 src=$2 target=$3
shift 3
gcc_dir=$(ls -d /usr/lib/gcc/$target/*-posix 2>/dev/null | head -n 1)
if [ -z "$gcc_dir" ] || [ ! -d "/usr/$target/include" ]; then
  echo "no mingw-w64 headers for $target" >&2
  exit 1
fi
cxx=$gcc_dir/include/c++
status=0
for file in "$@"; do
  "$clang" --target=$target -std=c++20 -fsyntax-only -Wall -Wextra -Wthread-safety -Werror \
    -DWIN32_LEAN_AND_MEAN -DNOMINMAX -DUNICODE -D_UNICODE -D_WIN32_WINNT=0x0601 \
    -isystem "$cxx" -isystem "$cxx/$target" -isystem "$cxx/backward" -isystem "/usr/$target/include" \
    -I"$src" -I"$src/sdk" "$src/$file" || { echo "$target: $file" >&2; status=1; }
done
exit $status
