// The component's configuration record readers and writers. Their static
// instances live together in config_records.cpp, whose definition order is
// the registration order and so decides the order records are saved in.
#pragma once
#include "catalogue/record_guids.h"
#include "config/config_store.h"

namespace lowpath {

class RealtimePriorityReader final : public ConfigRecordReader {
 public:
  RealtimePriorityReader() : ConfigRecordReader(record_guids::realtime_priority) {}
  void read_record(StreamReader& stream, size_t size, AbortSignal& abort) override;
};

class RealtimePriorityWriter final : public ConfigRecordWriter {
 public:
  RealtimePriorityWriter() : ConfigRecordWriter(record_guids::realtime_priority) {}
  void write_record(StreamWriter& stream, AbortSignal& abort) override;
};

class ChannelMappingsReader final : public ConfigRecordReader {
 public:
  ChannelMappingsReader() : ConfigRecordReader(record_guids::channel_mappings) {}
  void read_record(StreamReader& stream, size_t size, AbortSignal& abort) override;
};

class ChannelMappingsWriter final : public ConfigRecordWriter {
 public:
  ChannelMappingsWriter() : ConfigRecordWriter(record_guids::channel_mappings) {}
  void write_record(StreamWriter& stream, AbortSignal& abort) override;
};

class ChannelMappingsLegacyReader final : public ConfigRecordReader {
 public:
  ChannelMappingsLegacyReader() : ConfigRecordReader(record_guids::channel_mappings_legacy) {}
  void read_record(StreamReader& stream, size_t size, AbortSignal& abort) override;
};

}  // namespace lowpath
