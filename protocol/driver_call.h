// The driver call a worker is inside, as it records it in a small section the
// component hands it at its start: a worker that hangs or dies in a driver
// cannot answer, so the component reads there which call it was. Portable.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "protocol/commands.h"

namespace protocol {

#define LOWPATH_DRIVER_CALLS(X) \
  X(init, 1)                    \
  X(getChannels, 2)             \
  X(getChannelInfo, 3)          \
  X(getBufferSize, 4)           \
  X(canSampleRate, 5)           \
  X(getSampleRate, 6)           \
  X(setSampleRate, 7)           \
  X(createBuffers, 8)           \
  X(disposeBuffers, 9)          \
  X(start, 10)                  \
  X(stop, 11)                   \
  X(getLatencies, 12)           \
  X(controlPanel, 13)           \
  X(getErrorMessage, 14)        \
  X(Release, 15)

enum class DriverCall : uint32_t {
  none = 0,
#define LOWPATH_DRIVER_CALL_ENUM(name, number) name = number,
  LOWPATH_DRIVER_CALLS(LOWPATH_DRIVER_CALL_ENUM)
#undef LOWPATH_DRIVER_CALL_ENUM
};

// The call's name; null for none and for a number that is no call (the
// section is the worker's to write, so any value may be found there).
inline const char* driver_call_name(uint32_t call) {
  switch (call) {
#define LOWPATH_DRIVER_CALL_NAME(name, number) \
  case number:                                 \
    return #name;
    LOWPATH_DRIVER_CALLS(LOWPATH_DRIVER_CALL_NAME)
#undef LOWPATH_DRIVER_CALL_NAME
    default:
      return nullptr;
  }
}

// The calls of the driver that a command waits for, as the worker makes
// them: a worker that hangs or dies in the request is most likely stuck in
// one of them. `setup`: any other call that sets up the stream too.
struct CommandDriverCalls {
  DriverCall first = DriverCall::none;
  DriverCall second = DriverCall::none;
  bool setup = false;
};
constexpr CommandDriverCalls command_driver_calls(WorkerCommand command) {
  switch (command) {
    case WorkerCommand::OpenDriver:
      return {DriverCall::init, DriverCall::getChannels};
    case WorkerCommand::ConfigureStream:
    case WorkerCommand::SetupTestSignal:
      return {DriverCall::createBuffers, DriverCall::none, true};
    case WorkerCommand::Start:
      return {DriverCall::start};
    case WorkerCommand::Stop:
    case WorkerCommand::Flush:
      return {DriverCall::stop};
    case WorkerCommand::ShowControlPanel:
      return {DriverCall::controlPanel};
    default:
      return {};
  }
}
constexpr bool calls_driver(WorkerCommand command) {
  return command_driver_calls(command).first != DriverCall::none;
}
// Those calls in words ("init or getChannels"); empty for a command that
// waits for none.
inline std::string driver_calls_text(WorkerCommand command) {
  const CommandDriverCalls calls = command_driver_calls(command);
  if (calls.first == DriverCall::none) return {};
  std::string text = driver_call_name(static_cast<uint32_t>(calls.first));
  if (calls.second != DriverCall::none)
    text += std::string(" or ") + driver_call_name(static_cast<uint32_t>(calls.second));
  if (calls.setup) text += " or another call that sets up the stream";
  return text;
}

// The section's layout. The worker writes magic once it records its calls,
// so a worker that does not (an older one) leaves it 0 and is not read.
inline constexpr uint32_t kDriverCallMagic = 0x4C504443;  // "LPDC"
struct DriverCallPage {
  std::atomic<uint32_t> magic;
  std::atomic<uint32_t> call;  // a DriverCall; written by the worker's driver thread only
};
static_assert(std::atomic<uint32_t>::is_always_lock_free, "shared between processes");

// The worker's command-line option that gives the section's handle value in
// its process (an inherited handle), in decimal.
inline constexpr wchar_t kDriverCallOption[] = L"--driver-calls=";

}  // namespace protocol
