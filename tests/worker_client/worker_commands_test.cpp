// The command exchanges against the fake worker: exact bytes on the wire, every
// failure and what it leaves of the worker, and the composite requests.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which they need.
#include <psapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "corekit/win/handle.h"
#include "fake.h"
#include "worker_client/pipe_io.h"
#include "worker_client/shared_stream.h"
#include "worker_client/spare_worker.h"
#include "worker_client/worker_commands.h"
#include "worker_client/worker_process.h"

namespace {

using fake::request;
using fake::u32;
using Clock = std::chrono::steady_clock;
long long ms_since(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

std::string text(const corekit::byte_buffer& b) {
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

// Returns the reply's status and drops its payload; a timeout, an abort or a broken pipe comes out
// as the exception from call.
uint32_t ping(lowpath::worker_client::WorkerProcess& worker) {
  corekit::byte_buffer reply;
  return worker.call(protocol::WorkerCommand::Ping, nullptr, 0, reply, lowpath::worker_client::never_abort_signal());
}

// Five entries meet five requests. The empty fourth belongs to WriteSamples, which is sent without
// asking for a reply, so the fake writes nothing; an answer there would put the later replies out
// of step. The last, status 7 with no payload, shows that call_or_fail also takes a status other
// than 1 as success.
TEST(WorkerCall, RequestsAndRepliesAreFramedByteForByte) {
  fake::Script script("ok;reply=1:0A000000FFFF;echo;;reply=7:");
  lowpath::worker_client::WorkerProcess worker(fake::settings());
  // Starts with three bytes to show that call clears what the buffer held before.
  corekit::byte_buffer reply(3);

  EXPECT_EQ(worker.call(protocol::WorkerCommand::Ping, nullptr, 0, reply, lowpath::worker_client::never_abort_signal()),
            1u);
  EXPECT_TRUE(reply.empty());

  EXPECT_EQ(worker.call(protocol::WorkerCommand::GetChannelCount, nullptr, 0, reply,
                        lowpath::worker_client::never_abort_signal()),
            1u);
  ASSERT_EQ(reply.size(), 6u);
  uint32_t channels = 0;
  lowpath::worker_client::ReplyReader(reply).read_object(&channels, 4, nullptr);  // later bytes are ignored
  EXPECT_EQ(channels, 10u);

  std::string config;  // long enough to go out as header and payload separately
  // 75 numbers of 4 bytes make a 300-byte payload. The fake echoes it, so the bytes are compared
  // in both directions.
  for (uint32_t k = 0; k < 75; ++k) config += u32(k);
  EXPECT_EQ(worker.call(protocol::WorkerCommand::ConfigureStream, config.data(), config.size(), reply,
                        lowpath::worker_client::never_abort_signal()),
            1u);
  EXPECT_EQ(text(reply), config);

  const double samples[2] = {0.5, -0.25};
  worker.send(protocol::WorkerCommand::WriteSamples, samples, sizeof(samples),
              lowpath::worker_client::never_abort_signal());
  worker.call_or_fail(protocol::WorkerCommand::Start, nullptr, 0, lowpath::worker_client::never_abort_signal());
  worker.shutdown();

  // The first number of a request is 0 where a reply is wanted and 1 for the send. The log holds
  // just these five, so shutdown adds no request of its own.
  EXPECT_EQ(script.log(), request(0, 1) + request(0, 5) + request(0, 7, config) +
                              request(1, 10, std::string(reinterpret_cast<const char*>(samples), sizeof(samples))) +
                              request(0, 11));
}

TEST(WorkerCall, FailureRepliesCarryTheWorkersTextAndLeaveItRunning) {
  struct Row {
    const char* step;
    const char* message;
  } rows[] = {
      {"fail=Driver refused 96000 Hz", "Driver refused 96000 Hz"},
      {"reply=0:", ""},
      {"reply=0:41420043", "AB"},  // the text ends at a zero byte
  };
  // Each row becomes one entry, and the success reply makes the fourth. One worker serves all
  // four, so a failure that stopped it or left bytes unread would upset the entries after it.
  std::string steps;
  for (const Row& r : rows) steps += std::string(r.step) + ";";
  fake::Script script((steps + "reply=1:41004200").c_str());
  lowpath::worker_client::WorkerProcess worker(fake::settings());
  for (const Row& r : rows) {
    try {
      worker.call_or_fail(protocol::WorkerCommand::OpenDriver, "0123456789abcdef", 16,
                          lowpath::worker_client::never_abort_signal());
      ADD_FAILURE() << r.step;
    } catch (const lowpath::worker_client::WorkerProcess::failure& e) {
      EXPECT_STREQ(e.what(), r.message) << r.step;
    }
    EXPECT_TRUE(worker.running()) << r.step;
  }
  // A successful payload keeps its zero bytes.
  corekit::byte_buffer reply;
  EXPECT_EQ(worker.call(protocol::WorkerCommand::Ping, nullptr, 0, reply, lowpath::worker_client::never_abort_signal()),
            1u);
  // The length 4 is given because the literal alone would end at its first zero byte.
  EXPECT_EQ(text(reply), std::string("A\0B\0", 4));
}

TEST(WorkerCall, DeadlineStopsTheWorkerAndTheNextCallSendsNothing) {
  fake::Console console;
  fake::Script script("silent");
  // The fake reads the request and stays alive without answering, so the 300 ms deadline is what
  // has to end the call.
  lowpath::worker_client::WorkerProcess worker(fake::settings(300));
  auto t0 = Clock::now();
  try {
    ping(worker);
    ADD_FAILURE() << "no timeout";
  } catch (const lowpath::worker_client::PipeIO::timeout& e) {
    EXPECT_STREQ(e.what(), "Timeout (fake_worker.exe: no answer within 0.3 s)");
  }
  EXPECT_GE(ms_since(t0), 250);
  EXPECT_FALSE(worker.running());
  try {
    // The second call reports an abort instead of launching a new worker, and the log below holds
    // only the first request.
    ping(worker);
    ADD_FAILURE() << "a stopped worker answered";
  } catch (const tunewright_io::exception_aborted& e) {
    EXPECT_STREQ(e.what(), "User abort");
  }
  EXPECT_EQ(script.log(), request(0, 1));
  EXPECT_TRUE(console.lines().empty());  // it left as soon as its input ended
}

TEST(WorkerCall, FaultsWhileTheReplyIsAwaitedStopTheWorker) {
  class LateAbort final : public AbortSignal {
   public:
    bool is_aborted() override { return fired; }
    void* abort_event() override { return event.get(); }
    std::atomic<bool> fired{false};
    corekit::win::unique_handle event{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  };
  struct Row {
    const char* script;
    const char* message;
    bool abort;
  } rows[] = {
      {"raw=0100000000,exit=0", "The process receiving or sending data has terminated (fake_worker.exe)", false},
      {"raw=01000000040000004142,exit=0", "The process receiving or sending data has terminated (fake_worker.exe)",
       false},
      {"silent", "User abort", true},
  };
  for (const Row& r : rows) {
    fake::Script script(r.script);
    lowpath::worker_client::WorkerProcess worker(fake::settings(5000));
    LateAbort abort;
    std::thread aborter([&] {
      if (!r.abort) return;
      Sleep(100);
      abort.fired = true;
      SetEvent(abort.event.get());
    });
    auto t0 = Clock::now();
    corekit::byte_buffer reply;
    try {
      worker.call(protocol::WorkerCommand::Ping, nullptr, 0, reply, abort);
      ADD_FAILURE() << r.script;
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), r.message) << r.script;
    }
    aborter.join();
    // Before the worker's deadline, which would have said "Timeout".
    EXPECT_LT(ms_since(t0), 5000) << r.script;
    EXPECT_FALSE(worker.running()) << r.script;
  }
}

// A worker that dies or falls silent keeps the text callers match, and says
// which worker it was, whose, and the driver's call it was in.
TEST(WorkerCall, FaultsNameTheWorkerWhomItServesAndTheDriverCall) {
  const std::string x = "fake_worker.exe, the worker of the ASIO driver \"X\"";
  // OpenDriver, ConfigureStream, Start and Stop have a driver call in their message. GetFreeFrames
  // and GetQueuedFrames have none, so the timeout says just "no answer" and the broken pipe names
  // the worker alone. An empty subject leaves only the executable's name.
  struct Row {
    const char* script;
    protocol::WorkerCommand command;
    const char* subject;
    std::string message;
    bool timeout;  // else the pipes broke
  } rows[] = {
      {"silent", protocol::WorkerCommand::OpenDriver, "the ASIO driver \"X\"",
       "Timeout (" + x + ": the driver's init or getChannels did not return within 0.3 s)", true},
      {"silent", protocol::WorkerCommand::ConfigureStream, "the ASIO driver \"X\"",
       "Timeout (" + x +
           ": the driver's createBuffers or another call that sets up the stream did not return within "
           "0.3 s)",
       true},
      {"silent", protocol::WorkerCommand::Start, "the ASIO driver \"X\"",
       "Timeout (" + x + ": the driver's start did not return within 0.3 s)", true},
      {"silent", protocol::WorkerCommand::GetFreeFrames, "the ASIO driver \"X\"",
       "Timeout (" + x + ": no answer within 0.3 s)", true},
      {"exit=1", protocol::WorkerCommand::OpenDriver, "the ASIO driver \"X\"",
       "The process receiving or sending data has terminated (" + x + ", ended in the driver's init or getChannels)",
       false},
      {"exit=1", protocol::WorkerCommand::Stop, "",
       "The process receiving or sending data has terminated (fake_worker.exe, "
       "ended in the driver's stop)",
       false},
      {"exit=1", protocol::WorkerCommand::GetQueuedFrames, "the ASIO driver \"X\"",
       "The process receiving or sending data has terminated (" + x + ")", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.message);
    fake::Console console;
    fake::Script script(r.script);
    // A fake that is slow to start under load must still get to its exit.
    lowpath::worker_client::WorkerProcess worker(fake::settings(r.timeout ? 300 : 10000));
    worker.set_subject(r.subject);
    corekit::byte_buffer reply;
    try {
      worker.call(r.command, nullptr, 0, reply, lowpath::worker_client::never_abort_signal());
      ADD_FAILURE() << "no fault";
    } catch (const lowpath::worker_client::PipeIO::timeout& e) {
      EXPECT_TRUE(r.timeout);
      EXPECT_EQ(e.what(), r.message);
    } catch (const tunewright_io::exception_io_no_data& e) {
      EXPECT_FALSE(r.timeout);
      EXPECT_EQ(e.what(), r.message);
    }
    EXPECT_FALSE(worker.running());
  }
  // A late control panel: the worker is still busy with it at the next call.
  fake::Console console;
  fake::Script script("silent;silent");
  lowpath::worker_client::WorkerProcess worker(fake::settings(300, true));
  worker.set_subject("the ASIO driver \"X\"");
  const Guid driver{};
  corekit::byte_buffer reply;
  uint32_t status = 0;
  // At the deadline this returns false and keeps the worker. The ping that follows then times out
  // behind the unanswered panel request, so its message names controlPanel and not the ping.
  ASSERT_FALSE(worker.call_unless_late(protocol::WorkerCommand::ShowControlPanel, &driver, sizeof driver, reply, status,
                                       lowpath::worker_client::never_abort_signal()));
  try {
    ping(worker);
    ADD_FAILURE() << "no timeout";
  } catch (const lowpath::worker_client::PipeIO::timeout& e) {
    EXPECT_EQ(e.what(), "Timeout (" + x + ": the driver's controlPanel did not return within 0.3 s)");
  }
}

// A worker that ended before a request went out: no call of the driver's was
// under way, and none is named.
TEST(WorkerCall, AWorkerThatEndedBeforeTheRequestNamesNoDriverCall) {
  fake::Console console;
  fake::Script script("");
  lowpath::worker_client::WorkerProcess worker(fake::settings(10000));
  worker.set_subject("the ASIO driver \"X\"");
  ping(worker);
  ASSERT_TRUE(TerminateProcess(worker.process(), 1));
  ASSERT_EQ(WaitForSingleObject(worker.process(), 5000), WAIT_OBJECT_0);
  corekit::byte_buffer reply;
  try {
    worker.call(protocol::WorkerCommand::Start, nullptr, 0, reply, lowpath::worker_client::never_abort_signal());
    ADD_FAILURE() << "no fault";
  } catch (const tunewright_io::exception_io_no_data& e) {
    EXPECT_EQ(std::string(e.what()),
              "The process receiving or sending data has terminated (fake_worker.exe, the "
              "worker of the ASIO driver \"X\")");
  }
}

// A stand-in worker whose driver scribbles on the section's counters while
// the stream plays: a count that cannot be true fails the stream with one
// text that names the driver, at that call and at every later one; garbage in
// the clock's fields changes the queue only within what the counts allow.
TEST(SharedStreamCounts, ACountThatCannotBeTrueFailsTheStreamNamingTheDriver) {
  const std::string untrusted = "The worker's stream for the ASIO driver \"X\" cannot be trusted: ";
  struct Row {
    const char* pokes;  // script entries, each answers a ping after 200 frames were written
    std::string error;  // "" where the stream goes on
  } rows[] = {
      {"poke=read:300", untrusted + "it counts 300 frames played of the 200 written"},
      {"poke=read:150;poke=read:100", untrusted + "its count of frames played went back from 150 to 100"},
      {"poke=unheard:201", untrusted + "it counts 201 frames held by the driver, of the 200 written"},
      {"poke=read:100,poke=unheard:18446744073709551615",
       untrusted + "it counts 18446744073709551615 frames held by the driver, of the 200 written"},
      {"poke=written:7", untrusted + "its count of frames written is 7, not the 200 written"},
      {"poke=unheard:50,poke=buffer_frames:4294967295,poke=switch_stamp:1,poke=switch_period:1,"
       "poke=unheard_next:18446744073709551615,poke=state:77,poke=heartbeat:3",
       ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.pokes);
    fake::Console console;
    std::string entries = std::string("attach,ok;") + row.pokes + ",ok";
    for (size_t at = entries.find(';', 10); at != std::string::npos; at = entries.find(';', at + 4))
      entries.replace(at, 1, ",ok;");
    fake::Script script(entries.c_str());
    lowpath::worker_client::WorkerProcess worker(fake::settings(10000));
    worker.set_subject("the ASIO driver \"X\"");
    std::unique_ptr<lowpath::worker_client::SharedStream> shared =
        lowpath::worker_client::SharedStream::attach(worker, 2, 1000, lowpath::worker_client::never_abort_signal());
    ASSERT_TRUE(shared);
    std::vector<double> frames(2 * 200, 0.25);
    shared->write(frames.data(), 200);
    std::string message;
    uint64_t queued = 0;
    size_t free = 0;
    for (size_t entries = std::count(row.pokes, row.pokes + strlen(row.pokes), ';') + 1; entries; --entries) {
      ping(worker);
      try {
        free = shared->free_frames();
        queued = shared->queued_frames();
      } catch (const lowpath::worker_client::WorkerProcess::failure& e) {
        message = e.what();
        break;
      }
    }
    EXPECT_EQ(message, row.error);
    if (row.error.empty()) {
      EXPECT_EQ(free, 1000u - 250);
      EXPECT_LE(queued, 250u);
      continue;
    }
    // Every later look, and a write, says the same.
    for (int k = 0; k < 3; ++k) {
      try {
        if (k == 0) shared->free_frames();
        if (k == 1) shared->queued_frames();
        if (k == 2) shared->write(frames.data(), 1);
        ADD_FAILURE() << "the stream went on";
      } catch (const lowpath::worker_client::WorkerProcess::failure& e) {
        EXPECT_EQ(e.what(), row.error);
      }
    }
  }
}

// Numbers the worker answers that the component would make a size of: past
// what a driver may have, they fail with the number, and nothing is made.
TEST(WorkerAnswers, SizesPastWhatADriverMayHaveFailWithTheirValue) {
  fake::Script script("reply=1:FFFFFFFF;reply=1:FFFFFFFF");
  lowpath::worker_client::WorkerProcess worker(fake::settings(10000));
  lowpath::worker_client::NeverAbortSignal abort;
  try {
    lowpath::worker_client::channel_count(worker, abort);
    ADD_FAILURE() << "no failure";
  } catch (const lowpath::worker_client::WorkerProcess::failure& e) {
    EXPECT_STREQ(e.what(),
                 "GetChannelCount: the worker answered 4294967295 output channels, more than the 4096 a "
                 "driver may have");
  }
  try {
    lowpath::worker_client::configure_stream(worker, {48000, 1000, {0, 1}}, abort);
    ADD_FAILURE() << "no failure";
  } catch (const lowpath::worker_client::WorkerProcess::failure& e) {
    EXPECT_STREQ(e.what(),
                 "ConfigureStream: the worker answered a buffer of 4294967295 frames for the 1000 asked, "
                 "more than a driver may hold besides");
  }
}

TEST(WorkerCall, AnAnnouncedHugePayloadCostsOnlyWhatArrives) {
  // The header announces 0xFFFFFFF0 bytes, 16 short of 4 GiB, and three arrive before the exit. A
  // reader that allocated and filled the announced size at once would show up in the peak working
  // set, which may grow by less than 64 MiB here.
  fake::Script script("raw=01000000F0FFFFFF414243,exit=0");
  lowpath::worker_client::WorkerProcess worker(fake::settings(5000));
  PROCESS_MEMORY_COUNTERS before{}, after{};
  GetProcessMemoryInfo(GetCurrentProcess(), &before, sizeof before);
  try {
    ping(worker);
    ADD_FAILURE() << "a reply cut short was accepted";
  } catch (const tunewright_io::exception_io_no_data&) {
  }
  GetProcessMemoryInfo(GetCurrentProcess(), &after, sizeof after);
  size_t grown = after.PeakWorkingSetSize - before.PeakWorkingSetSize;
  std::printf("peak working set grew by %zu KiB for a reply announcing 4 GiB\n", grown / 1024);
  EXPECT_LT(grown, size_t{64} << 20);
  EXPECT_FALSE(worker.running());
}

TEST(WorkerCall, StreamEndingMidHeaderIsAnUnexpectedFailure) {
  fake::Script script("raw=01000000,zero,sleep=1000");  // the pipe stays open
  // The deadline is shorter than the fake's 1000 ms sleep, so where the zero-byte write is lost
  // the call times out while the pipe is still open, and the test is skipped instead of failed.
  lowpath::worker_client::WorkerProcess worker(fake::settings(500));
  try {
    ping(worker);
    ADD_FAILURE() << "a short header was accepted";
  } catch (const lowpath::worker_client::PipeIO::timeout&) {
    EXPECT_FALSE(worker.running());
    GTEST_SKIP() << "this system drops zero-byte writes on byte-mode pipes, so the stream cannot end while open";
  } catch (const lowpath::worker_client::WorkerProcess::failure& e) {
    EXPECT_STREQ(e.what(), "Unexpected failure");
  }
  EXPECT_FALSE(worker.running());
}

TEST(WorkerCall, OverlongPayloadNeverLeaves) {
  fake::Script script("");
  lowpath::worker_client::WorkerProcess worker(fake::settings());
  char byte = 0;
  corekit::byte_buffer reply;
  // In 32 bits a length of 2^32 would be cut to 0, and the 2^32 + 12 of the next call to 12, the
  // size of a request header. Both have to be refused before the header goes out, or the worker
  // would lose its place in the stream.
  EXPECT_THROW(worker.call(protocol::WorkerCommand::WriteSamples, &byte, size_t{1} << 32, reply,
                           lowpath::worker_client::never_abort_signal()),
               corekit::exception_overflow);
  EXPECT_THROW(worker.send(protocol::WorkerCommand::WriteSamples, &byte, (size_t{1} << 32) + 12,
                           lowpath::worker_client::never_abort_signal()),
               corekit::exception_overflow);
  EXPECT_EQ(ping(worker), 1u);  // the stream is still in step
  worker.shutdown();
  EXPECT_EQ(script.log(), request(0, 1));
}

TEST(WorkerSend, OnAStoppedWorkerFailsWithoutRelaunching) {
  fake::Script script("");
  lowpath::worker_client::WorkerProcess worker(fake::settings());
  worker.shutdown();
  EXPECT_THROW(worker.send(protocol::WorkerCommand::Flush, nullptr, 0, lowpath::worker_client::never_abort_signal()),
               tunewright_io::exception_io);
  EXPECT_FALSE(worker.running());
}

TEST(WorkerSend, AWriteGivenUpMidwayStopsTheWorker) {
  // Answers, then reads nothing for a while. The deadline leaves the first
  // answer room for a slow start of the fake under load.
  fake::Script script("ok,sleep=6000");
  lowpath::worker_client::WorkerProcess worker(fake::settings(1500));
  EXPECT_EQ(ping(worker), 1u);
  // 1 MiB is more than the pipe takes while nobody reads, so the write is given up at about 1500
  // ms, well inside the 6000 ms sleep. With only part of the request sent the stream is out of
  // step, so the worker cannot be used again.
  std::string block(1 << 20, '\x11');
  EXPECT_THROW(worker.send(protocol::WorkerCommand::WriteSamples, block.data(), block.size(),
                           lowpath::worker_client::never_abort_signal()),
               lowpath::worker_client::PipeIO::timeout);
  EXPECT_FALSE(worker.running());
}

TEST(ControlPanelRequest, GoesToTheRunningWorkerWhenItAnswers) {
  fake::Script script("");
  lowpath::worker_client::WorkerProcess worker(fake::settings(2000, true));
  fake::ProcessWatch first(worker.process());
  const Guid driver{0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
  // Sends a ping first, then the panel request with the driver's 16 bytes as they lie in memory,
  // as the log shows. The unqualified name is found through the namespace of worker, its argument.
  request_control_panel(worker, driver);
  EXPECT_FALSE(first.ended());
  worker.shutdown();
  EXPECT_EQ(script.log(), request(0, 1) + request(0, 3, std::string(reinterpret_cast<const char*>(&driver), 16)));
}

TEST(ControlPanelRequest, ASilentWorkerIsReplacedFirst) {
  fake::Script script("silent");
  lowpath::worker_client::WorkerProcess worker(fake::settings(300, true));
  fake::ProcessWatch first(worker.process());
  const Guid driver{0xAABBCCDD, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  // The first worker leaves the ping unanswered and is replaced after about 300 ms. The new
  // process starts the script again at "silent", so the panel request goes unanswered as well,
  // which counts as late and not as failed. The log has one ping, so the replacement is not
  // pinged.
  request_control_panel(worker, driver);
  EXPECT_TRUE(first.ended());
  EXPECT_TRUE(worker.running());
  worker.shutdown();
  EXPECT_EQ(script.log(), request(0, 1) + request(0, 3, std::string(reinterpret_cast<const char*>(&driver), 16)));
}

// A driver that cannot be created answers why; a panel that is still open at
// the deadline is no failure, and its reply is read before the next one.
TEST(ControlPanelRequest, AFailureReplyThrowsItsTextAndALateReplyIsReadLater) {
  const Guid driver{};
  {
    // The empty first entry answers the ping with success, so the failure text goes to the panel
    // request.
    fake::Script script(";fail=The ASIO driver \"X\" failed to start");
    lowpath::worker_client::WorkerProcess worker(fake::settings(2000, true));
    try {
      request_control_panel(worker, driver);
      ADD_FAILURE() << "no failure";
    } catch (const lowpath::worker_client::WorkerProcess::failure& e) {
      EXPECT_STREQ(e.what(), "The ASIO driver \"X\" failed to start");
    }
    EXPECT_TRUE(worker.running());
  }
  {
    // The late reply comes half a deadline after the first one and half a
    // deadline before the next one ends: room on both sides for a loaded machine.
    fake::Script script(";sleep=1500,fail=late;reply=1:AB");
    lowpath::worker_client::WorkerProcess worker(fake::settings(1000, true));
    // The panel request is given up at about 1000 ms. The ping sent then may wait until about 2000
    // ms; the panel's "late" comes at about 1500 ms and is dropped, and AB follows as the ping's
    // own answer.
    EXPECT_NO_THROW(request_control_panel(worker, driver));
    corekit::byte_buffer reply;
    EXPECT_EQ(
        worker.call(protocol::WorkerCommand::Ping, nullptr, 0, reply, lowpath::worker_client::never_abort_signal()),
        1u);
    EXPECT_EQ(text(reply), "\xAB") << "the owed reply was taken for this one";
    EXPECT_TRUE(worker.running());
  }
}

// Three workers that never answer cost one deadline and one grace period
// together, not three of each.
TEST(DriverEnumeration, EachDriverAloneWithStuckWorkersSharingTheirDeadline) {
  {
    fake::Script script("ok;reply=1:0102");
    Guid drivers[2] = {{1, 0, 0, {}}, {2, 0, 0, {}}};
    lowpath::worker_client::SingleDriverListing out[2];
    enumerate_each_driver(drivers, 2, out, fake::settings(2000));
    for (const lowpath::worker_client::SingleDriverListing& l : out) {
      EXPECT_TRUE(l.listed);
      EXPECT_EQ(text(l.reply), "\x01\x02");
      EXPECT_EQ(l.failure, "");
    }
  }
  {
    fake::Script script("hang");
    Guid drivers[3] = {{1, 0, 0, {}}, {2, 0, 0, {}}, {3, 0, 0, {}}};
    lowpath::worker_client::SingleDriverListing out[3];
    // One stuck worker alone first, on this machine as it is now: three side
    // by side take about as long, one after the other three times as long.
    auto start = Clock::now();
    enumerate_each_driver(drivers, 1, out, fake::settings(300));
    const auto one = ms_since(start);
    start = Clock::now();
    enumerate_each_driver(drivers, 3, out, fake::settings(300));
    const auto ms = ms_since(start);
    printf(
        "three stuck workers: %lld ms, one alone %lld ms (one deadline 300 ms and one grace 2000 ms: 2300 ms; one "
        "after the other: three times that)\n",
        static_cast<long long>(ms), static_cast<long long>(one));
    EXPECT_LT(ms, 2 * one);
    for (const lowpath::worker_client::SingleDriverListing& l : out) {
      EXPECT_FALSE(l.listed);
      // Each worker was opening its driver.
      EXPECT_EQ(l.failure, "Timeout (fake_worker.exe: the driver's init or getChannels did not return within 0.3 s)");
    }
  }
}

TEST(DriverEnumeration, ListsThroughAWorkerOfItsOwn) {
  {
    fake::Script script("reply=1:DEADBEEF");
    corekit::byte_buffer reply;
    // The first argument goes out as the request's 4-byte payload, and the reply's payload comes
    // back undecoded.
    enumerate_drivers(1, reply, fake::settings());
    EXPECT_EQ(text(reply), "\xDE\xAD\xBE\xEF");
    EXPECT_EQ(script.log(), request(0, 2, u32(1)));
  }
  {
    fake::Script script("fail=Registry unreadable");
    corekit::byte_buffer reply;
    try {
      enumerate_drivers(0, reply, fake::settings());
      ADD_FAILURE() << "no failure";
    } catch (const lowpath::worker_client::WorkerProcess::failure& e) {
      EXPECT_STREQ(e.what(), "Registry unreadable");
    }
    EXPECT_EQ(script.log(), request(0, 2, u32(0)));
  }
}

TEST(ReplyReaderTest, ReadsAndSkipsWithinThePayload) {
  const uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
  // Of the six bytes, 1 is skipped and 2 are read, which leaves 4, 5 and 6. Both whole-object
  // calls want 4 bytes, so they throw; the plain read wants 8 and returns 3.
  lowpath::worker_client::ReplyReader reader(bytes, sizeof(bytes));
  uint8_t out[8] = {};
  EXPECT_EQ(reader.skip(1, nullptr), 1u);
  reader.read_object(out, 2, nullptr);
  EXPECT_EQ(out[0], 2);
  EXPECT_THROW(reader.read_object(out, 4, nullptr), tunewright_io::exception_io_data_truncation);
  EXPECT_THROW(reader.skip_object(4, nullptr), tunewright_io::exception_io_data_truncation);
  EXPECT_EQ(reader.read(out, 8, nullptr), 3u);  // a failed whole-object read consumed nothing
  EXPECT_EQ(out[2], 6);
  // At the end of the payload skip and read return 0 and do not throw.
  EXPECT_EQ(reader.skip(5, nullptr), 0u);
  EXPECT_EQ(reader.read(out, 1, nullptr), 0u);
}

// Runs `handler` from a timer message while a pumped exchange waits.
struct NestedHandler {
  // Static because the window procedure gets no object pointer, so one handler can be set at a
  // time.
  static inline std::function<void()> handler;
  static LRESULT CALLBACK proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_TIMER && handler) {
      // Moved out and cleared before the call: the handler may pump messages itself, and the next
      // 50 ms tick would otherwise run it again.
      auto run = std::move(handler);
      handler = nullptr;
      run();
    }
    return DefWindowProcW(w, m, wp, lp);
  }
  explicit NestedHandler(std::function<void()> h) {
    handler = std::move(h);
    WNDCLASSW wc{};
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"lowpath_nested_test";
    RegisterClassW(&wc);
    window.reset(
        CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr));
    // The first tick comes well inside the 400 ms the fake sleeps, so the handler runs while an
    // exchange is pending.
    SetTimer(window.get(), 1, 50, nullptr);
  }
  ~NestedHandler() {
    handler = nullptr;
    KillTimer(window.get(), 1);
  }
  corekit::win::unique_window window;
};

TEST(WorkerReentrancy, AnExchangeFromAMessageHandlerIsRefusedBeforeAnyByte) {
  fake::Script script("sleep=400,ok");
  lowpath::worker_client::WorkerProcess worker(fake::settings(3000, true));
  int refused = 0;
  std::string message;
  NestedHandler nested([&] {
    const Guid driver{};
    // All four run inside one timer message, on the thread that is still waiting in the outer
    // ping.
    std::function<void()> attempts[] = {
        [&] { ping(worker); },
        [&] { worker.send(protocol::WorkerCommand::Flush, nullptr, 0, lowpath::worker_client::never_abort_signal()); },
        [&] { worker.launch(); },
        [&] { request_control_panel(worker, driver); },
    };
    for (auto& attempt : attempts) {
      try {
        attempt();
      } catch (const lowpath::worker_client::WorkerProcess::busy& e) {
        ++refused;
        message = e.what();
      }
    }
  });
  EXPECT_EQ(ping(worker), 1u);
  EXPECT_EQ(refused, 4);
  EXPECT_EQ(message, "Worker busy: another exchange with it is still in progress");
  EXPECT_TRUE(worker.running());
  // The script has no second entry, so this ping gets the default success. Together with the log,
  // which holds two pings, it shows that the refused attempts sent nothing.
  EXPECT_EQ(ping(worker), 1u);
  worker.shutdown();
  EXPECT_EQ(script.log(), request(0, 1) + request(0, 1));
}

TEST(WorkerReentrancy, AShutdownFromAMessageHandlerWaitsForThePendingExchange) {
  fake::Script script("sleep=400,ok");
  lowpath::worker_client::WorkerProcess worker(fake::settings(3000, true));
  bool ran = false;
  NestedHandler nested([&] {
    // This runs on the thread that is waiting in ping, which cannot go on until the handler
    // returns. So shutdown comes back first, the ping still gets its status 1, and the worker has
    // stopped by the time ping is back.
    worker.shutdown();
    ran = true;
  });
  EXPECT_EQ(ping(worker), 1u);
  EXPECT_TRUE(ran);
  EXPECT_FALSE(worker.running());
}

// This process's running fake workers.
std::vector<DWORD> fakes() {
  std::vector<DWORD> ids;
  corekit::win::unique_file_handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  PROCESSENTRY32W e{};
  // Process32FirstW fails unless dwSize is set. The loop matches the parent as well as the name,
  // so fakes of another test process are left out.
  e.dwSize = sizeof e;
  for (BOOL more = Process32FirstW(snapshot.get(), &e); more; more = Process32NextW(snapshot.get(), &e))
    if (e.th32ParentProcessID == GetCurrentProcessId() && _wcsicmp(e.szExeFile, L"fake_worker.exe") == 0)
      ids.push_back(e.th32ProcessID);
  return ids;
}

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string h;
  // The unsigned type keeps the shift and the index non-negative for bytes from 0x80 up; 0xDE
  // gives "DE", the form that the fake's reply step takes.
  for (unsigned char c : bytes) h += {digits[c >> 4], digits[c & 15]};
  return h;
}

