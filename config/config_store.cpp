// The configuration store: record framing, the confined record reader, the
// save buffer and the length-prefixed text form.
#include "config/config_store.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <new>

#include "corekit/console.h"
#include "corekit/exceptions.h"
#include "corekit/format.h"

namespace lowpath::config {
namespace {

// Zero before any constructor runs, whatever order the registrations load in.
constinit ConfigRecordReader* g_readers = nullptr;
constinit ConfigRecordWriter* g_writers = nullptr;

// Orders GUIDs by their stored bytes, so the low byte of data1 counts first: 0x00000100 (00 01 00
// 00) sorts before 0x00000001 (01 00 00 00). The map needs only a consistent order, not a numeric
// one.
struct GuidBytesLess {
  bool operator()(const Guid& a, const Guid& b) const {
    uint8_t x[16], y[16];
    guid_to_bytes(a, x);
    guid_to_bytes(b, y);
    return std::memcmp(x, y, 16) < 0;
  }
};

constexpr size_t kTextPiece = 65536;

}  // namespace

// next takes the old head before the body replaces it, so the list runs from the newest
// registration to the oldest.
ConfigRecordReader::ConfigRecordReader(const Guid& record_guid) : guid(record_guid), next(g_readers) {
  g_readers = this;
}

ConfigRecordWriter::ConfigRecordWriter(const Guid& record_guid) : guid(record_guid), next(g_writers) {
  g_writers = this;
}

size_t RecordReader::read(void* buffer, size_t n, AbortSignal* abort) {
  // The cast loses nothing: it is reached only when remaining_ is at most n. With 10 bytes left, a
  // request for 16 asks the stream for 10, and later reads return 0.
  size_t want = n < remaining_ ? n : static_cast<size_t>(remaining_);
  if (want == 0) return 0;
  size_t got = stream_.read(buffer, want, abort);
  if (got > want) got = want;  // a misbehaving stream must not move us past the record
  remaining_ -= got;
  return got;
}

uint64_t RecordReader::skip(uint64_t n, AbortSignal* abort) {
  uint64_t want = n < remaining_ ? n : remaining_;
  if (want == 0) return 0;
  uint64_t got = stream_.skip(want, abort);
  // Without this clamp an excessive count would wrap the unsigned remaining_ to a huge value.
  if (got > want) got = want;
  remaining_ -= got;
  return got;
}

// The block is this type's own, from realloc, which may extend it in place.
// NOLINTBEGIN(cppcoreguidelines-no-malloc)
RecordBuffer::~RecordBuffer() {
  std::free(data_);
}

void RecordBuffer::write(const void* bytes, size_t n, AbortSignal* abort) {
  abort->check();
  if (n == 0) return;
  if (n > SIZE_MAX - size_) throw std::bad_alloc();
  size_t need = size_ + n;
  if (need > capacity_) {
    // Capacity doubles from 1 and so stays a power of two: with 16 allocated and 10 used, writing
    // 30 more needs 40 and grows 16, 32, 64.
    size_t grown = capacity_ ? capacity_ : 1;
    while (grown < need) {
      if (grown > SIZE_MAX / 2) throw std::bad_alloc();
      grown *= 2;
    }
    // The result goes to p first, because a failed realloc leaves the old block allocated and
    // data_ must still own it.
    void* p = std::realloc(data_, grown);
    if (!p) throw std::bad_alloc();
    data_ = static_cast<uint8_t*>(p);
    capacity_ = grown;
  }
  std::memcpy(data_ + size_, bytes, n);
  size_ = need;
}
// NOLINTEND(cppcoreguidelines-no-malloc)

void write_u32(StreamWriter& stream, uint32_t value, AbortSignal& abort) {
  uint8_t b[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
  stream.write(b, 4, &abort);
}

uint32_t read_u32(StreamReader& stream, AbortSignal& abort) {
  uint8_t b[4];
  stream.read_object(b, 4, &abort);
  // Each byte is widened before its shift; as a plain int, a b[3] of 0x80 or more would overflow
  // at 24 bits.
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

void guid_to_bytes(const Guid& g, uint8_t out[16]) {
  for (int i = 0; i < 4; ++i) out[i] = uint8_t(g.data1 >> (8 * i));
  out[4] = uint8_t(g.data2);
  out[5] = uint8_t(g.data2 >> 8);
  out[6] = uint8_t(g.data3);
  out[7] = uint8_t(g.data3 >> 8);
  // data4 is a byte array with no byte order, so it is copied unchanged.
  std::memcpy(out + 8, g.data4, 8);
}

Guid guid_from_bytes(const uint8_t b[16]) {
  Guid g{};
  g.data1 = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  g.data2 = uint16_t(b[4] | b[5] << 8);
  g.data3 = uint16_t(b[6] | b[7] << 8);
  std::memcpy(g.data4, b + 8, 8);
  return g;
}

// Payloads are collected in the buffer first because the length precedes them in the stream. A
// writer that throws ends the save, with the records before it already written.
void save_configuration(StreamWriter& stream, AbortSignal& abort) {
  RecordBuffer buffer;
  for (ConfigRecordWriter* w = g_writers; w; w = w->next) {
    buffer.clear();
    w->write_record(buffer, abort);
    // Checked before the GUID goes out, so the stream never holds half a record.
    if (buffer.size() > UINT32_MAX) throw corekit::exception_overflow();
    uint8_t guid[16];
    guid_to_bytes(w->guid, guid);
    stream.write(guid, 16, &abort);
    write_u32(stream, static_cast<uint32_t>(buffer.size()), abort);
    if (buffer.size() > 0) stream.write(buffer.data(), buffer.size(), &abort);
  }
}

void load_configuration(StreamReader& stream, AbortSignal& abort) {
  std::map<Guid, ConfigRecordReader*, GuidBytesLess> readers;
  // If two readers share a GUID, the later assignment wins, which is the one registered first.
  for (ConfigRecordReader* r = g_readers; r; r = r->next) readers[r->guid] = r;

  // Fewer than 16 bytes where a GUID should start, even a partial one, ends the load normally;
  // after a whole GUID, a short length or payload is an error.
  for (;;) {
    uint8_t guid_bytes[16];
    // The host stream's own read_object and skip_object are not used: its
    // exceptions are not ours, and a short length must fail with our message.
    if (stream.read(guid_bytes, 16, &abort) < 16) return;
    uint8_t length_bytes[4];
    if (stream.read(length_bytes, 4, &abort) < 4) throw tunewright_io::exception_io_data_truncation();
    uint32_t length = uint32_t(length_bytes[0]) | uint32_t(length_bytes[1]) << 8 | uint32_t(length_bytes[2]) << 16 |
                      uint32_t(length_bytes[3]) << 24;
    Guid guid = guid_from_bytes(guid_bytes);

    auto found = readers.find(guid);
    if (found == readers.end()) {
      // A record nobody registered for is passed over whole, so settings with unknown GUIDs do not
      // stop the load.
      if (stream.skip(length, &abort) < length) throw tunewright_io::exception_io_data_truncation();
      continue;
    }
    RecordReader record(stream, length);
    try {
      // Only data errors are contained here; any other exception leaves the loop and ends the
      // load.
      found->second->read_record(record, length, abort);
    } catch (const tunewright_io::exception_io_data& e) {
      // A damaged record costs only its own setting.
      corekit::utf8_string what("Configuration record ");
      what += corekit::format_guid(guid);
      what += " skipped";
      corekit::console_report_failure(what.c_str(), e.what());
    }
    // Moves to the next GUID whether the reader finished early or failed: if it took 1 byte of a
    // 10-byte record, 9 are skipped.
    if (record.remaining() > 0) record.skip_object(record.remaining(), &abort);
  }
}

void write_text(StreamWriter& stream, const char* text, size_t length, AbortSignal& abort) {
  if (length > UINT32_MAX) throw corekit::exception_overflow();
  write_u32(stream, static_cast<uint32_t>(length), abort);
  if (length > 0) stream.write(text, length, &abort);
}

void read_bytes(StreamReader& stream, uint64_t n, corekit::byte_buffer& out, AbortSignal& abort) {
  if (n > SIZE_MAX) throw std::bad_alloc();
  corekit::byte_buffer bytes;
  uint64_t done = 0;
  // For n = 200000 the buffer grows to 65536, 131072, then 200000 bytes, and each pass reads only
  // the added part. Past half the range, limit jumps to n instead of overflowing. Zero runs no
  // pass and leaves out empty.
  for (uint64_t limit = kTextPiece; done < n; limit = (limit > UINT64_MAX / 2) ? n : limit * 2) {
    uint64_t size = limit < n ? limit : n;
    bytes.resize(static_cast<size_t>(size));
    stream.read_object(bytes.data() + done, static_cast<size_t>(size - done), &abort);
    done = size;
  }
  out = std::move(bytes);
}

void read_text(StreamReader& stream, corekit::utf8_string& target, AbortSignal& abort) {
  uint32_t length = read_u32(stream, abort);
  corekit::utf8_string text;
  if (length <= kTextPiece) {
    char* buffer = text.lock_buffer(length);
    try {
      stream.read_object(buffer, length, &abort);
    } catch (...) {
      // The buffer is unlocked on the failure path too, before text is destroyed.
      text.unlock_buffer();
      throw;
    }
    text.unlock_buffer();
  } else {
    corekit::byte_buffer bytes;
    read_bytes(stream, length, bytes, abort);
    text.set_text(reinterpret_cast<const char*>(bytes.data()), length);
  }
  target = std::move(text);
}

}  // namespace lowpath::config
