// Byte streams over memory for the configuration tests: a reader that logs the
// size of every read it is asked for, a writer that collects bytes, and the
// configuration loaded from and saved to them.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "config/config_store.h"
#include "corekit/stream_reader_base.h"
#include "tunewright/guid.h"

namespace lowpath_test {

using Bytes = std::vector<uint8_t>;

class LoggingReader final : public corekit::StreamReaderBase {
 public:
  explicit LoggingReader(Bytes bytes) : bytes_(std::move(bytes)) {}
  size_t read(void* buffer, size_t n, AbortSignal*) override {
    reads.push_back(n);
    size_t k = n < bytes_.size() - at_ ? n : bytes_.size() - at_;
    if (k) std::memcpy(buffer, bytes_.data() + at_, k);
    at_ += k;
    return k;
  }
  size_t position() const { return at_; }
  std::vector<size_t> reads;

 private:
  Bytes bytes_;
  size_t at_ = 0;
};

class CollectingWriter final : public StreamWriter {
 public:
  void write(const void* p, size_t n, AbortSignal*) override {
    bytes.insert(bytes.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
  }
  Bytes bytes;
};

class TestAbort final : public AbortSignal {
 public:
  bool is_aborted() override { return aborted; }
  void* abort_event() override { return nullptr; }
  bool aborted = false;
};

inline void put_u32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

inline void put_guid(Bytes& b, const Guid& g) {
  put_u32(b, g.data1);
  b.push_back(uint8_t(g.data2));
  b.push_back(uint8_t(g.data2 >> 8));
  b.push_back(uint8_t(g.data3));
  b.push_back(uint8_t(g.data3 >> 8));
  b.insert(b.end(), g.data4, g.data4 + 8);
}

// One framed record: GUID, u32 length, payload.
inline Bytes record(const Guid& g, const Bytes& payload) {
  Bytes b;
  put_guid(b, g);
  put_u32(b, static_cast<uint32_t>(payload.size()));
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

inline Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The component's configuration, loaded from and saved to memory.
inline void load(const Bytes& bytes) {
  LoggingReader reader(bytes);
  TestAbort abort;
  lowpath::config::load_configuration(reader, abort);
}

inline Bytes save() {
  CollectingWriter writer;
  TestAbort abort;
  lowpath::config::save_configuration(writer, abort);
  return writer.bytes;
}

}  // namespace lowpath_test
