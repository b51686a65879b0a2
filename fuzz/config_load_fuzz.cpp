// libFuzzer target: load_configuration over every registered record reader
// (the realtime flag and both forms of the channel mapping list).
// Any input must either load or fail with one of the component's exceptions,
// and whatever loaded must save and load back to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "config/config_store.h"
#include "corekit/exceptions.h"
#include "corekit/memory_reader.h"

namespace {

class Collect final : public StreamWriter {
 public:
  void write(const void* p, size_t n, AbortSignal*) override {
    bytes.insert(bytes.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
  }
  std::vector<uint8_t> bytes;
};

class Never final : public AbortSignal {
 public:
  bool is_aborted() override { return false; }
  void* abort_event() override { return nullptr; }
};

std::vector<uint8_t> save() {
  Collect out;
  Never abort;
  lowpath::config::save_configuration(out, abort);
  return out.bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Never abort;
  corekit::MemoryReader reader(data, size);
  try {
    lowpath::config::load_configuration(reader, abort);
  } catch (const tunewright_io::exception_io_data&) {
  }
  std::vector<uint8_t> saved = save();
  corekit::MemoryReader again(saved.data(), saved.size());
  lowpath::config::load_configuration(again, abort);  // a save always loads
  if (save() != saved) std::abort();
  return 0;
}
