// The worker's name in its lines on standard error and on its window: the
// name of its file, ASIOserv64 for 64-bit drivers, ASIOserv for 32-bit ones.
#pragma once
#include <string>

#include "corekit/system.h"

#if defined(_WIN64)
#define ASIOSERV_NAME "ASIOserv64"
#else
#define ASIOSERV_NAME "ASIOserv"
#endif

namespace asioserv {

inline constexpr char kWorkerName[] = ASIOSERV_NAME;

// A line on standard error, prefixed with the worker's name.
inline void report(const std::string& line) {
  corekit::error_line(std::string(kWorkerName) + ": " + line);
}

}  // namespace asioserv
