// Writes one capture file while a stream plays: whole frames appended in
// memory on the driver's thread, put into the file about once a second with
// the RIFF and data sizes brought up to date, so the file is readable at any
// time and complete once the writer is closed.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "corekit/win/handle.h"
#include "drivers/virtual/driver_system.h"

namespace vasio {

class CaptureWriter final : public CaptureSink {
 public:
  // Creates the folder if need be and the first free capture-NNNN.wav in it.
  // Throws std::runtime_error with the folder and the system's reason.
  CaptureWriter(const std::wstring& folder, const std::vector<int32_t>& sample_types, uint32_t rate,
                long buffer_frames);
  ~CaptureWriter() override;
  CaptureWriter(const CaptureWriter&) = delete;
  CaptureWriter& operator=(const CaptureWriter&) = delete;

  // One buffer half: per driver channel its half's bytes, or null for a
  // channel without a buffer (written as zeros).
  void append(const std::vector<const uint8_t*>& channels, long frames) override;
  // Everything appended is in the file and the sizes say so.
  void sync() override;
  // The last `frames` appended, up to one buffer, were never heard after all
  // (a stop in the middle of playing them).
  void drop_tail(long frames) override;
  // Closes the file and deletes it.
  void discard() override;

  const std::wstring& path() const { return path_; }
  // Empty while all goes well; a failed write stops the capture, not the stream.
  const std::string& error() const { return error_; }

 private:
  void write_at(uint64_t offset, const void* bytes, size_t size);
  // Writes what is pending but the last `keep` bytes.
  void write_pending(size_t keep);

  std::wstring path_;
  corekit::win::unique_file_handle file_;
  std::vector<size_t> widths_;
  size_t frame_bytes_ = 0;
  size_t header_bytes_ = 0;
  uint64_t data_bytes_ = 0;  // in the file
  std::vector<uint8_t> pending_;
  size_t flush_bytes_ = 0;
  size_t buffer_bytes_ = 0;  // one buffer of frames, kept back until a sync
  uint64_t last_sync_ms_ = 0;
  std::string error_;
};

}  // namespace vasio
