// Whole-object reads and skips on top of a reader that gives short pieces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "corekit/exceptions.h"
#include "corekit/stream_reader_base.h"

namespace {

// Serves a fixed byte sequence, at most `piece` bytes per read, so the
// whole-object operations must loop or stop at the right place.
class MemoryReader final : public corekit::StreamReaderBase {
 public:
  MemoryReader(size_t total, size_t piece) : total_(total), piece_(piece) {}
  size_t read(void* buffer, size_t n, AbortSignal* abort) override {
    if (abort) abort->check();
    ++reads;
    size_t k = std::min({n, piece_, total_ - pos_});
    for (size_t i = 0; i < k; ++i) static_cast<uint8_t*>(buffer)[i] = static_cast<uint8_t>(pos_ + i);
    pos_ += k;
    return k;
  }
  size_t position() const { return pos_; }
  int reads = 0;

 private:
  size_t total_, pos_ = 0, piece_;
};

class FlagAbort final : public AbortSignal {
 public:
  bool is_aborted() override { return aborted; }
  void* abort_event() override { return nullptr; }
  bool aborted = false;
};

TEST(StreamReaderBase, ReadObjectNeedsEveryByte) {
  MemoryReader r(10, SIZE_MAX);
  uint8_t buf[10];
  r.read_object(buf, 4, nullptr);
  EXPECT_EQ(buf[3], 3);
  EXPECT_THROW(r.read_object(buf, 7, nullptr), tunewright_io::exception_io_data_truncation);
}

TEST(StreamReaderBase, SkipGoesInPiecesAndStopsAtTheEnd) {
  MemoryReader r(1000, SIZE_MAX);
  EXPECT_EQ(r.skip(600, nullptr), 600u);
  EXPECT_EQ(r.reads, 3);  // 256 + 256 + 88
  EXPECT_EQ(r.skip(600, nullptr), 400u);
  EXPECT_EQ(r.skip(10, nullptr), 0u);

  // A reader that answers less than asked ends the skip: short means the end.
  MemoryReader trickle(1000, 100);
  EXPECT_EQ(trickle.skip(600, nullptr), 100u);

  MemoryReader s(300, SIZE_MAX);
  s.skip_object(300, nullptr);
  MemoryReader t(300, SIZE_MAX);
  EXPECT_THROW(t.skip_object(301, nullptr), tunewright_io::exception_io_data_truncation);
}

TEST(StreamReaderBase, AbortCheckThrowsOnlyWhenAborted) {
  FlagAbort abort;
  MemoryReader r(10, SIZE_MAX);
  uint8_t buf[2];
  r.read_object(buf, 2, &abort);
  abort.aborted = true;
  try {
    r.read_object(buf, 2, &abort);
    ADD_FAILURE() << "nothing thrown";
  } catch (const tunewright_io::exception_io&) {
    ADD_FAILURE() << "an abort is not an I/O error";
  } catch (const tunewright_io::exception_aborted& e) {
    EXPECT_STREQ(e.what(), "User abort");
  }
  EXPECT_EQ(r.position(), 2u);
}

}  // namespace
