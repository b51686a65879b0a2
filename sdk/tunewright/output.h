// The output method entry, its device callback, and the output interface with
// the audio block it is fed.
#pragma once
#include <cstddef>
#include <cstdint>

#include "tunewright/service.h"

class DeviceEnumCallback {
 public:
  // name_length 0xFFFFFFFF: the name is zero-terminated.
  virtual void on_device(const Guid& device_id, const char* name, uint32_t name_length) = 0;
};

class HostOutput;

class OutputEntry : public ServiceBase {
 public:
  virtual void instantiate(HostOutput** out, const Guid& device_id, double buffer_seconds) = 0;
  virtual void enumerate_devices(DeviceEnumCallback& callback) = 0;
  virtual Guid* method_guid(Guid* out) = 0;
  virtual const char* method_name() = 0;
  virtual void reserved_no_effect(void* host_argument) = 0;
  virtual uint32_t method_flags() = 0;
};

// Interleaved 64-bit float samples; the samples of a frame follow the set bits
// of channel_mask in ascending order.
class AudioChunk {
 public:
  virtual const double* data() const = 0;
  virtual double* data_mutable() = 0;
  virtual size_t capacity() const = 0;
  virtual void set_capacity(size_t samples) = 0;
  virtual uint32_t sample_rate() const = 0;
  virtual void set_sample_rate(uint32_t hz) = 0;
  virtual uint32_t channels() const = 0;
  virtual uint32_t channel_mask() const = 0;
  virtual void set_channels(uint32_t count, uint32_t mask) = 0;
  virtual size_t frames() const = 0;
  virtual void set_frames(size_t frames) = 0;
};

// The small object an output hands to the host object of its slot 16.
class OutputProbeTarget {
 public:
  virtual bool first() = 0;
  virtual size_t second(bool take_first, size_t a, size_t b) = 0;
};

class OutputProbe : public ServiceBase {
 public:
  virtual void reserved4() = 0;
  virtual size_t visit(OutputProbeTarget* target) = 0;
};

class HostOutput : public ServiceBase {
 public:
  virtual double latency() = 0;
  virtual void push_block(const AudioChunk& chunk) = 0;
  virtual void update_ready(bool& ready) = 0;
  virtual void pause(bool paused) = 0;
  virtual void flush() = 0;
  virtual void force_play() = 0;
  virtual void set_volume(double decibels) = 0;
  virtual bool host_defined_11() = 0;
  virtual void host_defined_12() = 0;
  virtual void host_defined_13() = 0;
  virtual void flush_alternate() = 0;
  virtual size_t host_defined_15() = 0;
  virtual size_t host_defined_16(OutputProbe* host_object) = 0;
  virtual size_t host_defined_17() = 0;
  virtual bool host_defined_18() = 0;
  // Frames the host may deliver now: all ones for no limit, 0 to wait.
  virtual size_t update() = 0;
  virtual size_t host_defined_20() = 0;
};
