// The drivers listed on a thread of its own, so that a driver that is slow,
// hangs or crashes never holds up the window that shows them.
#pragma once
#include <windows.h>

#include <memory>
#include <vector>

#include "catalogue/driver_enumeration.h"
#include "corekit/array.h"
#include "corekit/lock.h"
#include "corekit/win/handle.h"
#include "tunewright/streams.h"
#include "worker_client/worker_commands.h"

namespace lowpath::ui {

class DriverReading {
 public:
  enum class Kind {
    // The names first, with which the catalogue's first refresh of the run is
    // done, then every driver loaded for its channels.
    page,
    // The names first, then each driver loaded for its channels in a
    // worker of its own, handed over as it answers.
    editor,
  };

  // Starts the thread; throws exception_win32 when it cannot. The thread
  // keeps the component loaded until it ends, also when the reading is
  // dropped before.
  static std::shared_ptr<DriverReading> start(Kind kind);

  // From then on the window receives message (wparam 0, lparam this reading)
  // after each listing; one that came before is not announced.
  void announce_to(HWND window, UINT message);
  // Wait, without dispatching messages, until the names or the last listing
  // are there.
  bool wait_for_names(DWORD ms) const;
  bool wait(DWORD ms) const;

  // The window went: the loading of the drivers stops, and the workers that
  // load them go within their grace period, also those of a hanging driver.
  // What was not read by then is not read.
  void stop();

  // The listings, once each is there. The names are those of the page's kind.
  bool has_names() const;
  // Whether the 64-bit worker listed its drivers' names (false when it
  // could not be started or did not answer), once the names are there.
  bool x64_listed() const;
  bool has_channels() const;
  corekit::array<catalogue::AsioDriverInfo> names() const;
  corekit::array<catalogue::AsioDriverInfo> channels() const;
  // The page's kind, with the channels: what each working driver answered
  // when a worker of its own opened it (DescribeDriver).
  struct DriverStateOf {
    Guid driver{};
    worker_client::DriverDescription description;
  };
  std::vector<DriverStateOf> states() const;
  // The editor's kind, once the names are there: every driver, with read[k]
  // telling whether driver k's channels (or why there are none) are in.
  corekit::array<catalogue::AsioDriverInfo> drivers_so_far(std::vector<bool>& read) const;

  DriverReading(Kind kind, corekit::win::unique_handle named, corekit::win::unique_handle finished,
                corekit::win::unique_handle stopped)
      : kind_(kind), named_(std::move(named)), finished_(std::move(finished)), stop_(std::move(stopped)) {}
  // The thread's work.
  void run_on_thread();

 private:
  void announce();
  static std::vector<DriverStateOf> read_states(const corekit::array<catalogue::AsioDriverInfo>& channels);
  void read_each(const corekit::array<catalogue::AsioDriverInfo>& drivers);

  class StopSignal final : public AbortSignal {
   public:
    explicit StopSignal(corekit::win::unique_handle event) : event_(std::move(event)) {}
    bool is_aborted() override { return WaitForSingleObject(event_.get(), 0) == WAIT_OBJECT_0; }
    void* abort_event() override { return event_.get(); }

   private:
    corekit::win::unique_handle event_;
  };

  const Kind kind_;
  corekit::win::unique_handle named_, finished_;
  // Set by the window's thread, waited on by the reading's.
  StopSignal stop_;
  // Taken by the window's thread and the reading's, for these fields.
  mutable corekit::Lock lock_;
  HWND window_ LOWPATH_GUARDED_BY(lock_) = nullptr;
  UINT message_ LOWPATH_GUARDED_BY(lock_) = 0;
  bool has_names_ LOWPATH_GUARDED_BY(lock_) = false;
  bool has_channels_ LOWPATH_GUARDED_BY(lock_) = false;
  bool x64_listed_ LOWPATH_GUARDED_BY(lock_) = true;
  std::vector<bool> read_ LOWPATH_GUARDED_BY(lock_);
  corekit::array<catalogue::AsioDriverInfo> names_ LOWPATH_GUARDED_BY(lock_);
  corekit::array<catalogue::AsioDriverInfo> channels_ LOWPATH_GUARDED_BY(lock_);
  std::vector<DriverStateOf> states_ LOWPATH_GUARDED_BY(lock_);
};

}  // namespace lowpath::ui
