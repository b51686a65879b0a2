// The component's configuration record readers and writers. Their static
// instances live together in config_records.cpp, whose definition order is
// the registration order and so decides the order records are saved in.
#pragma once
#include "catalogue/record_guids.h"
#include "config/config_store.h"

namespace lowpath {

// An option stored as one byte.
class FlagRecordReader final : public ConfigRecordReader {
 public:
  FlagRecordReader(const Guid& guid, bool& flag) : ConfigRecordReader(guid), flag_(flag) {}
  void read_record(StreamReader& stream, size_t size, AbortSignal& abort) override;

 private:
  bool& flag_;
};

class FlagRecordWriter final : public ConfigRecordWriter {
 public:
  FlagRecordWriter(const Guid& guid, bool& flag) : ConfigRecordWriter(guid), flag_(flag) {}
  void write_record(StreamWriter& stream, AbortSignal& abort) override;

 private:
  bool& flag_;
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
