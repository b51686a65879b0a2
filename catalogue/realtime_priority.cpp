// The option flags, each stored as one byte: 1 on, 0 off.
#include "catalogue/realtime_priority.h"

#include <cstdint>

#include "catalogue/config_records.h"

namespace lowpath::catalogue {
namespace {

std::atomic<bool> g_realtime_priority{false};
std::atomic<bool> g_release_while_paused{false};

}  // namespace

std::atomic<bool>& realtime_priority() {
  return g_realtime_priority;
}

std::atomic<bool>& release_while_paused() {
  return g_release_while_paused;
}

void FlagRecordReader::read_record(StreamReader& stream, size_t, AbortSignal& abort) {
  uint8_t value;
  // Read before assigning, so a short record leaves the flag as it was.
  stream.read_object(&value, 1, &abort);
  flag_ = value != 0;
}

void FlagRecordWriter::write_record(StreamWriter& stream, AbortSignal& abort) {
  uint8_t value = flag_ ? 1 : 0;
  stream.write(&value, 1, &abort);
}

}  // namespace lowpath::catalogue
