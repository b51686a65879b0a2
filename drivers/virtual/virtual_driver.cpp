// The virtual driver object: COM's side of it.
#include "drivers/virtual/virtual_driver.h"

#include <new>
#include <stdexcept>
#include <type_traits>

#include "drivers/virtual/profile_reader.h"
#include "drivers/virtual/system_win.h"
#include "drivers/virtual/win_text.h"

namespace vasio {

// Puts a COM object in front of the driver core. Each driver method runs its call inside guard,
// which turns a C++ exception into a return value and an error text in the core, so none crosses
// into the host. init loads the profile and hands it to the core, which then answers the other
// calls. The object lives by its reference count and deletes itself on the last Release.
std::atomic<long> g_server_refs{0};

// The core is built from the profile_key_ member, as the parameter has been moved from by then.
// This relies on profile_key_ being declared before core_, because members are initialised in
// declaration order.
VirtualDriver::VirtualDriver(const CLSID& clsid, std::wstring profile_key)
    : clsid_(clsid),
      profile_key_(std::move(profile_key)),
      core_(windows_system(), profile_key_, to_utf8(profile_key_)) {}

HRESULT __stdcall VirtualDriver::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  // ASIO hosts ask for the driver interface with the driver's own CLSID as the interface id, so
  // that id is accepted beside IUnknown.
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, clsid_)) {
    *object = static_cast<asio::Driver*>(this);
    // The caller receives its own reference and must release it.
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG __stdcall VirtualDriver::AddRef() {
  return ++refs_;
}

ULONG __stdcall VirtualDriver::Release() {
  // The count is kept in a local because refs_ must not be read once the object has been deleted.
  ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

// Being noexcept, it ends the process if a handler itself throws. The operation name goes into the
// error text where the exception brings no useful one.
template <class Body>
auto VirtualDriver::guard(const char* operation, Body&& body) noexcept -> decltype(body()) {
  using Result = decltype(body());
  // Stands for failures other than lack of memory. The bad_alloc handler must come first, since
  // that type derives from std::exception.
  asio::Error code = asio::ASE_HWMalfunction;
  try {
    return body();
  } catch (const std::bad_alloc&) {
    core_.set_error("not enough memory in ", operation);
    code = asio::ASE_NoMemory;
  } catch (const std::exception& e) {
    core_.set_error(e.what());
  } catch (...) {
    core_.set_error("an unknown exception in ", operation);
  }
  // A bool result needs its own branch: a nonzero error code cast to bool would read as success.
  // Void methods return nothing, and the others get the code cast to their type.
  if constexpr (std::is_same_v<Result, bool>) {
    return false;
  } else if constexpr (!std::is_void_v<Result>) {
    return static_cast<Result>(code);
  }
}

asio::Bool ASIO_METHOD VirtualDriver::init(void*) {
  bool ready = guard("init", [&]() -> bool {
    // A repeated init on a ready driver succeeds without reading the registry again, so profile
    // changes do not reach it.
    if (core_.initialised()) return true;
    std::optional<Profile> profile;
    try {
      profile = load_profile(profile_key_);
    } catch (const std::exception& e) {
      // Keeps the reader's text, which names the profile and the bad value, as the error for the
      // host.
      core_.set_error(e.what());
      return false;
    }
    return core_.init(std::move(*profile));
  });
  // Covers a profile that fails to load, a refusal by the core and an exception caught by guard,
  // since each of them arrives here as false.
  if (!ready) core_.forget_profile();
  return ready ? 1 : 0;
}

void ASIO_METHOD VirtualDriver::getDriverName(char name[32]) {
  // The method has no result, so an exception here shows up in the core's error text alone.
  guard("getDriverName", [&] { core_.getDriverName(name); });
}

long ASIO_METHOD VirtualDriver::getDriverVersion() {
  return guard("getDriverVersion", [&]() -> long { return 1; });
}

void ASIO_METHOD VirtualDriver::getErrorMessage(char text[124]) {
  guard("getErrorMessage", [&] { core_.getErrorMessage(text); });
}

asio::Error ASIO_METHOD VirtualDriver::start() {
  return guard("start", [&] { return core_.start(); });
}

asio::Error ASIO_METHOD VirtualDriver::stop() {
  return guard("stop", [&] { return core_.stop(); });
}

asio::Error ASIO_METHOD VirtualDriver::getChannels(long* inputs, long* outputs) {
  return guard("getChannels", [&] { return core_.getChannels(inputs, outputs); });
}

asio::Error ASIO_METHOD VirtualDriver::getLatencies(long* input, long* output) {
  return guard("getLatencies", [&] { return core_.getLatencies(input, output); });
}

asio::Error ASIO_METHOD VirtualDriver::getBufferSize(long* min, long* max, long* preferred, long* granularity) {
  return guard("getBufferSize", [&] { return core_.getBufferSize(min, max, preferred, granularity); });
}

asio::Error ASIO_METHOD VirtualDriver::canSampleRate(asio::SampleRate rate) {
  return guard("canSampleRate", [&] { return core_.canSampleRate(rate); });
}

asio::Error ASIO_METHOD VirtualDriver::getSampleRate(asio::SampleRate* rate) {
  return guard("getSampleRate", [&] { return core_.getSampleRate(rate); });
}

asio::Error ASIO_METHOD VirtualDriver::setSampleRate(asio::SampleRate rate) {
  return guard("setSampleRate", [&] { return core_.setSampleRate(rate); });
}

asio::Error ASIO_METHOD VirtualDriver::getClockSources(asio::ClockSource* sources, long* count) {
  return guard("getClockSources", [&] { return core_.getClockSources(sources, count); });
}

asio::Error ASIO_METHOD VirtualDriver::setClockSource(long index) {
  return guard("setClockSource", [&] { return core_.setClockSource(index); });
}

asio::Error ASIO_METHOD VirtualDriver::getSamplePosition(asio::Samples* position, asio::TimeStamp* stamp) {
  return guard("getSamplePosition", [&] { return core_.getSamplePosition(position, stamp); });
}

asio::Error ASIO_METHOD VirtualDriver::getChannelInfo(asio::ChannelInfo* info) {
  return guard("getChannelInfo", [&] { return core_.getChannelInfo(info); });
}

asio::Error ASIO_METHOD VirtualDriver::createBuffers(asio::BufferInfo* infos, long count, long buffer_size,
                                                     asio::Callbacks* callbacks) {
  return guard("createBuffers", [&] { return core_.createBuffers(infos, count, buffer_size, callbacks); });
}

asio::Error ASIO_METHOD VirtualDriver::disposeBuffers() {
  return guard("disposeBuffers", [&] { return core_.disposeBuffers(); });
}

asio::Error ASIO_METHOD VirtualDriver::controlPanel() {
  return guard("controlPanel", [&] { return core_.controlPanel(); });
}

asio::Error ASIO_METHOD VirtualDriver::future(long, void*) {
  // No selector is supported, so both arguments are ignored and the host is told that the feature
  // is not present.
  return guard("future", [&]() -> asio::Error { return asio::ASE_NotPresent; });
}

asio::Error ASIO_METHOD VirtualDriver::outputReady() {
  return guard("outputReady", [&] { return core_.outputReady(); });
}

}  // namespace vasio
