// The generic base of every output: keeps the host's last block, waits for the
// device queue to drain on a format change, and passes audio on as the device
// reports room. Devices fill in the operations after the host's slots.
#pragma once
#include <cstddef>
#include <cstdint>

#include "tunewright/output.h"

namespace lowpath::output {

struct StreamSpec {
  uint32_t sample_rate = 0;
  uint32_t channels = 0;
  uint32_t channel_mask = 0;

  // Within the limits every output accepts: 1 to 256 channels, 1000 to 20000000 Hz.
  bool valid() const;
  friend bool operator==(const StreamSpec&, const StreamSpec&) = default;
};

// A read-only block over part of another buffer, handed to the device.
class AudioChunkView final : public AudioChunk {
 public:
  AudioChunkView(const double* data, size_t frames, const StreamSpec& spec)
      : frames_(frames), spec_(spec), data_(data) {}

  const double* data() const override { return data_; }
  double* data_mutable() override;
  size_t capacity() const override { return frames_ * spec_.channels; }
  void set_capacity(size_t samples) override;
  uint32_t sample_rate() const override { return spec_.sample_rate; }
  void set_sample_rate(uint32_t hz) override;
  uint32_t channels() const override { return spec_.channels; }
  uint32_t channel_mask() const override { return spec_.channel_mask; }
  void set_channels(uint32_t count, uint32_t mask) override;
  size_t frames() const override { return frames_; }
  void set_frames(size_t frames) override;

 private:
  size_t frames_;
  StreamSpec spec_;
  const double* data_;
};

// Samples whose capacity only grows, by doubling: a steady stream of equal
// blocks allocates once.
class SampleBuffer {
 public:
  SampleBuffer() = default;
  SampleBuffer(const SampleBuffer&) = delete;
  SampleBuffer& operator=(const SampleBuffer&) = delete;
  ~SampleBuffer();

  // Throws std::bad_alloc, leaving the buffer as it was.
  void reserve(size_t samples);
  void assign(const double* samples, size_t n);
  void clear() { count_ = 0; }
  const double* data() const { return data_; }
  size_t size() const { return count_; }
  size_t capacity() const { return capacity_; }

 private:
  double* data_ = nullptr;
  size_t count_ = 0;
  size_t capacity_ = 0;
};

class BufferedOutput : public HostOutput {
 public:
  double latency() override;
  void push_block(const AudioChunk& chunk) override;
  void update_ready(bool& ready) override;
  void flush() override;
  bool host_defined_11() override { return false; }
  void host_defined_12() override {}
  void host_defined_13() override {}
  void flush_alternate() override;
  size_t host_defined_15() override { return 0; }
  size_t host_defined_16(OutputProbe* host_object) override;
  size_t host_defined_17() override { return 0; }
  bool host_defined_18() override { return true; }
  size_t update() override;
  size_t host_defined_20() override { return 0; }

  // The device, in this slot order; the base calls them only through the table.
  virtual void on_update() = 0;
  virtual void write(const AudioChunk& chunk) = 0;
  virtual size_t free_frames() = 0;
  virtual size_t queued_frames() = 0;
  virtual void on_flush() = 0;
  virtual void on_flush_alternate() { on_flush(); }
  virtual void open_stream(const StreamSpec& spec) = 0;

  const StreamSpec& pending_spec() const { return pending_spec_; }
  const StreamSpec& open_spec() const { return open_spec_; }
  const SampleBuffer& samples() const { return samples_; }
  size_t read_position() const { return read_position_; }

 protected:
  BufferedOutput() = default;
  ~BufferedOutput() = default;
  // For a device that dropped its configuration: the next audio reopens it.
  void forget_open_spec() { open_spec_ = StreamSpec{}; }

 private:
  SampleBuffer samples_;
  size_t read_position_ = 0;
  StreamSpec pending_spec_;
  StreamSpec open_spec_;
};

}  // namespace lowpath::output
