// Must not compile with -Wthread-safety -Werror: the catalogue's mappings
// read without its lock.
#include "catalogue/device_catalogue.h"

size_t unguarded() {
  return lowpath::catalogue::device_catalogue().mappings().size();
}
