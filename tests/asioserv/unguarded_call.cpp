// Must not compile with -Wthread-safety -Werror: the worker asked without its lock.
#include "asioserv/worker.h"

size_t unguarded(asioserv::Worker& worker) {
  return worker.ring_bytes();
}
