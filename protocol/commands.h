// The worker's commands, listed once: their numbers and names come from here.
// Shared by the component and the worker; portable.
#pragma once
#include <cstdint>

#define LOWPATH_WORKER_COMMANDS(X) \
  X(Ping, 1)                       \
  X(ListDrivers, 2)                \
  X(ShowControlPanel, 3)           \
  X(OpenDriver, 4)                 \
  X(GetChannelCount, 5)            \
  X(SetVolume, 6)                  \
  X(ConfigureStream, 7)            \
  X(SetupTestSignal, 8)            \
  X(GetFreeFrames, 9)              \
  X(WriteSamples, 10)              \
  X(Start, 11)                     \
  X(Stop, 12)                      \
  X(GetQueuedFrames, 13)           \
  X(Flush, 14)                     \
  X(OfferSharedStream, 15)         \
  X(AttachSharedStream, 16)        \
  X(ReleaseDriver, 17)             \
  X(SetBufferSize, 18)             \
  X(DescribeDriver, 19)

namespace protocol {

enum class WorkerCommand : uint32_t {
// NOLINTNEXTLINE(bugprone-macro-parentheses): `name` is an enumerator being declared
#define LOWPATH_COMMAND_ENUM(name, number) name = number,
  LOWPATH_WORKER_COMMANDS(LOWPATH_COMMAND_ENUM)
#undef LOWPATH_COMMAND_ENUM
};

// The command's name, or null for a number that is no command.
const char* command_name(uint32_t command);

}  // namespace protocol
