// The binary interface between an ASIO driver and the program that hosts it,
// shared by the worker (the host of drivers) and the virtual driver.
#pragma once
#include <cstdint>

#include <windows.h>
#include <unknwn.h>

namespace asio {

// long is 32 bits on Windows x64; the interface is defined in those terms.
using Bool = long;
using Error = long;
using SampleRate = double;
using SampleType = long;

enum : Error {
  ASE_OK = 0,
  ASE_SUCCESS = 0x3f4847a0,
  ASE_NotPresent = -1000,
  ASE_HWMalfunction = -999,
  ASE_InvalidParameter = -998,
  ASE_InvalidMode = -997,
  ASE_SPNotAdvancing = -996,
  ASE_NoClock = -995,
  ASE_NoMemory = -994,
};

enum : long {
  kAsioSelectorSupported = 1,
  kAsioEngineVersion = 2,
  kAsioResetRequest = 3,
  kAsioBufferSizeChange = 4,
  kAsioResyncRequest = 5,
  kAsioLatenciesChanged = 6,
  kAsioSupportsTimeInfo = 7,
  kAsioSupportsTimeCode = 8,
  kAsioOverload = 15,
};

enum : SampleType {
  Int16MSB = 0,
  Int24MSB = 1,
  Int32MSB = 2,
  Float32MSB = 3,
  Float64MSB = 4,
  Int32MSB16 = 8,
  Int32MSB18 = 9,
  Int32MSB20 = 10,
  Int32MSB24 = 11,
  Int16LSB = 16,
  Int24LSB = 17,
  Int32LSB = 18,
  Float32LSB = 19,
  Float64LSB = 20,
  Int32LSB16 = 24,
  Int32LSB18 = 25,
  Int32LSB20 = 26,
  Int32LSB24 = 27,
  DSDInt8LSB1 = 32,
  DSDInt8MSB1 = 33,
  DSDInt8NER8 = 40,
};

#pragma pack(push, 4)

struct Samples {
  unsigned long hi;
  unsigned long lo;
};

struct TimeStamp {
  unsigned long hi;
  unsigned long lo;
};

struct ChannelInfo {
  long channel;
  Bool isInput;
  Bool isActive;
  long channelGroup;
  SampleType type;
  char name[32];
};

struct BufferInfo {
  Bool isInput;
  long channelNum;
  void* buffers[2];
};

struct ClockSource {
  long index;
  long associatedChannel;
  long associatedGroup;
  Bool isCurrentSource;
  char name[32];
};

struct TimeInfo {
  double speed;
  TimeStamp systemTime;
  Samples samplePosition;
  SampleRate sampleRate;
  unsigned long flags;
  char reserved[12];
};

struct TimeCode {
  double speed;
  Samples timeCodeSamples;
  unsigned long flags;
  char future[64];
};

struct Time {
  long reserved[4];
  TimeInfo timeInfo;
  TimeCode timeCode;
};

struct Callbacks {
  void (*bufferSwitch)(long doubleBufferIndex, Bool directProcess);
  void (*sampleRateDidChange)(SampleRate rate);
  long (*asioMessage)(long selector, long value, void* message, double* opt);
  Time* (*bufferSwitchTimeInfo)(Time* params, long doubleBufferIndex, Bool directProcess);
};

#pragma pack(pop)

static_assert(sizeof(ChannelInfo) == 52);
static_assert(sizeof(BufferInfo) == 24);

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
