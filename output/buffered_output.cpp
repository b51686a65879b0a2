// The output buffering base.
#include "output/buffered_output.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "corekit/exceptions.h"

namespace lowpath::output {

// The lower bounds also keep zero out of the divisions by channels and sample_rate in update and
// latency. A default StreamSpec, all zeros, is invalid.
bool StreamSpec::valid() const {
  return channels >= 1 && channels <= 256 && sample_rate >= 1000 && sample_rate <= 20000000;
}

// The view borrows its samples through a const pointer and owns no storage to resize, so this and
// the setters below throw.
double* AudioChunkView::data_mutable() {
  throw corekit::exception_not_implemented();
}
void AudioChunkView::set_capacity(size_t) {
  throw corekit::exception_not_implemented();
}
void AudioChunkView::set_sample_rate(uint32_t) {
  throw corekit::exception_not_implemented();
}
void AudioChunkView::set_channels(uint32_t, uint32_t) {
  throw corekit::exception_not_implemented();
}
void AudioChunkView::set_frames(size_t) {
  throw corekit::exception_not_implemented();
}

// The block is this type's own; its old samples are never kept, so no copy.
// NOLINTBEGIN(cppcoreguidelines-no-malloc)
SampleBuffer::~SampleBuffer() {
  std::free(data_);
}

void SampleBuffer::reserve(size_t samples) {
  if (samples <= capacity_) return;
  // Doubling starts from the current capacity, or from 1 when empty: a first request for 1000
  // samples gives 1024, a later one for 1500 gives 2048.
  size_t grown = capacity_ ? capacity_ : 1;
  while (grown < samples) {
    // Tested before doubling, because a wrapped value would become 0 and the loop would never end.
    if (grown > SIZE_MAX / 2) throw std::bad_alloc();
    grown *= 2;
  }
  if (grown > SIZE_MAX / sizeof(double)) throw std::bad_alloc();
  // The old samples are never kept: every block replaces the previous one.
  void* p = std::malloc(grown * sizeof(double));
  if (!p) throw std::bad_alloc();
  // The old block is released only once the new one exists, which keeps the buffer intact when
  // malloc fails.
  std::free(data_);
  data_ = static_cast<double*>(p);
  capacity_ = grown;
  count_ = 0;
}
// NOLINTEND(cppcoreguidelines-no-malloc)

void SampleBuffer::assign(const double* samples, size_t n) {
  reserve(n);
  // With n = 0 data_ may still be null, and memcpy must not be given a null pointer even for zero
  // bytes.
  if (n) std::memcpy(data_, samples, n * sizeof(double));
  count_ = n;
}

namespace {

// The small object the host's slot-16 object is handed.
class ProbeTarget final : public OutputProbeTarget {
 public:
  bool first() override { return true; }
  size_t second(bool take_first, size_t a, size_t b) override { return take_first ? a : a + b; }
};

constexpr size_t kNoLimit = SIZE_MAX;

}  // namespace

void BufferedOutput::push_block(const AudioChunk& chunk) {
  // The previous block must be fully written or flushed first; otherwise its unread samples would
  // be lost.
  if (read_position_ != samples_.size()) throw corekit::exception_dynamic_assert();
  StreamSpec spec{chunk.sample_rate(), chunk.channels(), chunk.channel_mask()};
  if (!spec.valid()) throw tunewright_io::exception_io_data("Invalid audio stream specifications");
  size_t frames = chunk.frames();
  if (frames > SIZE_MAX / spec.channels) throw std::bad_alloc();
  size_t n = frames * spec.channels;
  // Grown before anything changes, so a failed allocation leaves the old state.
  samples_.reserve(n);
  pending_spec_ = spec;
  samples_.assign(chunk.data(), n);
  read_position_ = 0;
}

size_t BufferedOutput::update() {
  on_update();
  size_t count = samples_.size();
  // A first block also lands here, since open_spec_ starts as zeros. While old frames are queued
  // the specs stay different, so the write below is skipped and the result is 0.
  if (!(pending_spec_ == open_spec_) && read_position_ < count) {
    if (queued_frames() == 0) {
      open_stream(pending_spec_);
      open_spec_ = pending_spec_;
    } else {
      // Let the device play out the old format before it is reconfigured.
      force_play();
    }
  }
  if (pending_spec_ == open_spec_ && read_position_ < count) {
    size_t ch = pending_spec_.channels;
    // In frames, so a device reporting vast room cannot overflow a sample count.
    size_t room = free_frames();
    size_t left = (count - read_position_) / ch;
    // With 2 channels, 1000 unread samples and room for 300 frames, left is 500 and k is 300: the
    // position advances by 600 and 0 is returned. With room for 600, k is 500 and 100 is returned.
    size_t k = left < room ? left : room;
    if (k > 0) {
      AudioChunkView view(samples_.data() + read_position_, k, pending_spec_);
      write(view);
      read_position_ += k * ch;
    }
    return room - k;
  }
  return read_position_ == count ? kNoLimit : 0;
}

void BufferedOutput::update_ready(bool& ready) {
  // A nonzero result means the whole block has been written, so push_block will accept the next
  // one.
  ready = update() != 0;
}

double BufferedOutput::latency() {
  double a = 0, b = 0;
  if (pending_spec_.valid()) {
    const size_t frames = (samples_.size() - read_position_) / pending_spec_.channels;  // whole frames only
    a = static_cast<double>(frames) / pending_spec_.sample_rate;
  }
  if (open_spec_.valid()) b = static_cast<double>(queued_frames()) / open_spec_.sample_rate;
  return a + b;
}

void BufferedOutput::flush() {
  // Position and count both become 0, which satisfies the check in push_block. The specs stay, so
  // audio in the same format continues without a reopen.
  read_position_ = 0;
  samples_.clear();
  on_flush();
}

void BufferedOutput::flush_alternate() {
  read_position_ = 0;
  samples_.clear();
  on_flush_alternate();
}

size_t BufferedOutput::host_defined_16(OutputProbe* host_object) {
  if (!host_object) return 0;
  ProbeTarget target;
  return host_object->visit(&target);
}

}  // namespace lowpath::output
