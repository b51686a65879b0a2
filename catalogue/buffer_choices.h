// The driver buffer size the user chose on the page for each driver, by the
// driver's class id, stored as a configuration record of its own. A driver
// with no choice plays at its preferred size.
#pragma once
#include <cstdint>
#include <vector>

#include "config/config_store.h"
#include "tunewright/guid.h"

namespace lowpath::catalogue {

struct BufferChoice {
  Guid driver{};
  uint32_t frames = 0;
};
using BufferChoices = std::vector<BufferChoice>;

// Safe from any thread: the page writes the choices, outputs read them.
BufferChoices buffer_choices();
void set_buffer_choices(BufferChoices choices);
// 0: the driver's preferred size.
uint32_t chosen_buffer_frames(const Guid& driver);
// The choice for one driver in a working copy; frames 0 removes it.
void choose_buffer_frames(BufferChoices& choices, const Guid& driver, uint32_t frames);
uint32_t chosen_buffer_frames(const BufferChoices& choices, const Guid& driver);

// The record: a u32 count, then per driver its class id and frames. A damaged
// one leaves no choice, never half of them.
class BufferChoicesReader final : public config::ConfigRecordReader {
 public:
  BufferChoicesReader();
  void read_record(StreamReader& stream, size_t size, AbortSignal& abort) override;
};

class BufferChoicesWriter final : public config::ConfigRecordWriter {
 public:
  BufferChoicesWriter();
  void write_record(StreamWriter& stream, AbortSignal& abort) override;
};

}  // namespace lowpath::catalogue
