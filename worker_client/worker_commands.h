// The worker's commands as typed calls, the reader that parses reply
// payloads, and the composite exchanges: the control-panel request and the
// driver listings. The bytes of every payload are the protocol's.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "corekit/byte_buffer.h"
#include "corekit/memory_reader.h"
#include "corekit/stream_reader_base.h"
#include "protocol/commands.h"
#include "protocol/frames.h"
#include "protocol/payloads.h"
#include "tunewright/guid.h"

namespace lowpath::worker_client {

class WorkerProcess;
struct WorkerSettings;

// One exchange each, on the output's or the test signal's worker. A failure
// status throws WorkerProcess::failure with the worker's text; a reply of the
// wrong length "Unexpected failure" (GetChannelCount: shorter than 4 bytes is
// a truncation); either leaves the worker running.
void open_driver(WorkerProcess& worker, const Guid& driver, AbortSignal& abort);
uint32_t channel_count(WorkerProcess& worker, AbortSignal& abort);
// Answers the capacity of the worker's ring in frames, or 0 from a worker
// that does not say.
uint32_t configure_stream(WorkerProcess& worker, const protocol::StreamConfig& config, AbortSignal& abort);
void setup_test_signal(WorkerProcess& worker, uint32_t channel, AbortSignal& abort);
void set_volume(WorkerProcess& worker, float gain, AbortSignal& abort);
void start_playback(WorkerProcess& worker, AbortSignal& abort);
void stop_playback(WorkerProcess& worker, AbortSignal& abort);
void flush_playback(WorkerProcess& worker, AbortSignal& abort);
// The worker closes the driver and keeps the stream's queue; the next request
// that needs the driver opens it again.
void release_driver(WorkerProcess& worker, AbortSignal& abort);
uint32_t free_frames(WorkerProcess& worker, AbortSignal& abort);
uint64_t queued_frames(WorkerProcess& worker, AbortSignal& abort);
// Without a reply: frames of interleaved samples in the configured order.
void write_samples(WorkerProcess& worker, const double* samples, size_t count, AbortSignal& abort);

// The text of a failure reply: its bytes up to the first zero byte.
std::string worker_error_text(const corekit::byte_buffer& reply);

// The reader that parses reply payloads.
using ReplyReader = corekit::MemoryReader;

// Opens the driver's control panel through a dialog worker, relaunching the
// worker first when it does not answer a Ping.
void request_control_panel(WorkerProcess& worker, const Guid& driver);

// Lists the drivers through a worker of its own (flag 1: with channel details);
// the reply buffer receives the driver list.
void enumerate_drivers(uint32_t flag, corekit::byte_buffer& reply);

// While it lives, the listings of its thread (the enumerations below) stop
// when the signal is aborted: their exchanges end with exception_aborted, and
// the workers' pipes close, so that those whose driver hangs go within the
// grace period of their shutdown. Scopes do not nest.
class ListingAbortScope {
 public:
  explicit ListingAbortScope(AbortSignal& signal);
  ~ListingAbortScope();
  ListingAbortScope(const ListingAbortScope&) = delete;
  ListingAbortScope& operator=(const ListingAbortScope&) = delete;
};
// The signal of this thread's scope, else one that never fires.
AbortSignal& listing_abort_signal();
void enumerate_drivers(uint32_t flag, corekit::byte_buffer& reply, const WorkerSettings& settings);

// One driver's channels, listed by a worker that opened that driver alone.
struct SingleDriverListing {
  bool listed = false;         // reply holds a driver list
  corekit::byte_buffer reply;  // with channels for this driver only
  std::string failure;         // why its channels are missing, if they are
};

// A worker per driver, all at once: a driver that crashes or hangs costs its
// own worker only, and any number of them cost one deadline together.
void enumerate_each_driver(const Guid* drivers, size_t count, SingleDriverListing* out);
void enumerate_each_driver(const Guid* drivers, size_t count, SingleDriverListing* out, const WorkerSettings& settings);
// The same with the settings of each driver's worker; each_done(k) is called
// as soon as out[k] is final, in the order the drivers answer.
void enumerate_each_driver(const Guid* drivers, const WorkerSettings* settings, size_t count, SingleDriverListing* out,
                           const std::function<void(size_t)>& each_done = {});

// ListDrivers with the flag from one worker per settings, all at once, so
// that their drivers load side by side within one deadline. A listing of
// names only (flag 0) loads no driver: its workers end once they answered,
// nobody waiting for them. The spare of an executable is asked instead of a
// new worker; with keep_spares a worker whose list names a driver stays as the
// spare.
void enumerate_drivers_side_by_side(uint32_t flag, const WorkerSettings* settings, size_t count,
                                    SingleDriverListing* out, bool keep_spares = false);

// What each driver answers once opened (DescribeDriver), from a worker per
// driver, all at once and within one deadline: a driver that hangs or
// crashes costs its own worker only. known is false where a worker did not
// answer, or refused (an older one does not know the request).
struct DriverDescription {
  bool known = false;
  protocol::DriverState state;
};
void describe_each_driver(const Guid* drivers, const WorkerSettings* settings, size_t count, DriverDescription* out);

}  // namespace lowpath::worker_client
