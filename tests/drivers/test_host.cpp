// The test host's COM creation and callbacks.
#include "test_host.h"

#include <objbase.h>

#include <stdexcept>

namespace vasio_test {
namespace {

// ASIO callbacks are plain functions with no context argument, so they reach their host through
// this pointer.
TestHost* g_host = nullptr;

}  // namespace

std::filesystem::path fresh_folder(const std::string& name) {
  std::filesystem::path folder = std::filesystem::temp_directory_path() / "vasio-tests" / name;
  // A missing folder is no error, but one that can't be removed throws.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

DriverRef::DriverRef(const char* clsid) {
  CLSID id;
  std::wstring text(clsid, clsid + std::char_traits<char>::length(clsid));
  if (FAILED(CLSIDFromString(text.c_str(), &id))) throw std::runtime_error("bad CLSID in the test");
  // ASIO drivers have no interface ID of their own: the class ID is passed in both places. COM
  // must already be initialised on this thread.
  HRESULT hr = CoCreateInstance(id, nullptr, CLSCTX_INPROC_SERVER, id, driver_.receive());
  if (FAILED(hr))
    throw std::runtime_error("CoCreateInstance failed: " + std::to_string(static_cast<unsigned long>(hr)));
}

TestHost::TestHost() {
  g_host = this;
  callbacks_ = {buffer_switch, rate_changed, message, buffer_switch_time_info};
}

TestHost::~TestHost() {
  // A callback after this would go through a null pointer, so the stream must have stopped by now.
  g_host = nullptr;
}

asio::Error TestHost::create_buffers(asio::Driver* driver, const std::vector<long>& channels, long frames) {
  driver_ = driver;
  frames_ = frames;
  infos_.clear();
  widths_.clear();
  for (long c : channels) {
    asio::BufferInfo info{};
    info.channelNum = c;
    infos_.push_back(info);
    asio::ChannelInfo channel{};
    channel.channel = c;
    // A channel the driver refuses gets width 0, so a test can pass a bad one on and see
    // createBuffers refuse it.
    widths_.push_back(
        driver->getChannelInfo(&channel) == asio::ASE_OK ? vasio::sample_traits(channel.type).container_bytes : 0);
  }
  {
    std::lock_guard lock(mutex_);
    // The record starts again with each buffer set, while the switch counters go on.
    written_.assign(infos_.size(), {});
  }
  // The driver is given the address of callbacks_, a member, so this host must outlive the
  // buffers.
  return driver->createBuffers(infos_.data(), static_cast<long>(infos_.size()), frames, &callbacks_);
}

std::vector<std::vector<uint8_t>> TestHost::written(size_t driver_channels) const {
  std::lock_guard lock(mutex_);
  std::vector<std::vector<uint8_t>> out(driver_channels);
  // Puts the copies in channel order, whatever the buffers' order. Each channel number must be
  // below driver_channels.
  for (size_t i = 0; i < infos_.size(); ++i) out[static_cast<size_t>(infos_[i].channelNum)] = written_[i];
  return out;
}

bool TestHost::wait_for_switches(long count, DWORD timeout_ms) const {
  ULONGLONG end = GetTickCount64() + timeout_ms;
  while (switches() < count) {
    if (GetTickCount64() > end) return false;
    Sleep(2);
  }
  return true;
}

void TestHost::fill(long index) {
  {
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i < infos_.size(); ++i) {
      auto* bytes = static_cast<uint8_t*>(infos_[i].buffers[index]);
      size_t n = static_cast<size_t>(frames_) * static_cast<size_t>(widths_[i]);
      for (size_t b = 0; b < n; ++b) {
        // Every byte differs from its neighbours, so a swapped or dropped byte shows.
        counter_ = counter_ * 1664525u + 1013904223u;
        // Takes the top byte because the low bits of such a generator repeat after short periods.
        bytes[b] = static_cast<uint8_t>(counter_ >> 24);
      }
      written_[i].insert(written_[i].end(), bytes, bytes + n);
    }
  }
  // The lock is released by now: the mutex is not recursive, and the action may well call
  // written().
  if (call_output_ready) driver_->outputReady();
  if (in_callback) {
    // Moved out and cleared first, so a switch that arrives during the action doesn't run it
    // again.
    auto action = std::move(in_callback);
    in_callback = nullptr;
    action();
  }
}

void TestHost::buffer_switch(long index, asio::Bool) {
  g_host->fill(index);
  // Counted last, so whoever sees the new count finds the bytes recorded and the action finished.
  ++g_host->plain_switches;
}

void TestHost::rate_changed(asio::SampleRate) {}

long TestHost::message(long selector, long value, void*, double*) {
  switch (selector) {
    case asio::kAsioSelectorSupported:
      return value == asio::kAsioResetRequest || value == asio::kAsioBufferSizeChange ||
             value == asio::kAsioSupportsTimeInfo;
    case asio::kAsioEngineVersion:
      return 2;
    case asio::kAsioSupportsTimeInfo:
      return g_host->answer_time_info ? 1 : 0;
    case asio::kAsioResetRequest:
      ++g_host->reset_requests;
      return 1;
    case asio::kAsioBufferSizeChange:
      // Stored before the count rises, so a reader who sees the count also sees the size.
      g_host->last_new_size = value;
      ++g_host->size_changes;
      return 1;
    default:
      return 0;
  }
}

asio::Time* TestHost::buffer_switch_time_info(asio::Time* time, long index, asio::Bool) {
  g_host->fill(index);
  ++g_host->time_info_switches;
  return time;
}

}  // namespace vasio_test
