# Sourced by the other scripts: the build folders, the Wine prefix and a display.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEPREFIX="$root/build/wineprefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
win_build="$root/build/win"
native_build="$root/build/native"
# LOWPATH_JOBS bounds the builds' parallelism (on a machine others share).
jobs=${LOWPATH_JOBS:-$(nproc)}

# The 64-bit build also builds the 32-bit worker and driver, in build/win32,
# into build/win/bin; that inner build takes its parallelism from the variable.
build_windows() {
  cmake -S "$root" -B "$win_build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  CMAKE_BUILD_PARALLEL_LEVEL="$jobs" cmake --build "$win_build" -j "$jobs"
}

build_native() {
  CC=clang CXX=clang++ cmake -S "$root" -B "$native_build" -G Ninja -DLOWPATH_NATIVE=ON -DLOWPATH_FUZZ=ON \
    -DCMAKE_BUILD_TYPE=Debug >/dev/null
  cmake --build "$native_build" -j "$jobs"
}

# The worker's threads under ThreadSanitizer.
tsan_build="$root/build/tsan"
build_tsan() {
  CC=clang CXX=clang++ cmake -S "$root" -B "$tsan_build" -G Ninja -DLOWPATH_NATIVE=ON -DLOWPATH_TSAN=ON \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$tsan_build" -j "$jobs"
}

# Wine needs a display for windows; start a private Xvfb unless one is given.
xvfb_pid=""
start_display() {
  if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then return; fi
  for n in $(seq 90 130); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    export DISPLAY=":$n"
    for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && return; sleep 0.1; done
    kill "$xvfb_pid" 2>/dev/null || true
  done
  echo "no display could be started" >&2
  return 1
}

stop_display() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
}

# One wineserver for the whole run. Its first client starts Wine's background
# services, which inherit that client's standard handles: start them here, on
# /dev/null, or ctest would wait on pipes they hold open until its timeout.
start_wine() {
  wineserver -p 2>/dev/null || true
  wine cmd.exe /c exit </dev/null >/dev/null 2>&1 || true
}

stop_wine() {
  wineserver -k 2>/dev/null || true
}
