// The worker's threads, what each of them may touch and under what, and the
// lock that makes one of them at a time the owner of the worker's state.
// Every field named here says the same where it is declared.
//
// The threads:
//
//   driver's thread  The main thread, a COM apartment with the worker's
//                    window. It alone creates, calls and releases drivers:
//                    it executes the requests that call the driver
//                    (RequestLoop::answer_here) and carries out what the
//                    driver asked (RequestLoop::poll).
//   reader           Reads the requests (RequestReader). It answers the
//                    streaming ones itself (GetFreeFrames, WriteSamples,
//                    GetQueuedFrames, SetVolume: RequestLoop::answered_here)
//                    and hands the rest to the driver's thread, waiting until
//                    they are answered.
//   watch            While a driver is open, every 20 ms while something
//                    waits for it, else at most every 250 ms while a stream
//                    plays (and at its stall deadline) and 100 ms while it is
//                    silent: the shared stream's heartbeat, gaps, stalls, a
//                    broken section, and the driver's requests, for which it
//                    wakes the driver's thread (RequestLoop::watch).
//   callbacks        The driver's bufferSwitch and asioMessage, on whatever
//                    thread the driver calls them, maybe one where no system
//                    call is safe. They take no lock, allocate nothing and
//                    call nothing of the system: memory and atomics only
//                    (driver_callbacks.h, StreamFeed::fill and what it
//                    keeps: feed_rings.h, dry_switches.h, heard_clock.h).
//   component        In the other process, the output's thread writes the
//                    shared section's frames and reads its counters
//                    (worker_client/shared_stream.h).
//
// Each of the first three is "the owner" while it holds the worker's lock
// (WorkerLock), and all of the worker's own state is the owner's: the
// compiler checks that (LOWPATH_GUARDED_BY, clang's -Wthread-safety). Every
// thread's work runs inside a boundary that reports what escapes it on
// standard error and ends the worker (RequestLoop::boundary, RequestReader).
//
// clang-format off
// What is shared beyond the lock:
//
// | field | written by | read by | how |
// |---|---|---|---|
// | Worker's fields, RequestLoop::watch_idle_, watch_due_ | owner | owner | the worker's lock |
// | RequestLoop::stopping_, failed_ | its destructor; any boundary | watch, driver's thread | atomic |
// | RequestReader::request_ | reader | driver's thread | between ready_ and go_, which order them |
// | RequestReader::ended_ | reader | driver's thread | atomic, then ready_ |
// | current feed (driver_callbacks.cpp) | owner | callbacks | atomic, sequentially consistent with the callbacks in flight; set once the buffers exist, null before they go, which waits for the callbacks under way |
// | CallbackShared::gain | owner (SetVolume) | callbacks | atomic, relaxed |
// | CallbackShared::underruns | owner | owner | atomic, relaxed |
// | CallbackShared::rebuild | callbacks raise it; owner takes it back after a rebuild | both | atomic, compare-exchange |
// | CallbackShared::latencies_changed | callbacks set; owner takes | both | atomic |
// | StreamFeed channels, buffer size, output ready | owner | callbacks | set before the feed is current, never after |
// | FeedRings::ring_ | callbacks (move_on, to the chained ring); owner (replace: nothing chained, not started) | both | atomic acquire/release; every ring it named kept until the feed goes |
// | FeedRings::chain_ | owner | callbacks | atomic release/acquire, published whole, kept until the feed goes |
// | StreamFeed::running_, held_, start_frame_ | owner | callbacks | atomic; a switch while not running takes nothing and counts nothing |
// | StreamFeed::busy_ | callbacks | owner (clear and the hand-over of the roles wait for 0) | atomic, sequentially consistent with held_ |
// | DrySwitches::state_ | callbacks (advance its version); owner (takes it if no switch came between) | both | atomic compare-exchange |
// | DrySwitches::followed_ | callbacks add | owner takes | atomic |
// | StreamFeed::section_ | owner | callbacks | atomic; the section outlives the feed |
// | HeardClock history, switches_, restarted_, period_ | callbacks | both | atomic; a read is done again if switches went round or began anew meanwhile (switches_ counts the restarts taken up too, so a count begun anew never reads as the old one) |
// | HeardClock::restarts_, latency_ | owner | both | atomic |
// | FrameRing written | its producer: the reader (WriteSamples) or the component | consumer, owner | atomic release/acquire; when the producer is another process, judged by the consumer alone (readable) and only looked at by any other thread (queued, free_frames: bounded, recording nothing) |
// | FrameRing read, reserved | its consumer, the callbacks; the owner only in clear and copy_queued_to (no switch takes meanwhile) | producer, owner | atomic release/acquire; for a section the worker's own, published there and never read back |
// | FrameRing fault, highest written seen | the consumer alone | any thread | atomic, the first fault kept |
// | section magic, version, channels, capacity | component, before it hands the section over | worker, at the attach only | plain; checked once, never read again |
// | section written, sealed | component | callbacks, owner | atomic; written judged at every switch, looked at by the owner; sealed read before the frames |
// | section read, unheard | callbacks | component | atomic; published copies |
// | section state, heartbeat | owner | component | atomic |
// | section clock_seq, buffer_frames, switch_stamp, switch_period, unheard_next | callbacks | component | atomic, under clock_seq (odd while written), with unheard |
// | driver call page magic, call (protocol/driver_call.h) | driver's thread | component, once the worker stopped answering | atomic; the component names a call only when it knows the number |
//
// Who judges what the component wrote: the consumer, and only it. The
// counters of a section are judged (a count that went back, or ran further
// ahead than the ring holds, is a fault for good) by the switches that take
// from the ring; the owner, the reader and the watch only look at a bounded
// view and record nothing, so that two honest threads never disagree about
// the same counter. In the native builds the roles are asserted
// (protocol/thread_role.h): FrameRing::readable, consume, set_reserved and
// the judging of `written` on the ring's consumer thread, StreamFeed::fill's
// switches of a run on the feed's; the owner hands both over at a start, a
// pause and its end (StreamFeed::hand_over_consumer), and in clear.
// clang-format on
#pragma once
#include "corekit/lock.h"

namespace asioserv {

using WorkerLock = corekit::Lock;
using WorkerGuard = corekit::LockGuard;

}  // namespace asioserv
