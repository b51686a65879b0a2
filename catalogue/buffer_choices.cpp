/*
 * Keeps one process-wide list of choices behind a lock and carries it to and from its
 * configuration record. Callers take or replace the whole list, so stream reads and writes run on
 * copies with the lock free. Edits and loaded entries both go through choose_buffer_frames, which
 * stores no zero and adds no second entry for a driver.
 */
#include "catalogue/buffer_choices.h"

#include <utility>

#include "catalogue/counted_read.h"
#include "catalogue/record_guids.h"
#include "corekit/lock.h"

namespace lowpath::catalogue {
namespace {

struct Shared {
  corekit::Lock lock;
  // Written by the page's Apply and the configuration's load, read by outputs.
  BufferChoices choices LOWPATH_GUARDED_BY(lock);
};

Shared& shared() {
  // Built on first use, so a caller during static initialisation still finds a constructed lock.
  static Shared s;
  return s;
}

}  // namespace

BufferChoices buffer_choices() {
  Shared& s = shared();
  corekit::LockGuard hold(s.lock);
  return s.choices;
}

void set_buffer_choices(BufferChoices choices) {
  Shared& s = shared();
  corekit::LockGuard hold(s.lock);
  s.choices = std::move(choices);
}

uint32_t chosen_buffer_frames(const BufferChoices& choices, const Guid& driver) {
  for (const BufferChoice& c : choices)
    if (c.driver == driver) return c.frames;
  return 0;
}

uint32_t chosen_buffer_frames(const Guid& driver) {
  Shared& s = shared();
  corekit::LockGuard hold(s.lock);
  // The list overload takes no lock itself, so calling it with the lock held cannot deadlock.
  return chosen_buffer_frames(s.choices, driver);
}

void choose_buffer_frames(BufferChoices& choices, const Guid& driver, uint32_t frames) {
  for (size_t i = 0; i < choices.size(); ++i) {
    if (!(choices[i].driver == driver)) continue;
    if (frames)
      choices[i].frames = frames;
    else
      choices.erase(choices.begin() + static_cast<std::ptrdiff_t>(i));
    // Returning at once matters after the erase, which shifts the later entries down.
    return;
  }
  if (frames) choices.push_back({driver, frames});
}

BufferChoicesReader::BufferChoicesReader() : config::ConfigRecordReader(record_guids::kBufferChoices) {}

void BufferChoicesReader::read_record(StreamReader& stream, size_t, AbortSignal& abort) {
  // Cleared before the first read, so a read that throws leaves the list empty.
  set_buffer_choices({});
  corekit::array<BufferChoice> read = read_counted<BufferChoice>(config::read_u32(stream, abort), [&](BufferChoice& c) {
    uint8_t guid[16];
    stream.read_object(guid, 16, &abort);
    c.driver = config::guid_from_bytes(guid);
    c.frames = config::read_u32(stream, abort);
  });
  BufferChoices choices;
  // Replaying the entries lets the last one for a driver win: A 256, B 512, A 0 leaves only B 512.
  for (const BufferChoice& c : read) choose_buffer_frames(choices, c.driver, c.frames);
  set_buffer_choices(std::move(choices));
}

BufferChoicesWriter::BufferChoicesWriter() : config::ConfigRecordWriter(record_guids::kBufferChoices) {}

void BufferChoicesWriter::write_record(StreamWriter& stream, AbortSignal& abort) {
  BufferChoices choices = buffer_choices();
  config::write_u32(stream, static_cast<uint32_t>(choices.size()), abort);
  for (const BufferChoice& c : choices) {
    uint8_t guid[16];
    config::guid_to_bytes(c.driver, guid);
    stream.write(guid, 16, &abort);
    config::write_u32(stream, c.frames, abort);
  }
}

}  // namespace lowpath::catalogue
