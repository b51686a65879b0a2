// libFuzzer target: the worker's real attach and feed of a shared section
// while another thread scribbles on the section's counters and samples, as a
// buggy or hostile component could. Under ASan a read outside the section is
// a finding; so is a reply of the wrong form, or a section the worker closes
// that it was not given.
//
// Input: byte 0 the driver's buffer size, byte 1 its latency in units of 4
// frames, byte 2 the sample type of its one output (Int32LSB, Float32LSB or
// Float64LSB), bytes 3-4 the stream's buffer length; then 8 little-endian
// u64 the scribbler cycles through, writing each in turn to one of the
// counters (written, read, unheard, state, sealed) or to a sample; then one
// byte per step of the driver's thread: a switch, a start, a pause, a flush,
// the queue and the room asked, samples through the pipe, a watch, or the
// driver's buffer grown past the section.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "asioserv/worker.h"
#include "fake/fake_driver.h"
#include "protocol/payloads.h"
#include "protocol/shared_stream.h"

namespace {

using namespace asioserv;
using Command = protocol::WorkerCommand;

constexpr uint64_t kSection = 0x40;
constexpr long kTypes[] = {asio::Int32LSB, asio::Float32LSB, asio::Float64LSB};

void check_halves(long type, const uint8_t* half, long frames) {
  if (!fake::within_full_scale(type, half, frames)) std::abort();
}

struct Run {
  fake::Host drivers;
  fake::Sections sections;
  Worker worker{drivers, sections};

  std::vector<uint8_t> call(Command c, const std::vector<uint8_t>& payload = {}) {
    WorkerGuard hold(worker.lock());
    std::vector<uint8_t> reply;
    try {
      reply = worker.execute(static_cast<uint32_t>(c), payload.data(), payload.size());
      if ((c == Command::GetFreeFrames && reply.size() != 4) || (c == Command::GetQueuedFrames && reply.size() != 8))
        std::abort();
    } catch (const WorkerError& e) {
      if (!*e.what()) std::abort();
    }
    worker.poll();
    return reply;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kHead = 5 + 8 * 8;
  if (size < kHead) return 0;
  callback_shared().gain.store(1.0f);
  callback_shared().rebuild.store(CallbackShared::none);
  Run run;
  fake::Profile p;
  p.buffer_frames = 1 + data[0] % 128;
  p.latency = 4 * data[1];
  p.types = {kTypes[data[2] % 3]};
  p.record = false;
  const Guid id{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  run.drivers.install(id, p);
  run.call(Command::OpenDriver, protocol::encode_request<Command::OpenDriver>(id));
  const uint32_t frames = 1 + (data[3] | data[4] << 8) % 4096;
  std::vector<uint8_t> reply =
      run.call(Command::ConfigureStream, protocol::encode_request<Command::ConfigureStream>({48000, frames, {0}}));
  if (reply.size() != 4) return 0;
  const uint32_t capacity = protocol::decode_reply<Command::ConfigureStream>(reply.data(), reply.size());
  const size_t bytes = protocol::shared_stream_bytes(1, capacity);
  auto* h = static_cast<protocol::SharedStreamHeader*>(run.sections.create(kSection, bytes));
  h->magic = protocol::kSharedStreamMagic;
  h->version = protocol::kSharedStreamVersion;
  h->channels = 1;
  h->capacity = capacity;
  run.call(Command::AttachSharedStream, protocol::encode_request<Command::AttachSharedStream>({kSection, bytes}));
  if (run.sections.views() != 1) std::abort();

  uint64_t values[8];
  for (int k = 0; k < 8; ++k) std::memcpy(&values[k], data + 5 + 8 * k, 8);
  double* samples = protocol::shared_stream_samples(h);
  std::atomic<bool> done{false};
  std::thread scribbler([&] {
    for (uint64_t n = 0; !done.load(std::memory_order_relaxed); ++n) {
      const uint64_t v = values[n % 8];
      switch (v % 7) {
        case 0:
          h->written.store(v >> 3, std::memory_order_release);
          break;
        case 1:
          h->written.fetch_add((v >> 3) % 256, std::memory_order_release);  // a producer, or one that runs ahead
          break;
        case 2:
          h->read.store(v >> 3, std::memory_order_relaxed);
          break;
        case 3:
          h->unheard.store(v >> 3, std::memory_order_relaxed);
          break;
        case 4:
          h->state.store(static_cast<uint32_t>(v >> 3), std::memory_order_relaxed);
          break;
        case 5:
          h->sealed.store(static_cast<uint32_t>(v >> 3) & 1, std::memory_order_relaxed);
          break;
        default: {
          double d;
          std::memcpy(&d, &v, sizeof(d));
          std::atomic_ref<double>(samples[(v >> 3) % capacity]).store(d, std::memory_order_relaxed);
        }
      }
      if (n % 64 == 0) std::this_thread::yield();
    }
  });

  fake::Driver* driver = run.drivers.driver();
  if (driver) driver->filled = check_halves;
  for (size_t at = kHead; at < size; ++at) {
    const uint8_t op = data[at];
    switch (op % 9) {
      case 0:
      case 1:
        for (int k = 0; k <= op / 9 % 4; ++k) run.drivers.buffer_switch();
        break;
      case 2:
        run.call(Command::Start);
        break;
      case 3:
        run.call(Command::Stop);
        break;
      case 4:
        run.call(Command::Flush);
        break;
      case 5:
        run.call(Command::GetQueuedFrames);
        run.call(Command::GetFreeFrames);
        break;
      case 6: {
        std::vector<double> block(1 + op / 9 % 64, 0.5);
        protocol::SampleBytes b = protocol::sample_bytes(block.data(), block.size());
        run.call(Command::WriteSamples, std::vector<uint8_t>(static_cast<const uint8_t*>(b.data),
                                                             static_cast<const uint8_t*>(b.data) + b.size));
        break;
      }
      case 7: {
        WorkerGuard hold(run.worker.lock());
        if (run.worker.watch()) run.worker.poll();
        break;
      }
      default:
        if (fake::Driver* d = run.drivers.driver()) {
          d->set_buffer_frames(static_cast<long>(capacity) + 1 + op / 9);
          run.drivers.message(asio::kAsioBufferSizeChange);
        }
    }
    if (fake::Driver* d = run.drivers.driver()) d->filled = check_halves;
  }
  done.store(true);
  scribbler.join();
  {
    // With the driver the stream goes, and its section is closed, once, and only it.
    WorkerGuard hold(run.worker.lock());
    run.worker.release();
  }
  if (run.sections.stray_closes() != 0 || run.sections.closed().size() > 1) std::abort();
  return 0;
}
