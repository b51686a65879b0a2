# Cross toolchain for the shipped Windows x64 binaries (posix thread model).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(LOWPATH_MINGW x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
