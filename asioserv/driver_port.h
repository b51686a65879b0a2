// What the worker needs of the system to reach drivers: the installed ones and
// a driver object for one of them, through which it makes the driver's calls.
// On Windows these are the registry's drivers created through COM; the native
// tests and the fuzzer put a fake behind the same interfaces. Portable.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "drivers/asio/asio_types.h"
#include "tunewright/guid.h"

namespace asioserv {

struct InstalledDriver {
  Guid clsid{};
  std::u16string name;    // as listed: Description, else the key name
  std::string utf8_name;  // the same in the worker's texts
};

// One driver object: the driver's own operations, in its terms. Only the
// thread that created it calls them (the apartment thread on Windows).
class DriverCalls {
 public:
  virtual ~DriverCalls() = default;
  virtual asio::Bool init(void* window) = 0;
  virtual void getErrorMessage(char text[124]) = 0;
  virtual asio::Error start() = 0;
  virtual asio::Error stop() = 0;
  virtual asio::Error getChannels(long* inputs, long* outputs) = 0;
  virtual asio::Error getLatencies(long* input, long* output) = 0;
  virtual asio::Error getBufferSize(long* min, long* max, long* preferred, long* granularity) = 0;
  virtual asio::Error canSampleRate(asio::SampleRate rate) = 0;
  virtual asio::Error getSampleRate(asio::SampleRate* rate) = 0;
  virtual asio::Error setSampleRate(asio::SampleRate rate) = 0;
  virtual asio::Error getChannelInfo(asio::ChannelInfo* info) = 0;
  virtual asio::Error createBuffers(asio::BufferInfo* infos, long count, long buffer_size,
                                    asio::Callbacks* callbacks) = 0;
  virtual asio::Error disposeBuffers() = 0;
  virtual asio::Error controlPanel() = 0;
  // Called from the buffer switch, on whatever thread the driver calls it.
  virtual asio::Error outputReady() = 0;
};

class DriverHost {
 public:
  // The drivers installed for this worker's bitness.
  virtual std::vector<InstalledDriver> installed_drivers() = 0;
  // A new, not yet initialised object of this installed driver; throws
  // WorkerError when it cannot be had.
  virtual std::unique_ptr<DriverCalls> create(const InstalledDriver& driver) = 0;
  // What the driver's init gets: the window that owns its dialogs.
  virtual void* window() = 0;

 protected:
  ~DriverHost() = default;
};

}  // namespace asioserv
