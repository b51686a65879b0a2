// The component's configuration record readers and writers. Their static
// instances live together in config_records.cpp, whose definition order is
// the registration order and so decides the order records are saved in.
#pragma once
#include "catalogue/playback_options.h"
#include "catalogue/record_guids.h"
#include "config/config_store.h"

namespace lowpath::catalogue {

// A playback option stored as one byte.
class FlagRecordReader final : public config::ConfigRecordReader {
 public:
  FlagRecordReader(const Guid& guid, bool PlaybackOptions::*option)
      : config::ConfigRecordReader(guid), option_(option) {}
  void read_record(StreamReader& stream, size_t size, AbortSignal& abort) override;

 private:
  bool PlaybackOptions::*option_;
};

class FlagRecordWriter final : public config::ConfigRecordWriter {
 public:
  FlagRecordWriter(const Guid& guid, bool PlaybackOptions::*option)
      : config::ConfigRecordWriter(guid), option_(option) {}
  void write_record(StreamWriter& stream, AbortSignal& abort) override;

 private:
  bool PlaybackOptions::*option_;
};

class ChannelMappingsReader final : public config::ConfigRecordReader {
 public:
  ChannelMappingsReader() : config::ConfigRecordReader(record_guids::kChannelMappings) {}
  void read_record(StreamReader& stream, size_t size, AbortSignal& abort) override;
};

class ChannelMappingsWriter final : public config::ConfigRecordWriter {
 public:
  ChannelMappingsWriter() : config::ConfigRecordWriter(record_guids::kChannelMappings) {}
  void write_record(StreamWriter& stream, AbortSignal& abort) override;
};

class ChannelMappingsLegacyReader final : public config::ConfigRecordReader {
 public:
  ChannelMappingsLegacyReader() : config::ConfigRecordReader(record_guids::kChannelMappingsLegacy) {}
  void read_record(StreamReader& stream, size_t size, AbortSignal& abort) override;
};

}  // namespace lowpath::catalogue
