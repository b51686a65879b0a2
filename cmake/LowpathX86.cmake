# The 64-bit build drives the 32-bit one (a tree of its own beside this one,
# build/win32 for build/win) and has it write its binaries into this build's
# bin folder. Targets that need them depend on `x86`.
include(ExternalProject)

find_program(LOWPATH_I686_CXX i686-w64-mingw32-g++-posix)
if(NOT LOWPATH_I686_CXX)
  message(FATAL_ERROR "the 32-bit worker needs i686-w64-mingw32-g++-posix (tools/setup.sh installs it)")
endif()
set(LOWPATH_X86_BUILD_DIR ${CMAKE_BINARY_DIR}32 CACHE PATH "The 32-bit build's tree")

# The 32-bit binaries, by the names they have in bin/.
set(LOWPATH_X86_WORKER ${CMAKE_BINARY_DIR}/bin/ASIOserv.exe)
set(LOWPATH_X86_DRIVER ${CMAKE_BINARY_DIR}/bin/lowpath_virtual_asio32.dll)

ExternalProject_Add(x86
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${LOWPATH_X86_BUILD_DIR}
  CMAKE_GENERATOR ${CMAKE_GENERATOR}
  CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-w64-i686.cmake
             -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
             -DLOWPATH_BIN_DIR=${CMAKE_BINARY_DIR}/bin
  # Its own build decides what is out of date.
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${LOWPATH_X86_WORKER} ${LOWPATH_X86_DRIVER}
  USES_TERMINAL_BUILD ON)

# A test that the 32-bit build made, run from bin/ like the others.
function(lowpath_add_x86_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_test(NAME ${name} COMMAND ${PROJECT_SOURCE_DIR}/cmake/wine-run.sh ${CMAKE_BINARY_DIR}/bin/${name}.exe
                                --gtest_color=no)
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
endfunction()
