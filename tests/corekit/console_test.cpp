// Console lines through a minimal host registry, and the service reference owner.
#include "corekit/console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corekit/host_link.h"
#include "corekit/service_ref.h"
#include "tunewright/guids.h"
#include "tunewright/host_services.h"

namespace {

// Prints lines through a fake host registry and checks that they reach each registered console,
// then checks how service_ref takes, moves and gives back a reference. The fixture registers two
// consoles with a fake core and installs that core globally. Each instance the core hands out
// carries one added reference, so counts back at zero after printing show that the printing code
// released them. The installed core and the ready flag outlive a single test, so both are put back
// at teardown.
class FakeConsole final : public HostConsole {
 public:
  // Reaching zero deletes nothing: the consoles are locals or fixture members, and the count is
  // only there to be inspected.
  uint32_t release() override { return --refs; }
  uint32_t add_ref() override { return ++refs; }
  bool query(ServiceBase**, const Guid&) override { return false; }
  void print(const char* text, size_t length) override {
    // SIZE_MAX is the expected length, and the text is then taken up to its terminating zero.
    EXPECT_EQ(length, SIZE_MAX);
    lines.emplace_back(text);
  }
  uint32_t refs = 0;
  std::vector<std::string> lines;
};

// A registry of one class: the console, with any number of instances.
class FakeHostCore final : public HostCore {
 public:
  uintptr_t find_service_class(const Guid& class_guid) override {
    ++finds;
    return class_guid == tw_guids::console_class ? 1 : 0;
  }
  bool create_service_instance(ServiceBase** out, uintptr_t handle, size_t index) override {
    if (handle != 1 || index >= consoles.size()) return false;
    // The caller receives a reference of its own and must release it. A failed call returns before
    // this point and leaves both the count and the out pointer untouched.
    consoles[index]->add_ref();
    *out = consoles[index];
    return true;
  }
  size_t count_service_instances(uintptr_t handle) override {
    ++counts;
    return handle == 1 ? consoles.size() : 0;
  }
  std::vector<FakeConsole*> consoles;
  int finds = 0;
  int counts = 0;
};

class Console : public testing::Test {
 protected:
  void SetUp() override {
    core.consoles = {&first, &second};
    corekit::set_host_core(&core);
  }
  // Runs before the fixture's members are destroyed, so the global pointer never refers to a dead
  // core.
  void TearDown() override {
    corekit::set_services_ready(false);
    corekit::set_host_core(nullptr);
  }
  FakeConsole first, second;
  FakeHostCore core;
};

TEST_F(Console, NothingBeforeServicesAreReady) {
  corekit::console_print("too early");
  // Zero lookups show that the ready flag is tested before the registry is asked for anything.
  EXPECT_EQ(core.finds, 0);
  EXPECT_TRUE(first.lines.empty());

  corekit::set_services_ready(true);
  corekit::set_host_core(nullptr);
  corekit::console_print("no host");  // ready but no registry: still nothing
}

TEST_F(Console, EveryInstanceGetsTheLineAndIsReleased) {
  corekit::set_services_ready(true);
  corekit::console_print("ASIO: hello");
  corekit::console_report_failure("ASIO driver enumeration failure", "Timeout");
  const std::vector<std::string> expected = {"ASIO: hello", "ASIO driver enumeration failure: Timeout"};
  EXPECT_EQ(first.lines, expected);
  EXPECT_EQ(second.lines, expected);
  EXPECT_EQ(first.refs, 0u);
  EXPECT_EQ(second.refs, 0u);
  EXPECT_EQ(core.counts, 2);  // once per line
}

TEST_F(Console, NoConsoleInstancesIsFine) {
  core.consoles.clear();
  corekit::set_services_ready(true);
  corekit::console_print("nobody listens");
  EXPECT_EQ(core.counts, 1);
}

TEST(ServiceRef, OwnsExactlyOneReference) {
  FakeConsole c;
  {
    auto a = corekit::service_ref<FakeConsole>::copy(&c);
    EXPECT_EQ(c.refs, 1u);
    corekit::service_ref<FakeConsole> b = std::move(a);
    EXPECT_FALSE(a);  // NOLINT: moved-from state is specified
    EXPECT_EQ(b.get(), &c);
    EXPECT_EQ(c.refs, 1u);
    FakeConsole* raw = b.detach();
    EXPECT_EQ(c.refs, 1u);
    b.attach(raw);
    b.reset();
    EXPECT_EQ(c.refs, 0u);
    EXPECT_FALSE(b);

    // Filling through the host's out reference.
    FakeHostCore core;
    core.consoles = {&c};
    corekit::service_ref<HostConsole> filled;
    bool created = core.create_service_instance(filled.put_base(), 1, 0);
    EXPECT_TRUE(created);
    EXPECT_EQ(filled.get(), &c);
    EXPECT_EQ(c.refs, 1u);
  }
  EXPECT_EQ(c.refs, 0u);
}

#if defined(_WIN32)
TEST(ServiceRef, PutOnAFullReferenceIsABugCheck) {
  GTEST_SKIP() << "death tests need fork; native build only";
}
#else
TEST(ServiceRef, PutOnAFullReferenceIsABugCheck) {
  FakeConsole c;
  auto a = corekit::service_ref<FakeConsole>::copy(&c);
  EXPECT_DEATH(a.put(), "not empty");
  a.reset();
}
#endif

}  // namespace
