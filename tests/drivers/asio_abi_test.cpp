// The driver interface as a driver built by another compiler sees it: a
// driver object whose operations are plain functions declared with the
// member-call convention spelled out here (on 32-bit x86 a member function
// receives its object in ECX and removes its stack arguments, which is what
// fastcall does with a dummy second argument in EDX), called through
// asio::Driver. Every argument must arrive, every result come back, and the
// stack be where it was. The host's callbacks are called the same way, as C
// functions.
#include "drivers/asio/asio_abi.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "asioserv/stream_feed.h"

namespace {

#if defined(__i386__)
#define MEMBER_CALL __fastcall
// The unnamed int takes up EDX. Without it, init would look for its window pointer in EDX, while
// the caller puts it on the stack.
#define SELF void *self, int
// The three IUnknown entries use this convention, where the object itself is passed on the stack
// and the callee removes the arguments.
#define STACK_CALL __stdcall
#define C_CALL __cdecl
#else
#define MEMBER_CALL
// Outside 32-bit x86 the object is passed as an ordinary first argument, so no dummy is needed and
// the convention macros are empty.
#define SELF void* self
#define STACK_CALL
#define C_CALL
#endif

// A driver object as it lies in memory: the table pointer first.
struct FakeDriver {
  // Must stay the first member: the test casts this object's address to asio::Driver, and a
  // virtual call loads the table pointer from the start of the object.
  const void* const* table;
  int method = 0;
  std::vector<uint64_t> args;
};

// Each argument is stored as 64 bits, so pointers, integers and doubles fit one list and can be
// compared exactly.
uint64_t arg(const void* p) {
  return reinterpret_cast<uintptr_t>(p);
}
uint64_t arg(long v) {
  // The sign is extended, so -7 becomes 0xFFFFFFFFFFFFFFF9 whether long has 32 or 64 bits.
  return static_cast<uint64_t>(static_cast<int64_t>(v));
}
uint64_t arg(double v) {
  // The bit pattern is kept, not a converted number, so a lost sign or fraction shows up as a
  // difference.
  return std::bit_cast<uint64_t>(v);
}

template <class... A>
long seen(void* self, int method, A... a) {
  // A wrong object pointer would send the record elsewhere, so finding it in the test's FakeDriver
  // also shows that the object arrived.
  auto* d = static_cast<FakeDriver*>(self);
  d->method = method;
  d->args = {arg(a)...};
  // The result differs for each operation: number 7 returns 1007, so a result left over from
  // another call does not pass.
  return 1000 + method;
}

// Fills the first slot of the table, which every later entry's position depends on, and offers no
// interface.
HRESULT STACK_CALL query_interface(void*, const IID&, void** out) {
  *out = nullptr;
  return E_NOINTERFACE;
}
// Returns a fixed 2 where release returns 1, so the test can tell the two slots apart.
ULONG STACK_CALL add_ref(void*) {
  return 2;
}
ULONG STACK_CALL release(void*) {
  return 1;
}

// Numbering starts after the three IUnknown entries, so operation n sits at table[n + 2]: init is
// 1 and lies at index 3.
long MEMBER_CALL init(SELF, void* window) {
  return seen(self, 1, window);
}
void MEMBER_CALL get_driver_name(SELF, char* name) {
  // The operation returns nothing, so the recorded number and argument are the only evidence of
  // the call.
  seen(self, 2, name);
}
long MEMBER_CALL get_driver_version(SELF) {
  return seen(self, 3);
}
void MEMBER_CALL get_error_message(SELF, char* text) {
  seen(self, 4, text);
}
long MEMBER_CALL start(SELF) {
  return seen(self, 5);
}
long MEMBER_CALL stop(SELF) {
  return seen(self, 6);
}
long MEMBER_CALL get_channels(SELF, long* in, long* out) {
  return seen(self, 7, in, out);
}
long MEMBER_CALL get_latencies(SELF, long* in, long* out) {
  return seen(self, 8, in, out);
}
// All four parameters have the same type, so a swapped pair would compile. The test passes four
// different addresses to notice it.
long MEMBER_CALL get_buffer_size(SELF, long* a, long* b, long* c, long* d) {
  return seen(self, 9, a, b, c, d);
}
// On 32-bit x86 the double takes eight bytes of stack, twice a pointer's share, and the callee
// must remove all of them.
long MEMBER_CALL can_sample_rate(SELF, double rate) {
  return seen(self, 10, rate);
}
long MEMBER_CALL get_sample_rate(SELF, double* rate) {
  return seen(self, 11, rate);
}
long MEMBER_CALL set_sample_rate(SELF, double rate) {
  return seen(self, 12, rate);
}
long MEMBER_CALL get_clock_sources(SELF, asio::ClockSource* s, long* n) {
  return seen(self, 13, s, n);
}
long MEMBER_CALL set_clock_source(SELF, long index) {
  return seen(self, 14, index);
}
long MEMBER_CALL get_sample_position(SELF, asio::Samples* s, asio::TimeStamp* t) {
  return seen(self, 15, s, t);
}
long MEMBER_CALL get_channel_info(SELF, asio::ChannelInfo* info) {
  return seen(self, 16, info);
}
// Pointers and integers are mixed here, so a shift by one argument changes the recorded list.
long MEMBER_CALL create_buffers(SELF, asio::BufferInfo* infos, long count, long size, asio::Callbacks* callbacks) {
  return seen(self, 17, infos, count, size, callbacks);
}
long MEMBER_CALL dispose_buffers(SELF) {
  return seen(self, 18);
}
long MEMBER_CALL control_panel(SELF) {
  return seen(self, 19);
}
long MEMBER_CALL future(SELF, long selector, void* p) {
  return seen(self, 20, selector, p);
}
long MEMBER_CALL output_ready(SELF) {
  return seen(self, 21);
}

// The order is the binary interface: the compiler calls a virtual function by its position alone.
// Leaving out one entry would make every later operation reach its neighbour.
const void* const table[] = {
    reinterpret_cast<const void*>(query_interface),
    reinterpret_cast<const void*>(add_ref),
    reinterpret_cast<const void*>(release),
    reinterpret_cast<const void*>(init),
    reinterpret_cast<const void*>(get_driver_name),
    reinterpret_cast<const void*>(get_driver_version),
    reinterpret_cast<const void*>(get_error_message),
    reinterpret_cast<const void*>(start),
    reinterpret_cast<const void*>(stop),
    reinterpret_cast<const void*>(get_channels),
    reinterpret_cast<const void*>(get_latencies),
    reinterpret_cast<const void*>(get_buffer_size),
    reinterpret_cast<const void*>(can_sample_rate),
    reinterpret_cast<const void*>(get_sample_rate),
    reinterpret_cast<const void*>(set_sample_rate),
    reinterpret_cast<const void*>(get_clock_sources),
    reinterpret_cast<const void*>(set_clock_source),
    reinterpret_cast<const void*>(get_sample_position),
    reinterpret_cast<const void*>(get_channel_info),
    reinterpret_cast<const void*>(create_buffers),
    reinterpret_cast<const void*>(dispose_buffers),
    reinterpret_cast<const void*>(control_panel),
    reinterpret_cast<const void*>(future),
    reinterpret_cast<const void*>(output_ready),
};

// The stack pointer before and after a call, read in the calling function
// itself: a callee that removed more or fewer bytes than the caller expects
// leaves it moved.
#if defined(__i386__)
#define READ_SP(v) asm volatile("mov %%esp, %0" : "=r"(v)::"memory")
#else
// The volatile and the memory clobber keep the two reads apart and on either side of the call
// between them.
#define READ_SP(v) asm volatile("mov %%rsp, %0" : "=r"(v)::"memory")
#endif
using Call = std::function<long(intptr_t& moved)>;
// The expression runs when the row is called, not when the table is built, and uses the test's
// locals by reference. The stack grows downwards, so a callee that removes four bytes too many
// gives a moved of 4.
#define CALL(expr)                                 \
  [&](intptr_t& moved) -> long {                   \
    uintptr_t before = 0, after = 0;               \
    long result = 0;                               \
    READ_SP(before);                               \
    result = (expr);                               \
    READ_SP(after);                                \
    moved = static_cast<intptr_t>(after - before); \
    return result;                                 \
  }
// The comma turns a void call into a long of zero. The inner parentheses keep that comma from
// splitting the macro's argument.
#define CALL_VOID(expr) CALL(((expr), 0L))

TEST(DriverInterface, EveryOperationGetsItsArgumentsInTheDriversConvention) {
  FakeDriver fake{table};
  auto* driver = reinterpret_cast<asio::Driver*>(&fake);
  char text[124];
  long a = 0, b = 0, c = 0, d = 0;
  double rate = 0;
  asio::ClockSource sources[2];
  asio::Samples position;
  asio::TimeStamp stamp;
  asio::ChannelInfo info;
  asio::BufferInfo infos[2];
  asio::Callbacks callbacks;
  // 1/1024 is exact in a double but is lost in a float at this size. It also sets a bit in the low
  // 32-bit half, which is zero for plain 44100, so a dropped or swapped half is noticed.
  const double odd_rate = 44100.0 + 1.0 / 1024;
  struct Row {
    int method;
    Call call;
    std::vector<uint64_t> args;
    // False for the two void operations, whose CALL_VOID result of zero says nothing about the
    // driver.
    bool has_result;
  } rows[] = {
      {1, CALL(driver->init(&fake)), {arg(&fake)}, true},
      {2, CALL_VOID(driver->getDriverName(text)), {arg(text)}, false},
      {3, CALL(driver->getDriverVersion()), {}, true},
      {4, CALL_VOID(driver->getErrorMessage(text)), {arg(text)}, false},
      {5, CALL(driver->start()), {}, true},
      {6, CALL(driver->stop()), {}, true},
      {7, CALL(driver->getChannels(&a, &b)), {arg(&a), arg(&b)}, true},
      {8, CALL(driver->getLatencies(&b, &a)), {arg(&b), arg(&a)}, true},
      {9, CALL(driver->getBufferSize(&a, &b, &c, &d)), {arg(&a), arg(&b), arg(&c), arg(&d)}, true},
      {10, CALL(driver->canSampleRate(odd_rate)), {arg(odd_rate)}, true},
      {11, CALL(driver->getSampleRate(&rate)), {arg(&rate)}, true},
      {12, CALL(driver->setSampleRate(-odd_rate)), {arg(-odd_rate)}, true},
      {13, CALL(driver->getClockSources(sources, &c)), {arg(sources), arg(&c)}, true},
      {14, CALL(driver->setClockSource(-7)), {arg(-7L)}, true},
      {15, CALL(driver->getSamplePosition(&position, &stamp)), {arg(&position), arg(&stamp)}, true},
      {16, CALL(driver->getChannelInfo(&info)), {arg(&info)}, true},
      {17,
       CALL(driver->createBuffers(infos, 2, 512, &callbacks)),
       {arg(infos), arg(2L), arg(512L), arg(&callbacks)},
       true},
      {18, CALL(driver->disposeBuffers()), {}, true},
      {19, CALL(driver->controlPanel()), {}, true},
      {20, CALL(driver->future(0x23111961, text)), {arg(0x23111961L), arg(text)}, true},
      {21, CALL(driver->outputReady()), {}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("operation " + std::to_string(row.method));
    // The record is cleared for each row, so a call that never reaches the fake cannot pass on
    // what the row before it left.
    fake.method = 0;
    fake.args.clear();
    // Starts at a value that fails the check, so zero can only come from the measurement itself.
    intptr_t moved = -1;
    long result = row.call(moved);
    EXPECT_EQ(moved, 0);
    EXPECT_EQ(fake.method, row.method);
    EXPECT_EQ(fake.args, row.args);
    if (row.has_result) {
      EXPECT_EQ(result, 1000 + row.method);
    }
  }
  // These go through the table's second and third slots and confirm that the operations behind
  // them are counted from the right place.
  EXPECT_EQ(driver->AddRef(), 2u);
  EXPECT_EQ(driver->Release(), 1u);
}

// The worker's callbacks, called as a driver calls them.
TEST(DriverInterface, TheHostsCallbacksAreCFunctions) {
  asio::Callbacks& callbacks = asioserv::driver_callbacks();
  // The cast spells out the C convention at the call, so the stack check tests how the host's
  // function was really compiled and not how its header declares it.
  auto message = reinterpret_cast<long(C_CALL*)(long, long, void*, double*)>(callbacks.asioMessage);
  auto rate_changed = reinterpret_cast<void(C_CALL*)(double)>(callbacks.sampleRateDidChange);
  struct Row {
    const char* what;
    Call call;
    // For the sample-rate callback the zero comes from CALL_VOID, so that row checks only the call
    // and the stack.
    long result;
  } rows[] = {
      {"selector supported", CALL(message(asio::kAsioSelectorSupported, asio::kAsioEngineVersion, nullptr, nullptr)),
       1},
      {"engine version", CALL(message(asio::kAsioEngineVersion, 0, nullptr, nullptr)), 2},
      {"sample rate changed", CALL_VOID(rate_changed(48000.0)), 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    intptr_t moved = -1;
    // The call inside this check sets moved, so the stack comparison has to come after it.
    EXPECT_EQ(row.call(moved), row.result);
    EXPECT_EQ(moved, 0);
  }
}

}  // namespace
