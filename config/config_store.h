// The configuration store: the component's settings as one stream of records
// framed by GUID and length, with the registrations that read and write them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <utility>  // before byte_buffer.h, which uses std::move without it

#include "corekit/byte_buffer.h"
#include "corekit/stream_reader_base.h"
#include "corekit/utf8_string.h"
#include "tunewright/guid.h"
#include "tunewright/streams.h"

namespace lowpath::config {

// One record's reader. Instances are static objects: constructing one puts it
// at the front of the process-wide reader list, which never changes later.
class ConfigRecordReader {
 public:
  // size is the record's payload length; the stream never yields more.
  virtual void read_record(StreamReader& stream, size_t size, AbortSignal& abort) = 0;

  const Guid guid;
  ConfigRecordReader* const next;

 protected:
  explicit ConfigRecordReader(const Guid& record_guid);
  ~ConfigRecordReader() = default;
};

class ConfigRecordWriter {
 public:
  virtual void write_record(StreamWriter& stream, AbortSignal& abort) = 0;

  const Guid guid;
  ConfigRecordWriter* const next;

 protected:
  explicit ConfigRecordWriter(const Guid& record_guid);
  ~ConfigRecordWriter() = default;
};

void save_configuration(StreamWriter& stream, AbortSignal& abort);
void load_configuration(StreamReader& stream, AbortSignal& abort);

// Confines a record's reader to the record's payload.
class RecordReader final : public corekit::StreamReaderBase {
 public:
  RecordReader(StreamReader& stream, uint64_t remaining) : stream_(stream), remaining_(remaining) {}
  size_t read(void* buffer, size_t n, AbortSignal* abort) override;
  uint64_t skip(uint64_t n, AbortSignal* abort) override;
  uint64_t remaining() const { return remaining_; }

 private:
  StreamReader& stream_;
  uint64_t remaining_;
};

// The growable buffer one save collects each record's payload in.
class RecordBuffer final : public StreamWriter {
 public:
  RecordBuffer() = default;
  RecordBuffer(const RecordBuffer&) = delete;
  RecordBuffer& operator=(const RecordBuffer&) = delete;
  ~RecordBuffer();

  void write(const void* bytes, size_t n, AbortSignal* abort) override;
  // Keeps the capacity for the next record.
  void clear() { size_ = 0; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// Little-endian integers and the standard GUID layout of every stored field.
void write_u32(StreamWriter& stream, uint32_t value, AbortSignal& abort);
uint32_t read_u32(StreamReader& stream, AbortSignal& abort);
void guid_to_bytes(const Guid& guid, uint8_t out[16]);
Guid guid_from_bytes(const uint8_t bytes[16]);

// Reads n bytes into out in pieces of 64 KiB, 128 KiB, ... so that a damaged
// huge count fails at the stream's end before memory for all of it is taken.
void read_bytes(StreamReader& stream, uint64_t n, corekit::byte_buffer& out, AbortSignal& abort);

// Length-prefixed text: a u32 byte count, then the UTF-8 bytes.
void write_text(StreamWriter& stream, const char* text, size_t length, AbortSignal& abort);
// The target keeps its value when the read fails; long texts go through read_bytes.
void read_text(StreamReader& stream, corekit::utf8_string& target, AbortSignal& abort);

}  // namespace lowpath::config
