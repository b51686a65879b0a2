// The realtime priority flag, stored as one byte: 1 on, 0 off.
#include "catalogue/realtime_priority.h"

#include <cstdint>

#include "catalogue/config_records.h"

namespace lowpath {
namespace {

bool g_realtime_priority = false;

}  // namespace

bool& realtime_priority() {
  return g_realtime_priority;
}

void RealtimePriorityReader::read_record(StreamReader& stream, size_t, AbortSignal& abort) {
  uint8_t value;
  // Read before assigning, so a short record leaves the flag as it was.
  stream.read_object(&value, 1, &abort);
  g_realtime_priority = value != 0;
}

void RealtimePriorityWriter::write_record(StreamWriter& stream, AbortSignal& abort) {
  uint8_t value = g_realtime_priority ? 1 : 0;
  stream.write(&value, 1, &abort);
}

}  // namespace lowpath
