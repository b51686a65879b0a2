/*
 * Finds the ASIO drivers registered in the worker's registry view, creates one through COM, and
 * maps the shared sections handed over by handle value. The installed list supplies the CLSID from
 * which a driver object is created, and that object forwards each call to the COM interface.
 * Nearly all of those calls are bracketed by a mark on a page shared with the component, so a call
 * that never returns can still be named from outside. The page's view belongs to the host and
 * driver objects keep a plain pointer into it, so the host has to outlive every driver it created.
 */
#include "asioserv/windows_ports.h"

#include <objbase.h>

#include <cstdio>
#include <cstring>

#include "asioserv/requests.h"
#include "asioserv/worker_name.h"
#include "corekit/win/com_ptr.h"
#include "corekit/win/handle.h"
#include "corekit/win/text.h"
#include "drivers/asio/asio_abi.h"

namespace asioserv {

using corekit::win::to_utf8;

namespace {

// A worker loads drivers of its own bitness, each found in its registry view.
#if defined(_WIN64)
constexpr REGSAM kDriverView = KEY_WOW64_64KEY;
#else
constexpr REGSAM kDriverView = KEY_WOW64_32KEY;
#endif

// The two conversions below copy raw bytes, so a difference in size would read or write past one
// of the structs.
static_assert(sizeof(GUID) == sizeof(Guid), "both are the standard GUID memory layout");

GUID to_system(const Guid& g) {
  GUID out;
  std::memcpy(&out, &g, sizeof(out));
  return out;
}

Guid from_system(const GUID& g) {
  Guid out;
  std::memcpy(&out, &g, sizeof(out));
  return out;
}

// Gives an empty string for a missing value, one of another type and one too long for the buffer
// alike; callers test only for empty.
std::wstring read_string(HKEY key, const wchar_t* value) {
  wchar_t buffer[512];
  DWORD type = 0;
  // One character is held back for the terminator: of 1024 bytes, 1022 are offered, so even a
  // value that fills them ends at index 511, still inside the buffer.
  DWORD bytes = sizeof(buffer) - sizeof(wchar_t);
  if (RegQueryValueExW(key, value, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes) != ERROR_SUCCESS ||
      type != REG_SZ)
    return std::wstring();
  // The registry may hold a string without its terminator. "AB" stored as 4 bytes gets its zero at
  // index 2; stored as 6 bytes, it gets a second, harmless one at index 3.
  buffer[bytes / sizeof(wchar_t)] = 0;
  return buffer;
}

// The call in flight, recorded for the component while it lasts; the one
// before it is put back, should a driver call us back into another.
class Marked {
 public:
  // A null page makes the mark do nothing, so callers need not check. Relaxed order is enough
  // because the number stands alone and publishes no other memory.
  Marked(protocol::DriverCallPage* page, protocol::DriverCall call) : page_(page) {
    if (page_) before_ = page_->call.exchange(static_cast<uint32_t>(call), std::memory_order_relaxed);
  }
  ~Marked() {
    if (page_) page_->call.store(before_, std::memory_order_relaxed);
  }
  // A copy would put the earlier call back a second time, possibly over a newer mark.
  Marked(const Marked&) = delete;
  Marked& operator=(const Marked&) = delete;

 private:
  protocol::DriverCallPage* page_;
  uint32_t before_ = 0;
};

// The COM driver object behind the port; on x86 its operations are thiscall,
// which asio::Driver's declarations take care of. Every call but outputReady
// (made from the callbacks, on any thread) is marked on the page.
class ComDriver final : public DriverCalls {
 public:
  ComDriver(corekit::win::com_ptr<asio::Driver> driver, protocol::DriverCallPage* page)
      : d_(std::move(driver)), page_(page) {}
  ~ComDriver() override {
    // The reference is dropped in the body, while the mark is alive; left to the member's own
    // destructor, the driver's Release would run after the mark was gone.
    Marked m(page_, Call::Release);
    d_.reset();
  }
  ComDriver(const ComDriver&) = delete;
  ComDriver& operator=(const ComDriver&) = delete;
  asio::Bool init(void* window) override {
    Marked m(page_, Call::init);
    // The result is computed before the mark is destroyed, so the page names the call for its
    // whole length, also when it is left by an exception. The methods below rely on the same
    // order.
    return d_->init(window);
  }
  void getErrorMessage(char text[124]) override {
    Marked m(page_, Call::getErrorMessage);
    d_->getErrorMessage(text);
  }
  asio::Error start() override {
    Marked m(page_, Call::start);
    return d_->start();
  }
  asio::Error stop() override {
    Marked m(page_, Call::stop);
    return d_->stop();
  }
  asio::Error getChannels(long* inputs, long* outputs) override {
    Marked m(page_, Call::getChannels);
    return d_->getChannels(inputs, outputs);
  }
  asio::Error getLatencies(long* input, long* output) override {
    Marked m(page_, Call::getLatencies);
    return d_->getLatencies(input, output);
  }
  asio::Error getBufferSize(long* min, long* max, long* preferred, long* granularity) override {
    Marked m(page_, Call::getBufferSize);
    return d_->getBufferSize(min, max, preferred, granularity);
  }
  asio::Error canSampleRate(asio::SampleRate rate) override {
    Marked m(page_, Call::canSampleRate);
    return d_->canSampleRate(rate);
  }
  asio::Error getSampleRate(asio::SampleRate* rate) override {
    Marked m(page_, Call::getSampleRate);
    return d_->getSampleRate(rate);
  }
  asio::Error setSampleRate(asio::SampleRate rate) override {
    Marked m(page_, Call::setSampleRate);
    return d_->setSampleRate(rate);
  }
  asio::Error getChannelInfo(asio::ChannelInfo* info) override {
    Marked m(page_, Call::getChannelInfo);
    return d_->getChannelInfo(info);
  }
  asio::Error createBuffers(asio::BufferInfo* infos, long count, long buffer_size,
                            asio::Callbacks* callbacks) override {
    Marked m(page_, Call::createBuffers);
    return d_->createBuffers(infos, count, buffer_size, callbacks);
  }
  asio::Error disposeBuffers() override {
    Marked m(page_, Call::disposeBuffers);
    return d_->disposeBuffers();
  }
  asio::Error controlPanel() override {
    Marked m(page_, Call::controlPanel);
    return d_->controlPanel();
  }
  // A mark from a callback could interleave with the exchange and restore on the driver's thread
  // and leave the wrong call on the page.
  asio::Error outputReady() override { return d_->outputReady(); }

