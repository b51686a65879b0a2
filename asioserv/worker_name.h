// The worker's name in its lines on standard error and on its window: the
// name of its file, ASIOserv64 for 64-bit drivers, ASIOserv for 32-bit ones.
#pragma once

#if defined(_WIN64)
#define ASIOSERV_NAME "ASIOserv64"
#else
#define ASIOSERV_NAME "ASIOserv"
#endif

namespace asioserv {

inline constexpr char kWorkerName[] = ASIOSERV_NAME;

}  // namespace asioserv
