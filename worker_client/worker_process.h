// One running worker executable with its two pipes: launch, orderly shutdown,
// termination of a worker that does not stop, and the exchanges over the pipes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "corekit/byte_buffer.h"
#include "corekit/exceptions.h"
#include "corekit/utf8_string.h"
#include "corekit/win/handle.h"
#include "protocol/driver_call.h"
#include "tunewright/streams.h"
#include "worker_client/worker_commands.h"

namespace lowpath::worker_client {

// The workers beside the component: one loads 64-bit drivers, the other the
// drivers that exist only as 32-bit DLLs.
inline constexpr char kWorker64[] = "ASIOserv64.exe";
inline constexpr char kWorker32[] = "ASIOserv.exe";

// What tells the two kinds apart, and which executable runs.
struct WorkerSettings {
  const char* executable_name;
  uint32_t timeout_ms;
  bool pump_messages;

  static WorkerSettings playback(const char* executable = kWorker64) { return {executable, 10000, false}; }
  static WorkerSettings dialog(const char* executable = kWorker64) { return {executable, 2000, true}; }
};

class PipeIO;

class WorkerProcess {
 public:
  class failure : public corekit::detail::message_exception {
   public:
    failure() : message_exception("Unexpected failure") {}
    explicit failure(const char* text) : message_exception(text) {}
    explicit failure(const std::string& text) : message_exception(text.c_str()) {}
  };

  // An exchange started from a message handler while another one waits on the
  // same worker; nothing was sent and the pending exchange goes on.
  class busy : public failure {
   public:
    busy() : failure("Worker busy: another exchange with it is still in progress") {}
  };

  // The worker's pipes broke under an exchange: the text of
  // exception_io_no_data with the worker named after it.
  class gone : public tunewright_io::exception_io_no_data {
   public:
    explicit gone(const std::string& text) : exception_io_no_data(text.c_str()) {}
  };

  enum class Kind { playback, dialog };

  // Launches at once; a launch failure propagates.
  explicit WorkerProcess(Kind kind);
  explicit WorkerProcess(const WorkerSettings& settings);
  ~WorkerProcess();
  WorkerProcess(const WorkerProcess&) = delete;
  WorkerProcess& operator=(const WorkerProcess&) = delete;
  // Takes over the worker; the other is left stopped. Not during an exchange.
  WorkerProcess(WorkerProcess&& other) noexcept;

  void launch();
  void shutdown() noexcept;
  // For a worker that holds no driver: its pipes close and nobody waits for
  // it, as it ends by itself once its input has ended.
  void let_go() noexcept;
  // For a worker that holds no driver: ended at once, nobody waiting.
  void end_idle() noexcept;
  // Started and not ended.
  bool alive() const;
  // A worker that ended by itself is stopped and throws gone, as an exchange
  // with it would; one that runs costs one look at its process.
  void notice_ended();

  bool running() const { return static_cast<bool>(process_); }
  // For raising the priority class; null when stopped.
  HANDLE process() const { return process_.get(); }
  const char* executable_name() const { return executable_name_.c_str(); }
  // The deadline of one exchange.
  uint32_t timeout_ms() const { return timeout_; }
  // Whom its exchanges are for, such as the ASIO driver "X": a worker that
  // dies or stops answering is then named with it, in the exception's text
  // and in the console line of its termination. Empty: the worker alone.
  void set_subject(const std::string& subject) { subject_ = subject; }
  const std::string& subject() const { return subject_; }

  uint32_t call(protocol::WorkerCommand command, const void* payload, size_t length, corekit::byte_buffer& reply,
                AbortSignal& abort);
  void call_or_fail(protocol::WorkerCommand command, const void* payload, size_t length, AbortSignal& abort);
  void send(protocol::WorkerCommand command, const void* payload, size_t length, AbortSignal& abort);