 private:
  using Call = protocol::DriverCall;
  corekit::win::com_ptr<asio::Driver> d_;
  protocol::DriverCallPage* page_;
};

}  // namespace

std::vector<InstalledDriver> ComDriverHost::installed_drivers() {
  std::vector<InstalledDriver> drivers;
  corekit::win::unique_hkey root;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\ASIO", 0, KEY_READ | kDriverView, root.put()) != ERROR_SUCCESS)
    return drivers;
  for (DWORD i = 0;; ++i) {
    wchar_t key_name[256];
    // Set again each round, because the enumeration overwrites it with the length of the name
    // found. Key names have at most 255 characters, so 256 leaves room for the terminator.
    DWORD length = 256;
    LONG status = RegEnumKeyExW(root.get(), i, key_name, &length, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS) continue;
    corekit::win::unique_hkey key;
    if (RegOpenKeyExW(root.get(), key_name, 0, KEY_READ | kDriverView, key.put()) != ERROR_SUCCESS) continue;
    std::wstring clsid = read_string(key.get(), L"CLSID");
    std::wstring name = read_string(key.get(), L"Description");
    if (name.empty()) name = key_name;
    GUID id{};
    if (clsid.empty() || CLSIDFromString(clsid.c_str(), &id) != NOERROR) {
      report("driver entry \"" + to_utf8(key_name) + "\" has no valid CLSID; left out");
      continue;
    }
    InstalledDriver d;
    d.clsid = from_system(id);
    d.name.assign(name.begin(), name.end());
    d.utf8_name = to_utf8(name);
    drivers.push_back(std::move(d));
  }
  return drivers;
}

std::unique_ptr<DriverCalls> ComDriverHost::create(const InstalledDriver& d) {
  const GUID clsid = to_system(d.clsid);
  corekit::win::com_ptr<asio::Driver> driver;
  // The CLSID serves as interface id too: ASIO drivers have no common interface id and answer to
  // their own class id. In-process creation loads the DLL into this worker, hence the matching
  // bitness.
  HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, clsid, driver.receive());
  // A success code that comes with no object counts as a failure too.
  if (FAILED(hr) || !driver) {
    // A failed creation hands out no reference, whatever it left behind.
    driver.release();
    char code[16];
    snprintf(code, sizeof(code), "0x%08lX", static_cast<unsigned long>(hr));
    throw WorkerError("The ASIO driver \"" + d.utf8_name + "\" could not be created (" + code + ")");
  }
  return std::make_unique<ComDriver>(std::move(driver), calls_);
}

ComDriverHost::ComDriverHost(HWND window, HANDLE call_page) : window_(window) {
  if (!call_page) return;
  page_view_ = corekit::win::map_view<protocol::DriverCallPage>(call_page, sizeof(protocol::DriverCallPage));
  calls_ = page_view_.get();
  if (!calls_) return;
  calls_->call.store(0, std::memory_order_relaxed);
  // Written last and with release order, so whoever reads the magic with acquire order also finds
  // the call already cleared.
  calls_->magic.store(protocol::kDriverCallMagic, std::memory_order_release);
}

void* MappedSections::map(uint64_t handle, size_t bytes) {
  // A value that is no section (a handle of another kind, or none) fails here
  // and is left alone; so does a section smaller than the view.
  return corekit::win::map_view<void>(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(handle)), bytes).release();
}

// The worker's SharedSection owns the view; this is its release.
void MappedSections::unmap(void* view) {
  corekit::win::unique_view<void>(view).reset();
}

void MappedSections::close(uint64_t handle) {
  // Closing is separate from unmapping: a section that was mapped but refused is only unmapped,
  // and its handle stays open.
  CloseHandle(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(handle)));
}

}  // namespace asioserv
