// Capture file writer.
#include "drivers/virtual/capture_writer.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "drivers/virtual/capture_file.h"
#include "drivers/virtual/sample_types.h"
#include "drivers/virtual/win_text.h"

namespace vasio {
namespace {

// Creates every missing folder along the path.
void create_folders(const std::wstring& folder) {
  // Runs one past the last character so that the final folder is made without a trailing
  // separator. For C:\a\b the parts are C:, which is skipped as a drive, then C:\a and C:\a\b.
  for (size_t i = 0; i <= folder.size(); ++i) {
    if (i < folder.size() && folder[i] != L'\\' && folder[i] != L'/') continue;
    std::wstring part = folder.substr(0, i);
    if (part.empty() || part.back() == L':') continue;
    if (!CreateDirectoryW(part.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
      throw std::runtime_error("cannot create the capture folder " + to_utf8(part) + ": " + error_text(GetLastError()));
    }
  }
}

}  // namespace

CaptureWriter::CaptureWriter(const std::wstring& folder, const std::vector<int32_t>& sample_types, uint32_t rate,
                             long buffer_frames) {
  for (int32_t type : sample_types) widths_.push_back(static_cast<size_t>(sample_traits(type).container_bytes));
  for (size_t w : widths_) frame_bytes_ += w;
  // Built before the disk is touched: an unknown type or an empty channel list throws here and
  // leaves no folder or file behind.
  std::vector<uint8_t> header = capture_header(sample_types, rate, static_cast<uint32_t>(buffer_frames));
  header_bytes_ = header.size();

  create_folders(folder);
  std::wstring base = folder;
  if (!base.empty() && base.back() != L'\\' && base.back() != L'/') base += L'\\';
  for (unsigned n = 1;; ++n) {
    wchar_t name[32];
    swprintf(name, 32, L"capture-%04u.wav", n);
    path_ = base + name;
    // CREATE_NEW claims the number even against another driver instance.
    file_.reset(CreateFileW(path_.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                            CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file_) break;
    DWORD code = GetLastError();
    // Only a name already taken moves on to the next number; another error would repeat for each
    // one.
    if ((code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) || n == 99999999) {
      throw std::runtime_error("cannot create a capture file in " + to_utf8(folder) + ": " + error_text(code));
    }
  }
  write_at(0, header.data(), header.size());
  // write_at only records a failure, so the constructor turns it into an exception itself.
  if (!error_.empty()) throw std::runtime_error(error_);

  // Room for a second of buffers at a typical rate, so appending rarely allocates.
  flush_bytes_ = std::max<size_t>(size_t{256} << 10, frame_bytes_ * std::max<size_t>(rate, 1));
  // Between 256 KiB and 8 MiB: 8-byte frames at 48000 give 384000 bytes, which lies inside and
  // stays.
  flush_bytes_ = std::min<size_t>(flush_bytes_, size_t{8} << 20);
  buffer_bytes_ = frame_bytes_ * static_cast<size_t>(std::max(buffer_frames, 0L));
  // Less than flush_bytes_ plus one buffer can be left after an append, and the next one adds
  // another buffer.
  pending_.reserve(flush_bytes_ + 2 * buffer_bytes_);
  last_sync_ms_ = GetTickCount64();
}

CaptureWriter::~CaptureWriter() {
  // Writes the buffer that append keeps back. After discard there is no file, and this does
  // nothing.
  sync();
}

void CaptureWriter::append(const std::vector<const uint8_t*>& channels, long frames) {
  if (!error_.empty() || frames <= 0) return;
  size_t start = pending_.size();
  // Grown once for the whole call; the loop below then interleaves the channels frame by frame in
  // widths_ order.
  pending_.resize(start + frame_bytes_ * static_cast<size_t>(frames));
  uint8_t* out = pending_.data() + start;
  for (long f = 0; f < frames; ++f) {
    for (size_t c = 0; c < widths_.size(); ++c) {
      size_t w = widths_[c];
      if (channels[c]) {
        std::memcpy(out, channels[c] + static_cast<size_t>(f) * w, w);
      } else {
        std::memset(out, 0, w);
      }
      out += w;
    }
  }
  // The latest buffer stays pending: a stop may find it half played.
  if (pending_.size() >= flush_bytes_ + buffer_bytes_ || GetTickCount64() - last_sync_ms_ >= 1000)
    write_pending(buffer_bytes_);
}

void CaptureWriter::drop_tail(long frames) {
  // Limited to the one buffer append holds back, as earlier frames may already be in the file. It
  // must run before sync, which leaves nothing pending to drop.
  size_t bytes = std::min(frame_bytes_ * static_cast<size_t>(std::max(frames, 0L)), buffer_bytes_);
  pending_.resize(pending_.size() - std::min(bytes, pending_.size()));
}

void CaptureWriter::discard() {
  // Closed before the delete, and the empty handle turns later syncs into no-ops.
  file_.reset();
  pending_.clear();
  DeleteFileW(path_.c_str());
}

void CaptureWriter::sync() {
  write_pending(0);
}

void CaptureWriter::write_pending(size_t keep) {
  // Stamped even if nothing gets written, so append waits a full second before its timer asks
  // again.
  last_sync_ms_ = GetTickCount64();
  if (!error_.empty() || !file_) return;
  if (pending_.size() > keep) {
    size_t bytes = pending_.size() - keep;
    write_at(header_bytes_ + data_bytes_, pending_.data(), bytes);
    if (!error_.empty()) return;
    // Counted only after the whole write succeeded; on a failure the sizes in the file still
    // describe the data before it.
    data_bytes_ += bytes;
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(bytes));
  }
  // Sizes follow the data, so the header does not claim bytes that are yet to be written.
  CaptureSizes sizes = capture_sizes(widths_.size(), data_bytes_);
  uint8_t riff[4], data[4];
  for (int i = 0; i < 4; ++i) {
    // Lowest byte first: 1064 is stored as 28 04 00 00 in hex.
    riff[i] = static_cast<uint8_t>(sizes.riff_size >> (8 * i));
    data[i] = static_cast<uint8_t>(sizes.data_size >> (8 * i));
  }
  write_at(kRiffSizeOffset, riff, 4);
  write_at(capture_data_size_offset(widths_.size()), data, 4);
}

void CaptureWriter::write_at(uint64_t offset, const void* bytes, size_t size) {
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(file_.get(), at, nullptr, FILE_BEGIN)) {
    error_ = "capture " + to_utf8(path_) + ": " + error_text(GetLastError());
    return;
  }
  const auto* p = static_cast<const uint8_t*>(bytes);
  while (size > 0) {
    // WriteFile takes a 32-bit count, so larger blocks go out in pieces of at most 1 GiB.
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
    DWORD written = 0;
    // A write of no bytes counts as a failure, since the loop would otherwise never end.
    if (!WriteFile(file_.get(), p, chunk, &written, nullptr) || written == 0) {
      error_ = "capture " + to_utf8(path_) + ": " + error_text(GetLastError());
      return;
    }
    p += written;
    size -= written;
  }
}

}  // namespace vasio
