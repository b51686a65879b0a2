# libFuzzer targets of the native clang build. The libraries a target links are
# built with coverage instrumentation too, so that the fuzzer steers by the
# code under test and not only by its harness.

set(LOWPATH_FUZZ_SECONDS 15 CACHE STRING "How long ctest runs each fuzz target")

# Every library of the project that target links, directly or through others;
# imported ones and GoogleTest are not ours to instrument.
function(lowpath_project_libraries target out)
  set(seen "")
  set(todo ${target})
  while(todo)
    list(POP_FRONT todo current)
    get_target_property(type ${current} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(deps ${current} INTERFACE_LINK_LIBRARIES)
    else()
      get_target_property(deps ${current} LINK_LIBRARIES)
    endif()
    if(NOT deps)
      continue()
    endif()
    foreach(dep IN LISTS deps)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" dep "${dep}")
      if(NOT TARGET ${dep} OR dep IN_LIST seen)
        continue()
      endif()
      get_target_property(imported ${dep} IMPORTED)
      get_target_property(dir ${dep} SOURCE_DIR)
      if(imported OR NOT dir MATCHES "^${PROJECT_SOURCE_DIR}(/|$)")
        continue()
      endif()
      list(APPEND seen ${dep})
      list(APPEND todo ${dep})
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# Coverage instrumentation without libFuzzer's main for each such library,
# once; tests that link the same libraries take the sanitizer runtime's no-op
# hooks.
function(lowpath_fuzz_instrument target)
  lowpath_project_libraries(${target} libraries)
  get_property(done GLOBAL PROPERTY LOWPATH_FUZZ_INSTRUMENTED)
  foreach(library IN LISTS libraries)
    get_target_property(type ${library} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY" OR library IN_LIST done)
      continue()
    endif()
    target_compile_options(${library} PRIVATE -fsanitize=fuzzer-no-link)
    list(APPEND done ${library})
  endforeach()
  set_property(GLOBAL PROPERTY LOWPATH_FUZZ_INSTRUMENTED ${done})
endfunction()

# lowpath_fuzz_target(NAME SOURCES ... [LIBS ...] CORPUS DIR [OPTIONS ...])
# A fuzz target over the libraries it links, with its seed corpus in
# fuzz/corpus/DIR and extra libFuzzer OPTIONS. ctest runs it for
# LOWPATH_FUZZ_SECONDS and shows its coverage; tools/fuzz runs every target
# for longer from the list written to fuzz/targets.txt in the build.
function(lowpath_fuzz_target name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS;OPTIONS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  lowpath_warnings(${name})
  lowpath_fuzz_instrument(${name})

  set(seeds ${PROJECT_SOURCE_DIR}/fuzz/corpus/${F_CORPUS})
  if(NOT IS_DIRECTORY ${seeds})
    message(FATAL_ERROR "fuzz target ${name}: no seed corpus in ${seeds}")
  endif()
  set(run ${PROJECT_SOURCE_DIR}/fuzz/run.sh)
  add_test(NAME ${name}
           COMMAND ${run} --fresh $<TARGET_FILE:${name}> ${seeds} ${CMAKE_CURRENT_BINARY_DIR}/ci/${name} ${LOWPATH_FUZZ_SECONDS}
                   ${F_OPTIONS})
  math(EXPR timeout "${LOWPATH_FUZZ_SECONDS} + 100")
  set_tests_properties(${name} PROPERTIES TIMEOUT ${timeout})
  # One line a target: name, executable, seeds, options.
  list(JOIN F_OPTIONS " " options)
  set_property(GLOBAL APPEND PROPERTY LOWPATH_FUZZ_LINES "${name}|$<TARGET_FILE:${name}>|${seeds}|${options}")
endfunction()

# Called once after the last target.
function(lowpath_fuzz_write_list)
  get_property(lines GLOBAL PROPERTY LOWPATH_FUZZ_LINES)
  list(JOIN lines "\n" text)
  file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/targets.txt CONTENT "${text}\n")
endfunction()
