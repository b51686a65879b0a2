// A throwaway host for the fault tests: creates the test profile's driver and
// walks the usual sequence, so a crash or hang in any operation happens in
// this process rather than in the test's. Exits 0 when the walk completes.
#include <objbase.h>
#include <windows.h>

#include "corekit/win/com_init.h"
#include "test_host.h"

namespace {

// Under Wine an unhandled crash starts the system debugger, which waits; end
// at once with the exception's code, as Windows reports a crashed process.
LONG WINAPI end_with_code(EXCEPTION_POINTERS* info) {
  TerminateProcess(GetCurrentProcess(), info->ExceptionRecord->ExceptionCode);
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

int main() {
  SetUnhandledExceptionFilter(end_with_code);
  corekit::win::unique_com_init com;
  if (!com) return 10;
  try {
    vasio_test::DriverRef driver(vasio_test::kClsid);
    if (!driver->init(nullptr)) return 11;
    long inputs = 0, outputs = 0;
    driver->getChannels(&inputs, &outputs);
    vasio_test::TestHost host;
    if (host.create_buffers(driver.get(), {0}, 64) != asio::ASE_OK) return 12;
    if (driver->start() != asio::ASE_OK) return 13;
    host.wait_for_switches(3, 5000);
    driver->stop();
    driver->disposeBuffers();
    driver->controlPanel();
  } catch (const std::exception&) {
    return 14;
  }
  return 0;
}
