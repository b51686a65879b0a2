# The 32-bit part, built in a tree of its own (build/win32) by the 64-bit
# build: ASIOserv.exe, lowpath_virtual_asio32.dll, and the tests and benchmarks
# that must run as 32-bit code. Every file has a name of its own, so they can
# be written into the 64-bit build's bin folder, where the component and the
# tests find them beside the 64-bit files.
set(LOWPATH_32BIT ON)
set(LOWPATH_BIN_DIR ${CMAKE_BINARY_DIR}/bin CACHE PATH "Where the 32-bit binaries are written")
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${LOWPATH_BIN_DIR})
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${LOWPATH_BIN_DIR})

add_subdirectory(sdk)
add_subdirectory(corekit)
add_subdirectory(protocol)
add_subdirectory(drivers/asio)
add_subdirectory(drivers/virtual)
add_subdirectory(asioserv)
add_subdirectory(tests/asioserv)
add_subdirectory(tests/drivers)
add_subdirectory(bench)
