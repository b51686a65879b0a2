# Shared settings for the project's own targets.

# Warnings are errors for our own code only, never for GoogleTest.
# With clang the locks' annotations are checked too (corekit/thread_annotations.h).
function(lowpath_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror -Wno-missing-field-initializers)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${target} PRIVATE -Wthread-safety)
  endif()
endfunction()

# Windows targets see the system headers without min/max macros and as Unicode.
function(lowpath_windows_defs target)
  if(WIN32)
    target_compile_definitions(${target} PRIVATE WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE _WIN32_WINNT=0x0601)
  endif()
endfunction()

# A test executable per subsystem; ctest runs it (through Wine for Windows
# builds) under a watchdog so a hang fails instead of eating the CI budget.
function(lowpath_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  lowpath_warnings(${name})
  lowpath_windows_defs(${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
endfunction()

# A subsystem folder that may not exist yet in every branch of the tree.
macro(lowpath_optional_subdirectory dir)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
    add_subdirectory(${dir})
  endif()
endmacro()

# The version resource of a shipped binary (file and product version, names).
set(LOWPATH_VERSION_MAJOR 2)
set(LOWPATH_VERSION_MINOR 2)
set(LOWPATH_VERSION "${LOWPATH_VERSION_MAJOR}.${LOWPATH_VERSION_MINOR}")
function(lowpath_version_resource target filename description)
  if(NOT WIN32)
    return()
  endif()
  set(VR_FILENAME ${filename})
  set(VR_DESCRIPTION ${description})
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(VR_FILETYPE VFT_APP)
  else()
    set(VR_FILETYPE VFT_DLL)
  endif()
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()

# Wine reads a whole image into memory, debug sections too: a shipped binary
# keeps them in a file beside it, which debuggers find through the link.
function(lowpath_split_debug target)
  add_custom_command(
    TARGET ${target}
    POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> $<TARGET_FILE:${target}>.debug
    COMMAND ${CMAKE_OBJCOPY} --strip-debug --add-gnu-debuglink=$<TARGET_FILE:${target}>.debug $<TARGET_FILE:${target}>
    WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
    VERBATIM)
endfunction()
