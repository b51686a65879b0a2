// The values a virtual driver profile key may hold, whether each is a DWORD or
// a text, and the operations its faults may name; shared by the profile
// reader, the driver and the registration helpers.
#pragma once
#include <cstddef>
#include <iterator>
#include <optional>
#include <string_view>

namespace vasio {

enum class ValueKind { dword, text };

struct ProfileValueName {
  std::string_view name;
  ValueKind kind;
};

inline constexpr ProfileValueName kProfileValues[] = {
    {"Description", ValueKind::text},
    {"Channels", ValueKind::dword},
    {"ChannelNames", ValueKind::text},
    {"SampleTypes", ValueKind::text},
    {"SampleRates", ValueKind::text},
    {"BufferSize", ValueKind::dword},
    {"BufferMin", ValueKind::dword},
    {"BufferMax", ValueKind::dword},
    {"BufferGranularity", ValueKind::dword},
    {"RefuseBufferSizes", ValueKind::text},
    {"OutputLatency", ValueKind::dword},
    {"ClockSpeed", ValueKind::dword},
    {"CaptureFolder", ValueKind::text},
    {"FailInit", ValueKind::text},
    {"RefuseRates", ValueKind::text},
    {"ResetAfterBuffers", ValueKind::dword},
    {"BufferSizeChangeAfter", ValueKind::dword},
    {"NewBufferSize", ValueKind::dword},
    {"ShortPeriodsAfterRequest", ValueKind::dword},
    {"HangIn", ValueKind::text},
    {"CrashIn", ValueKind::text},
    {"ThrowIn", ValueKind::text},
    {"OutputReady", ValueKind::dword},
    {"TimeInfo", ValueKind::dword},
    {"SwitchInStart", ValueKind::dword},
    {"StopAfterBuffers", ValueKind::dword},
    {"RequestsInSwitch", ValueKind::dword},
    {"PlayHeldAfterStop", ValueKind::dword},
    {"PartialAfterRequest", ValueKind::dword},
    {"RateNeedsBuffers", ValueKind::dword},
    {"RateInNewInstance", ValueKind::dword},
    {"LatencyOnceRunning", ValueKind::dword},
    {"CallsBackWhileStopped", ValueKind::dword},
    {"SoundEvent", ValueKind::text},
};

// The operations HangIn, CrashIn and ThrowIn may name, written once: the
// driver's fault points take the enum, so a name that is no operation does
// not compile, and profiles name them by the same spelling.
#define VASIO_FAULT_OPERATIONS(X) \
  X(init)                         \
  X(start)                        \
  X(stop)                         \
  X(createBuffers)                \
  X(disposeBuffers)               \
  X(controlPanel)                 \
  X(getChannels)                  \
  X(bufferSwitch)

enum class FaultOperation {
#define VASIO_FAULT_ENUM(name) name,
  VASIO_FAULT_OPERATIONS(VASIO_FAULT_ENUM)
#undef VASIO_FAULT_ENUM
};

// In the enum's order.
inline constexpr std::string_view kFaultOperations[] = {
#define VASIO_FAULT_NAME(name) #name,
    VASIO_FAULT_OPERATIONS(VASIO_FAULT_NAME)
#undef VASIO_FAULT_NAME
};

constexpr std::string_view fault_operation_name(FaultOperation operation) {
  return kFaultOperations[static_cast<size_t>(operation)];
}

inline std::optional<FaultOperation> find_fault_operation(std::string_view name) {
  for (size_t i = 0; i < std::size(kFaultOperations); ++i) {
    if (kFaultOperations[i] == name) return static_cast<FaultOperation>(i);
  }
  return std::nullopt;
}

inline const ProfileValueName* find_profile_value(std::string_view name) {
  for (const auto& v : kProfileValues) {
    if (v.name == name) return &v;
  }
  return nullptr;
}

}  // namespace vasio
