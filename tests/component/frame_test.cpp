// The component's lookups of host services and its popup, against the host
// library's registry with none, one or two instances of a class.
#include <gtest/gtest.h>

#include "corekit/exceptions.h"
#include "corekit/host_link.h"
#include "corekit/service_lookup.h"
#include "host_core.h"
#include "tunewright/guids.h"

namespace {

// Checks how many registered instances of a service the lookups accept, and that the references
// they take are given back. The fixture links a new host to corekit's globals for each test; a
// test registers objects with its registry or uses the host's own services, calls the corekit
// function and then reads the host's counters.
const Guid kService{0x5eed0001, 0x0002, 0x0003, {9, 8, 7, 6, 5, 4, 3, 2}};

class Plain final : public twhost::HostService<ServiceBase> {
 public:
  Plain() : HostService(kService) {}
};

class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    corekit::set_host_core(&host.registry);
    corekit::set_services_ready(true);
  }
  // The reverse of SetUp: the ready flag falls before the core goes, so it is not left set without
  // a core behind it.
  void TearDown() override {
    corekit::set_services_ready(false);
    corekit::set_host_core(nullptr);
  }
  twhost::StandardHost host{false};
};

TEST_F(FrameTest, SingleServiceLookupByInstanceCount) {
  Plain a, b;
  ServiceBase* out = nullptr;
  try {
    corekit::get_single_service(kService, &out);
    FAIL() << "no instance must throw";
  } catch (const exception_service_not_found& e) {
    EXPECT_STREQ(e.what(), "Service not found");
  }
  EXPECT_FALSE(corekit::try_get_single_service(kService, &out));

  host.registry.register_service(kService, &a);
  corekit::get_single_service(kService, &out);
  EXPECT_EQ(out, &a);
  // A successful lookup hands over a reference of its own, here taking a from 1 to 2, which the
  // caller must release.
  out->release();
  out = nullptr;
  EXPECT_TRUE(corekit::try_get_single_service(kService, &out));
  EXPECT_EQ(out, &a);
  out->release();
  out = nullptr;

  host.registry.register_service(kService, &b);
  try {
    corekit::get_single_service(kService, &out);
    FAIL() << "two instances must throw";
  } catch (const exception_service_duplicated& e) {
    EXPECT_STREQ(e.what(), "Service duplicated");
  }
  EXPECT_FALSE(corekit::try_get_single_service(kService, &out));
  // out was nulled before, so this shows that the failed lookups wrote nothing to it.
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(a.references(), 1u);
  EXPECT_EQ(b.references(), 1u);
}

TEST_F(FrameTest, OptionalUiServiceAsksNothingBeforeServicesAreReady) {
  corekit::set_services_ready(false);
  size_t before = host.registry.lookups();
  EXPECT_FALSE(corekit::get_optional_ui_service(tw_guids::dialog_hook_class));
  // The core is still linked and only the flag is off; the unchanged count shows that the flag is
  // looked at first.
  EXPECT_EQ(host.registry.lookups(), before);
}

TEST_F(FrameTest, OptionalUiServiceHandsOutOneHookAndReleasesTheRest) {
  {
    auto hook = corekit::get_optional_ui_service(tw_guids::dialog_hook_class);
    ASSERT_TRUE(hook);
    EXPECT_EQ(host.dialog_hook.live_hooks(), 1u);
    // The service's own count is already back at 1 while the hook is still held; the hook goes
    // with its handle at the closing brace.
    EXPECT_EQ(host.dialog_hook.references(), 1u);
  }
  EXPECT_EQ(host.dialog_hook.live_hooks(), 0u);
  // Two instances of the service: no hook at all.
  host.registry.register_service(tw_guids::dialog_hook_class, &host.dialog_hook);
  EXPECT_FALSE(corekit::get_optional_ui_service(tw_guids::dialog_hook_class));
}

TEST_F(FrameTest, PopupGoesToTheHostAsInformation) {
  corekit::show_popup("Driver opened");
  auto shown = host.popup.popups();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, "Driver opened");
  EXPECT_EQ(shown[0].title, "Information");
  EXPECT_EQ(shown[0].icon_kind, 1u);
  EXPECT_EQ(host.popup.references(), 1u);
}

}  // namespace
