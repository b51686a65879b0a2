#!/usr/bin/env bash
# The shipped DLL exports exactly the undecorated entry and imports only
# system DLLs and the host's shared library: copying it is the installation.
# comctl32 only late; no debug sections in the image.
set -euo pipefail
dll=$1
dump=$(x86_64-w64-mingw32-objdump -p "$dll")
exports=$(awk '/\[Ordinal\/Name Pointer\] Table/{on=1; next} on && /^[ \t]*\[/{print $NF} on && /^$/{on=0}' <<<"$dump")
echo "exports: $exports"
[ "$exports" = "tunewright_get_interface" ] || { echo "unexpected export table" >&2; exit 1; }
imports=$(grep -i 'DLL Name:' <<<"$dump" | awk '{print tolower($3)}' | sort -u)
echo "imports:" $imports
allowed='^(kernel32|user32|gdi32|advapi32|ole32|oleaut32|shell32|comctl32|comdlg32|uxtheme|msvcrt|ucrtbase|ws2_32|rpcrt4|winmm|api-ms-win-[a-z0-9-]+|tunewright_shared)\.dll$'
bad=$(grep -v -E "$allowed" <<<"$imports" || true)
[ -z "$bad" ] || { echo "non-system imports: $bad" >&2; exit 1; }
# comctl32 is bound at its first call (component/comctl32_late.def): loaded
# with the DLL it starts the host's display driver before the worker starts.
! grep -qx comctl32.dll <<<"$imports" || { echo "comctl32.dll is imported at load time" >&2; exit 1; }
# Wine reads a whole image into memory: the debug sections live in the
# .debug file beside the DLL.
! grep -q debug_info <<<"$(x86_64-w64-mingw32-objdump -h "$dll")" || { echo "debug sections in the image" >&2; exit 1; }
