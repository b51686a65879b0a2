# Cross toolchain for the 32-bit worker and the 32-bit virtual driver (posix
# thread model), for drivers that exist only as 32-bit DLLs.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(LOWPATH_MINGW i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
# SSE2 arithmetic, not x87: the x87's extended precision would round the
# conversions differently from the 64-bit worker, and the vector conversion
# needs SSE2 anyway.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
