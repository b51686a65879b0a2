// The values a virtual driver profile key may hold, and whether each is a
// DWORD or a text; shared by the profile reader and the registration helpers.
#pragma once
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
    {"OutputLatency", ValueKind::dword},
    {"ClockSpeed", ValueKind::dword},
    {"CaptureFolder", ValueKind::text},
    {"FailInit", ValueKind::text},
    {"RefuseRates", ValueKind::text},
    {"ResetAfterBuffers", ValueKind::dword},
    {"BufferSizeChangeAfter", ValueKind::dword},
    {"NewBufferSize", ValueKind::dword},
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
    {"LatencyOnceRunning", ValueKind::dword},
    {"SoundEvent", ValueKind::text},
};

// The operations HangIn, CrashIn and ThrowIn may name.
inline constexpr std::string_view kFaultOperations[] = {
    "init", "start", "stop", "createBuffers", "disposeBuffers", "controlPanel", "getChannels", "bufferSwitch"};

inline const ProfileValueName* find_profile_value(std::string_view name) {
  for (const auto& v : kProfileValues) {
    if (v.name == name) return &v;
  }
  return nullptr;
}

}  // namespace vasio
