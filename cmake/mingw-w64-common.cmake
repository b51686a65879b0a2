# What both Windows toolchains share; the including file sets
# CMAKE_SYSTEM_PROCESSOR and LOWPATH_MINGW (the target triplet) first.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${LOWPATH_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${LOWPATH_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${LOWPATH_MINGW}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${LOWPATH_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Copying the files must be the whole installation: no runtime DLL beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
# ctest runs every Windows binary through Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
