// The playback options, each stored as one byte: 1 on, 0 off.
#include "catalogue/playback_options.h"

#include <cstdint>

#include "catalogue/config_records.h"
#include "corekit/lock.h"

namespace lowpath::catalogue {
namespace {

struct Shared {
  corekit::Lock lock;
  PlaybackOptions options LOWPATH_GUARDED_BY(lock);
};

Shared& shared() {
  static Shared s;
  return s;
}

}  // namespace

PlaybackOptions playback_options() {
  Shared& s = shared();
  corekit::LockGuard hold(s.lock);
  return s.options;
}

void set_playback_options(const PlaybackOptions& options) {
  Shared& s = shared();
  corekit::LockGuard hold(s.lock);
  s.options = options;
}

void set_playback_option(bool PlaybackOptions::*option, bool on) {
  Shared& s = shared();
  corekit::LockGuard hold(s.lock);
  s.options.*option = on;
}

void FlagRecordReader::read_record(StreamReader& stream, size_t, AbortSignal& abort) {
  uint8_t value;
  // Read before assigning, so a short record leaves the option as it was.
  stream.read_object(&value, 1, &abort);
  set_playback_option(option_, value != 0);
}

void FlagRecordWriter::write_record(StreamWriter& stream, AbortSignal& abort) {
  uint8_t value = playback_options().*option_ ? 1 : 0;
  stream.write(&value, 1, &abort);
}

}  // namespace lowpath::catalogue
