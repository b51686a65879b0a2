// The shared sections the component hands the worker, reached by the handle
// value it duplicated into the worker's process. On Windows these are file
// mappings; the native tests and the fuzzer register blocks of memory. Portable.
#pragma once
#include <cstddef>
#include <cstdint>

namespace asioserv {

class SectionPort {
 public:
  // A view of the first `bytes` bytes of the section behind this handle
  // value, or null when the value is no section of that size. Whatever the
  // answer, the handle is left as it was.
  virtual void* map(uint64_t handle, size_t bytes) = 0;
  virtual void unmap(void* view) = 0;
  // Closes a handle the worker has taken over.
  virtual void close(uint64_t handle) = 0;

 protected:
  ~SectionPort() = default;
};

}  // namespace asioserv
