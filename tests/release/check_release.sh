#!/usr/bin/env bash
# Builds the release archive from this build and checks what a user receives:
# the files, that every binary is of its bitness and needs only system DLLs
# (the component also the host's shared library), that Windows reads
# version 2.2 from each, and that the HTML guide shows what its source says
# with pictures of the drivers the release ships.
set -euo pipefail
root=$1
bin=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

docs=()
[ -d "$root/docs" ] && docs=(--docs "$root/docs")
archive=$(python3 "$root/tools/make_release.py" "$bin" "$work" "${docs[@]}")
[ "$(basename "$archive")" = "lowpath-2.2-win64.zip" ] || fail "archive named $archive"

expected="ASIOserv.exe
ASIOserv64.exe
README.txt
lowpath.dll
virtual-asio-driver/README.txt
virtual-asio-driver/lowpath_virtual_asio.dll
virtual-asio-driver/lowpath_virtual_asio32.dll
virtual-asio-driver/vasio_register.exe"
actual=$(unzip -Z1 "$archive" | grep -v '^docs/' | sort)
[ "$actual" = "$expected" ] || fail "archive holds:
$actual"
unzip -Z1 "$archive" | grep -qi 'tunewright_shared' && fail "the host's shared library is in the archive"
# Of the docs folder only the guide and the pictures it shows: nothing the
# developers keep there for themselves.
if [ -d "$root/docs" ]; then
  shown=$(grep -o '!\[[^]]*\]([^) ]*' "$root/docs/user-guide.md" | sed 's/.*(//' | sort -u | sed 's|^|docs/|')
  expected_docs=$(printf '%s\n' docs/user-guide.html docs/user-guide.md $shown | sort)
  actual_docs=$(unzip -Z1 "$archive" | grep '^docs/' | grep -v '/$' | sort)
  [ "$actual_docs" = "$expected_docs" ] || fail "the archive's docs/ holds:
$actual_docs
instead of:
$expected_docs"
fi

mkdir "$work/x"
(cd "$work/x" && unzip -q "$archive")
system='^(kernel32|user32|gdi32|comctl32|comdlg32|advapi32|ole32|oleaut32|shell32|shlwapi|uxtheme|winmm|version|msvcrt|ws2_32|bcrypt|rpcrt4|api-ms-win-.*)\.dll$'
# Each binary with the bitness it is for: the 32-bit worker and driver exist
# for drivers a 64-bit process cannot load.
binaries="lowpath.dll:pei-x86-64 ASIOserv64.exe:pei-x86-64 ASIOserv.exe:pei-i386
virtual-asio-driver/lowpath_virtual_asio.dll:pei-x86-64 virtual-asio-driver/lowpath_virtual_asio32.dll:pei-i386
virtual-asio-driver/vasio_register.exe:pei-x86-64"
for entry in $binaries; do
  f=${entry%%:*}
  format=${entry#*:}
  objdump=x86_64-w64-mingw32-objdump
  [ "$format" = pei-i386 ] && objdump=i686-w64-mingw32-objdump
  "$objdump" -f "$work/x/$f" | grep -q "file format $format\$" || fail "$f is not $format"
  imports=$("$objdump" -p "$work/x/$f" | awk '/DLL Name:/ {print tolower($3)}')
  [ -n "$imports" ] || fail "$f: no imports read"
  for dll in $imports; do
    if [[ "$dll" =~ $system ]]; then continue; fi
    if [ "$f" = lowpath.dll ] && [ "$dll" = tunewright_shared.dll ]; then continue; fi
    fail "$f imports $dll"
  done
  echo "$f ($format) imports: $(echo $imports)"
done

winpath() { local p="Z:$1"; echo "${p//\//\\}"; }
versions=$("$root/cmake/wine-run.sh" "$bin/version_info.exe" "$(winpath "$work/x/lowpath.dll")" \
  "$(winpath "$work/x/ASIOserv64.exe")" "$(winpath "$work/x/ASIOserv.exe")" \
  "$(winpath "$work/x/virtual-asio-driver/lowpath_virtual_asio.dll")" \
  "$(winpath "$work/x/virtual-asio-driver/lowpath_virtual_asio32.dll")" | tr -d '\r')
echo "$versions"
[ "$(echo "$versions" | wc -l)" -eq 5 ] || fail "version lines: $versions"
echo "$versions" | while IFS='|' read -r file fixed filever prodver product description; do
  [ "$fixed" = 2.2 ] && [ "$filever" = 2.2 ] && [ "$prodver" = 2.2 ] && [ "$product" = Lowpath ] &&
    [ -n "$description" ] && [ "$description" != - ] || fail "version of $file: $fixed $filever $prodver $product"
done
# The guide as a user opens it: an HTML page with its pictures beside it,
# named by README.txt, and rendered to a picture a person can look at.
guide=docs/user-guide.html
[ -f "$work/x/$guide" ] || fail "no $guide in the archive"
tr -d '\r' <"$work/x/README.txt" | grep -qF 'docs\user-guide.html' || fail "README.txt does not say where the guide is"
grep -q '<table>' "$work/x/$guide" || fail "$guide has no tables: the Markdown was not rendered"
pictures=$(grep -o '<img [^>]*src="[^"]*"' "$work/x/$guide" | sed 's/.*src="//; s/"$//')
[ -n "$pictures" ] || fail "$guide shows no pictures"
for p in $pictures; do
  [ -f "$work/x/docs/$p" ] || fail "$guide shows $p, which is not in the archive"
done
python3 "$root/tests/release/check_guide_html.py" "$work/x" "$root/docs/user-guide.md" ||
  fail "$guide does not show what the guide says"
command -v wkhtmltoimage >/dev/null || fail "wkhtmltoimage is missing: run tools/setup.sh"
shots="$bin/../screenshots"
mkdir -p "$shots"
QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work" wkhtmltoimage --quiet --enable-local-file-access --width 900 \
  --quality 10 "$work/x/$guide" "$shots/user_guide_page.png" 2>/dev/null || fail "the guide could not be rendered"
[ "$(head -c 8 "$shots/user_guide_page.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] ||
  fail "the rendered guide is not a PNG file"
echo "guide rendered: $(cd "$shots" && pwd)/user_guide_page.png, $(echo $pictures | wc -w) pictures"
echo "release archive ok: $(unzip -Z1 "$archive" | wc -l) entries"
