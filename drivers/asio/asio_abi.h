// The binary interface between an ASIO driver and the program that hosts it,
// shared by the worker (the host of drivers) and the virtual driver.
#pragma once
#include <unknwn.h>
#include <windows.h>

#include <cstdint>

#include "drivers/asio/asio_types.h"

// The driver's own operations follow the convention of C++ member functions of
// the compiler drivers are built with: on 32-bit x86 that is thiscall (the
// object in ECX, the arguments on the stack, removed by the callee), not the
// stdcall of COM's IUnknown. On x64 there is one convention only.
#if defined(__i386__)
#define ASIO_METHOD __attribute__((thiscall))
#else
#define ASIO_METHOD
#endif

namespace asio {

// The driver object: IUnknown (stdcall), then these operations in this slot
// order. Created with CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER,
// clsid, &p).
class Driver : public IUnknown {
 public:
  virtual Bool ASIO_METHOD init(void* sys_handle) = 0;
  virtual void ASIO_METHOD getDriverName(char name[32]) = 0;
  virtual long ASIO_METHOD getDriverVersion() = 0;
  virtual void ASIO_METHOD getErrorMessage(char text[124]) = 0;
  virtual Error ASIO_METHOD start() = 0;
  virtual Error ASIO_METHOD stop() = 0;
  virtual Error ASIO_METHOD getChannels(long* inputs, long* outputs) = 0;
  virtual Error ASIO_METHOD getLatencies(long* input, long* output) = 0;
  virtual Error ASIO_METHOD getBufferSize(long* min, long* max, long* preferred, long* granularity) = 0;
  virtual Error ASIO_METHOD canSampleRate(SampleRate rate) = 0;
  virtual Error ASIO_METHOD getSampleRate(SampleRate* rate) = 0;
  virtual Error ASIO_METHOD setSampleRate(SampleRate rate) = 0;
  virtual Error ASIO_METHOD getClockSources(ClockSource* sources, long* count) = 0;
  virtual Error ASIO_METHOD setClockSource(long index) = 0;
  virtual Error ASIO_METHOD getSamplePosition(Samples* position, TimeStamp* stamp) = 0;
  virtual Error ASIO_METHOD getChannelInfo(ChannelInfo* info) = 0;
  virtual Error ASIO_METHOD createBuffers(BufferInfo* infos, long count, long buffer_size, Callbacks* callbacks) = 0;
  virtual Error ASIO_METHOD disposeBuffers() = 0;
  virtual Error ASIO_METHOD controlPanel() = 0;
  virtual Error ASIO_METHOD future(long selector, void* arg) = 0;
  virtual Error ASIO_METHOD outputReady() = 0;
};

}  // namespace asio
