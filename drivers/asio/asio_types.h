// The plain types, codes and structures of the binary interface between an
// ASIO driver and its host: no system header, so portable code can use them.
#pragma once
#include <cstddef>
#include <cstdint>

#include "drivers/asio/sample_types.h"

// The host's callbacks are plain C functions: cdecl on 32-bit x86 (the
// caller removes the arguments), whatever a compiler's default might be.
#if defined(_WIN32) && defined(__i386__)
#define ASIO_CALLBACK __cdecl
#else
#define ASIO_CALLBACK
#endif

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
#define LOWPATH_SAMPLE_TYPE_CODE(name, code, ...) name = code,
  LOWPATH_ASIO_SAMPLE_TYPES(LOWPATH_SAMPLE_TYPE_CODE)
#undef LOWPATH_SAMPLE_TYPE_CODE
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
  void(ASIO_CALLBACK* bufferSwitch)(long doubleBufferIndex, Bool directProcess);
  void(ASIO_CALLBACK* sampleRateDidChange)(SampleRate rate);
  long(ASIO_CALLBACK* asioMessage)(long selector, long value, void* message, double* opt);
  Time*(ASIO_CALLBACK* bufferSwitchTimeInfo)(Time* params, long doubleBufferIndex, Bool directProcess);
};

#pragma pack(pop)

// The layouts drivers were compiled against, on both targets: 4-byte packing
// keeps the doubles of the time structures at offsets that are not 8-aligned
// for a 64-bit compiler's taste, and only the pointers differ in size.
#ifdef _WIN32
static_assert(sizeof(long) == 4);
static_assert(sizeof(Samples) == 8 && sizeof(TimeStamp) == 8);
static_assert(sizeof(ChannelInfo) == 52 && offsetof(ChannelInfo, name) == 20);
static_assert(sizeof(BufferInfo) == 8 + 2 * sizeof(void*) && offsetof(BufferInfo, buffers) == 8);
static_assert(sizeof(ClockSource) == 48 && offsetof(ClockSource, name) == 16);
static_assert(sizeof(TimeInfo) == 48 && offsetof(TimeInfo, sampleRate) == 24 && offsetof(TimeInfo, flags) == 32);
static_assert(sizeof(TimeCode) == 84 && offsetof(TimeCode, flags) == 16 && offsetof(TimeCode, future) == 20);
static_assert(sizeof(Time) == 148 && offsetof(Time, timeInfo) == 16 && offsetof(Time, timeCode) == 64);
static_assert(sizeof(Callbacks) == 4 * sizeof(void*));
#endif

}  // namespace asio
