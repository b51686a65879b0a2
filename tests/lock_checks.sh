#!/bin/sh
# A lock as the compiler checks it: UNGUARDED, a use without the lock, must
# fail to compile with SAYS in the error, and the Windows-only sources that
# take it go through the same checks with the mingw-w64 headers for each
# TARGET, since gcc, which builds them, has no such checks.
# lock_checks.sh CLANG SOURCE_DIR UNGUARDED SAYS "TARGET..." FILE...
# (UNGUARDED and FILE from SOURCE_DIR)
set -u
clang=$1 src=$2 unguarded=$3 says=$4 targets=$5
shift 5
status=0
said=$("$clang" -std=c++20 -fsyntax-only -Wthread-safety -Werror -I"$src" -I"$src/sdk" "$src/$unguarded" 2>&1)
case "$said" in
  *"$says"*) ;;
  *)
    echo "$unguarded compiled, or failed for another reason than \"$says\":" >&2
    echo "$said" >&2
    status=1
    ;;
esac
for target in $targets; do
  gcc_dir=$(ls -d /usr/lib/gcc/$target/*-posix 2>/dev/null | head -n 1)
  if [ -z "$gcc_dir" ] || [ ! -d "/usr/$target/include" ]; then
    echo "no mingw-w64 headers for $target" >&2
    exit 1
  fi
  cxx=$gcc_dir/include/c++
  for file in "$@"; do
    "$clang" --target=$target -std=c++20 -fsyntax-only -Wall -Wextra -Wthread-safety -Werror \
      -DWIN32_LEAN_AND_MEAN -DNOMINMAX -DUNICODE -D_UNICODE -D_WIN32_WINNT=0x0601 \
      -isystem "$cxx" -isystem "$cxx/$target" -isystem "$cxx/backward" -isystem "/usr/$target/include" \
      -I"$src" -I"$src/sdk" "$src/$file" || { echo "$target: $file" >&2; status=1; }
  done
done
exit $status
