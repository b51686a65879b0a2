// The driver object of one profile as COM hands it out: every operation of
// asio::Driver behind one boundary, over the portable core that does them.
#pragma once
#include <atomic>
#include <string>
#include <string_view>

#include "drivers/asio/asio_abi.h"
#include "drivers/virtual/driver_core.h"

namespace vasio {

// Driver objects and server locks alive, for DllCanUnloadNow.
extern std::atomic<long> g_server_refs;

class VirtualDriver final : public asio::Driver {
 public:
  VirtualDriver(const CLSID& clsid, std::wstring profile_key);
  VirtualDriver(const VirtualDriver&) = delete;
  VirtualDriver& operator=(const VirtualDriver&) = delete;

  HRESULT __stdcall QueryInterface(REFIID riid, void** object) override;
  ULONG __stdcall AddRef() override;
  ULONG __stdcall Release() override;

  asio::Bool ASIO_METHOD init(void* sys_handle) override;
  void ASIO_METHOD getDriverName(char name[32]) override;
  long ASIO_METHOD getDriverVersion() override;
  void ASIO_METHOD getErrorMessage(char text[124]) override;
  asio::Error ASIO_METHOD start() override;
  asio::Error ASIO_METHOD stop() override;
  asio::Error ASIO_METHOD getChannels(long* inputs, long* outputs) override;
  asio::Error ASIO_METHOD getLatencies(long* input, long* output) override;
  asio::Error ASIO_METHOD getBufferSize(long* min, long* max, long* preferred, long* granularity) override;
  asio::Error ASIO_METHOD canSampleRate(asio::SampleRate rate) override;
  asio::Error ASIO_METHOD getSampleRate(asio::SampleRate* rate) override;
  asio::Error ASIO_METHOD setSampleRate(asio::SampleRate rate) override;
  asio::Error ASIO_METHOD getClockSources(asio::ClockSource* sources, long* count) override;
  asio::Error ASIO_METHOD setClockSource(long index) override;
  asio::Error ASIO_METHOD getSamplePosition(asio::Samples* position, asio::TimeStamp* stamp) override;
  asio::Error ASIO_METHOD getChannelInfo(asio::ChannelInfo* info) override;
  asio::Error ASIO_METHOD createBuffers(asio::BufferInfo* infos, long count, long buffer_size,
                                        asio::Callbacks* callbacks) override;
  asio::Error ASIO_METHOD disposeBuffers() override;
  asio::Error ASIO_METHOD controlPanel() override;
  asio::Error ASIO_METHOD future(long selector, void* arg) override;
  asio::Error ASIO_METHOD outputReady() override;

 private:
  // The boundary every operation's body runs behind: an exception ends there
  // as ASE_NoMemory or ASE_HWMalfunction (init: false), and its text is what
  // getErrorMessage answers. Nothing thrown inside crosses the interface.
  template <class Body>
  auto guard(const char* operation, Body&& body) noexcept -> decltype(body());

  // Counted first and released last: the DLL stays until the core's threads are gone.
  struct ServerRef {
    ServerRef() { ++g_server_refs; }
    ~ServerRef() { --g_server_refs; }
    ServerRef(const ServerRef&) = delete;
    ServerRef& operator=(const ServerRef&) = delete;
  };

  ServerRef server_ref_;
  CLSID clsid_;
  std::wstring profile_key_;
  std::atomic<ULONG> refs_{1};
  DriverCore core_;
};

}  // namespace vasio
