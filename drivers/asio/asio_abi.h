// The binary interface between an ASIO driver and the program that hosts it,
// shared by the worker (the host of drivers) and the virtual driver.
#pragma once
#include <unknwn.h>
#include <windows.h>

#include <cstdint>

#include "drivers/asio/asio_types.h"

namespace asio {

// The driver object: IUnknown, then these operations in this slot order.
// Created with CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, clsid, &p).
class Driver : public IUnknown {
 public:
  virtual Bool __stdcall init(void* sys_handle) = 0;
  virtual void __stdcall getDriverName(char name[32]) = 0;
  virtual long __stdcall getDriverVersion() = 0;
  virtual void __stdcall getErrorMessage(char text[124]) = 0;
  virtual Error __stdcall start() = 0;
  virtual Error __stdcall stop() = 0;
  virtual Error __stdcall getChannels(long* inputs, long* outputs) = 0;
  virtual Error __stdcall getLatencies(long* input, long* output) = 0;
  virtual Error __stdcall getBufferSize(long* min, long* max, long* preferred, long* granularity) = 0;
  virtual Error __stdcall canSampleRate(SampleRate rate) = 0;
  virtual Error __stdcall getSampleRate(SampleRate* rate) = 0;
  virtual Error __stdcall setSampleRate(SampleRate rate) = 0;
  virtual Error __stdcall getClockSources(ClockSource* sources, long* count) = 0;
  virtual Error __stdcall setClockSource(long index) = 0;
  virtual Error __stdcall getSamplePosition(Samples* position, TimeStamp* stamp) = 0;
  virtual Error __stdcall getChannelInfo(ChannelInfo* info) = 0;
  virtual Error __stdcall createBuffers(BufferInfo* infos, long count, long buffer_size, Callbacks* callbacks) = 0;
  virtual Error __stdcall disposeBuffers() = 0;
  virtual Error __stdcall controlPanel() = 0;
  virtual Error __stdcall future(long selector, void* arg) = 0;
  virtual Error __stdcall outputReady() = 0;
};

}  // namespace asio