  // A call in two halves, so that several workers work on their requests at
  // once: post writes the request, collect reads the oldest reply still due
  // within timeout_ms. A fault in either closes the pipes without waiting for
  // the worker to exit, so that many stuck workers share one grace period; the
  // worker is ended by shutdown.
  void post(protocol::WorkerCommand command, const void* payload, size_t length, AbortSignal& abort);
  uint32_t collect(corekit::byte_buffer& reply, uint32_t timeout_ms, AbortSignal& abort);
  // The oldest reply due has its header there, or the pipe broke (collect
  // then says why): collect would not wait. False with nothing due.
  bool reply_ready() const;
  // A call whose reply may be late for a good reason (a modal control panel
  // answers when it is closed): answers false when no reply has come within
  // the deadline; that reply is then owed, and the next call reads it first.
  bool call_unless_late(protocol::WorkerCommand command, const void* payload, size_t length,
                        corekit::byte_buffer& reply, uint32_t& status, AbortSignal& abort);
  // The worker's signal to exit; the grace period of shutdown counts from here.
  void close_pipes() noexcept;

 private:
  class ExchangeScope;
  // shutdown without the deferral, for the outermost exchange and the destructor.
  void stop() noexcept;
  // Writes a request that wants a reply.
  void write_call(protocol::WorkerCommand command, const void* payload, size_t length, AbortSignal& abort);
  // Reads the reply to the latest request, those owed by earlier ones first
  // (dropped); or with oldest_only the oldest reply due alone.
  uint32_t read_reply(PipeIO& reader, corekit::byte_buffer& reply, AbortSignal& abort, bool oldest_only = false);
  // Waits, pumping when this kind pumps, until a reply header is there or the pipe broke.
  bool reply_arrives(uint32_t timeout_ms);
  // Rethrows the exception being handled; a broken pipe or a deadline then
  // says which worker, whose, and what it was doing: `awaited`, the request
  // it was busy with, taken before the pipes close.
  [[noreturn]] void rethrow_naming_worker(protocol::WorkerCommand awaited) const;
  protocol::WorkerCommand oldest_due(protocol::WorkerCommand latest) const {
    return due_commands_.empty() ? latest : due_commands_.front();
  }
  // "ASIOserv64.exe, the worker of the ASIO driver "X"".
  std::string who() const;
  // The driver call the worker says it is inside; null when it says none or
  // does not say (a worker that records no calls).
  const char* call_in_flight(bool& told) const;

  bool pump_messages_;
  uint32_t timeout_;
  corekit::win::unique_file_handle request_pipe_;
  corekit::win::unique_file_handle reply_pipe_;
  corekit::win::unique_handle process_;
  corekit::utf8_string executable_name_;
  // Lent to the writer and the reader of each exchange; exchanges never nest.
  corekit::win::unique_handle request_event_;
  corekit::win::unique_handle reply_event_;
  bool in_exchange_ = false;
  bool shutdown_deferred_ = false;
  // Requests written whose replies are not read yet, oldest first.
  std::deque<protocol::WorkerCommand> due_commands_;
  std::string subject_;
  uint32_t pipes_closed_tick_ = 0;
  // Where this launch's worker records the driver call it is in; read only
  // once it stopped answering. Its values are the worker's word only.
  corekit::win::unique_view<protocol::DriverCallPage> call_page_;
};

// The worker's full path: the directory of the component's path, or of the
// module holding this code when the host gave no directory, plus the name.
corekit::utf8_string worker_executable_path(const char* component_path, const char* executable_name);
// The directory part (up to the last '/', '\', ':' or '|') of a path.
corekit::utf8_string path_directory(const char* path);
// "\\.\pipe\" and a fresh GUID.
corekit::utf8_string make_pipe_name();
// The server end of one worker pipe, created as the first and only instance.
corekit::win::unique_file_handle create_worker_pipe(const wchar_t* name, bool outbound, SECURITY_ATTRIBUTES* security);

}  // namespace lowpath::worker_client