// A listing of names loads no driver: its workers are not waited for (these
// linger for 20 s after their input ends), and one whose list names a driver
// stays as the spare when asked, to be asked again and handed to an output.
TEST(DriverEnumeration, NamesOnlyListingsWaitForNoWorkerAndKeepASpareWhenAsked) {
  const lowpath::worker_client::WorkerSettings settings[1] = {fake::settings(10000)};
  const std::string one_driver = u32(1) + u32(0);  // a count, then whatever the parser would read
  struct Row {
    const char* what;
    std::string list;
    bool keep, kept;
  } rows[] = {{"not asked to keep", one_driver, false, false},
              {"no driver to play", u32(0), true, false},
              {"a driver to play", one_driver, true, true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    std::vector<DWORD> before = fakes();
    {
      fake::Script script(("reply=1:" + hex(r.list)).c_str(), "linger=20000");
      lowpath::worker_client::SingleDriverListing out[1];
      auto start = Clock::now();
      enumerate_drivers_side_by_side(0, settings, 1, out, r.keep);
      // The worker lingers 20 s after its input ends; a listing that waited
      // for its end would have terminated it after the 2 s grace.
      std::vector<DWORD> now = fakes();
      EXPECT_TRUE(std::any_of(now.begin(), now.end(),
                              [&](DWORD id) { return std::find(before.begin(), before.end(), id) == before.end(); }))
          << "waited for the worker's end (" << ms_since(start) << " ms)";
      ASSERT_TRUE(out[0].listed) << out[0].failure;
      EXPECT_EQ(text(out[0].reply), r.list);
    }
    std::optional<lowpath::worker_client::WorkerProcess> spare = take_spare(settings[0]);
    EXPECT_EQ(spare.has_value(), r.kept);
    if (spare) {
      fake::Script script("ok");
      EXPECT_EQ(ping(*spare), 1u);
      spare->end_idle();
    }
    // The ones let go end by themselves; these linger.
    for (DWORD id : fakes())
      if (std::find(before.begin(), before.end(), id) == before.end()) {
        corekit::win::unique_handle p(OpenProcess(PROCESS_TERMINATE, FALSE, id));
        if (p) TerminateProcess(p.get(), 0);
      }
  }
}

// One spare per executable, of the playback kind only; one that died is not
// handed out, and an output then starts a worker of its own.
TEST(SpareWorkers, OneLivePlaybackSpareIsHandedOutOnce) {
  const lowpath::worker_client::WorkerSettings playback = fake::settings(10000), dialog = fake::settings(2000, true);
  fake::Script script("ok;ok");
  // Settings of the dialog kind leave nothing for take_spare to hand out, even right after
  // start_spare.
  start_spare(dialog);
  EXPECT_FALSE(take_spare(dialog).has_value());
  start_spare(playback);
  start_spare(playback);  // one is kept already
  std::optional<lowpath::worker_client::WorkerProcess> spare = take_spare(playback);
  ASSERT_TRUE(spare.has_value());
  EXPECT_EQ(ping(*spare), 1u);
  // take_spare gives up what it returns, and the second start_spare added nothing, so none is
  // left.
  EXPECT_FALSE(take_spare(playback).has_value());
  spare->end_idle();
  EXPECT_FALSE(spare->running());

  // The spare is out of the test's reach, so its process is found by comparing the running fakes
  // before and after the start.
  std::vector<DWORD> before = fakes();
  start_spare(playback);
  std::vector<DWORD> started;
  for (DWORD id : fakes())
    if (std::find(before.begin(), before.end(), id) == before.end()) started.push_back(id);
  ASSERT_EQ(started.size(), 1u);
  corekit::win::unique_handle dead(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, started[0]));
  ASSERT_TRUE(dead && TerminateProcess(dead.get(), 1));
  // TerminateProcess can return before the process has ended; the wait makes sure the spare is
  // dead when spare_or_launch looks at it.
  ASSERT_EQ(WaitForSingleObject(dead.get(), 5000), WAIT_OBJECT_0);
  // The dead spare has to be passed over, so this is a new process, and its ping meets the
  // script's first entry.
  lowpath::worker_client::WorkerProcess worker = spare_or_launch(playback);
  EXPECT_TRUE(worker.alive());
  EXPECT_EQ(ping(worker), 1u);
}

}  // namespace
