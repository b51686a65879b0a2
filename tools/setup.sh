#!/usr/bin/env bash
# Installs every Debian package the build and the tests need, when missing, and
# creates the project's private Wine prefix under build/. Safe to run again.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

packages=(
  cmake ninja-build python3 unzip
  gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev
  # The 32-bit worker, for drivers that exist only as 32-bit DLLs.
  gcc-mingw-w64-i686-posix g++-mingw-w64-i686-posix binutils-mingw-w64-i686 mingw-w64-i686-dev
  wine wine64 wine32:i386 xvfb xauth x11-utils
  clang libclang-rt-14-dev googletest
  # The tree's format and static analysis are checked by the test run.
  clang-format clang-tidy
  # Wine's own fonts, a recommendation of Wine's and so skipped below; see the
  # Marlett font further down.
  fonts-wine
  # The release's HTML guide, and a picture of it for the test run.
  python3-markdown wkhtmltopdf
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo dpkg --add-architecture i386
  fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

export WINEPREFIX="$root/build/wineprefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# A prefix made before 32-bit Wine was installed has an empty syswow64, and
# then no program starts in it at all: make it again.
if [ -f "$WINEPREFIX/system.reg" ] && [ ! -f "$WINEPREFIX/drive_c/windows/syswow64/kernel32.dll" ]; then
  echo "setup: the Wine prefix has no 32-bit part; making it again"
  wineserver -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
fi
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "setup: creating the Wine prefix in build/wineprefix"
  mkdir -p "$root/build"
  wineboot -i >/dev/null 2>&1 || true
  wineserver -w
  [ -f "$WINEPREFIX/system.reg" ] || { echo "setup: the Wine prefix could not be created" >&2; exit 1; }
fi
# Wine draws the caption buttons with its Marlett symbol font; without it the
# close box is the plain letter "r". This Wine looks for its own fonts beside
# its data folder, not in it, so it never finds /usr/share/wine/fonts: the
# prefix gets a copy, also a prefix made before.
marlett=/usr/share/wine/fonts/marlett.ttf
[ -f "$marlett" ] || { echo "setup: Wine's Marlett font $marlett is missing (fonts-wine)" >&2; exit 1; }
fonts="$WINEPREFIX/drive_c/windows/Fonts"
if ! cmp -s "$marlett" "$fonts/marlett.ttf"; then
  mkdir -p "$fonts"
  cp "$marlett" "$fonts/marlett.ttf"
fi
# Xvfb runs no window manager: Wine then draws the title bars itself, so that
# dialogs and their screenshots look as they do on Windows.
if ! grep -q '"Managed"="N"' "$WINEPREFIX/user.reg" 2>/dev/null; then
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f </dev/null >/dev/null 2>&1
  wineserver -w
fi
