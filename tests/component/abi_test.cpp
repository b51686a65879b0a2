// The real lowpath.dll loaded by the host library, as twhost loads it: the
// client, the factory list and the reference rules every service follows.
#include <gtest/gtest.h>

#include "component_loader.h"
#include "host_core.h"
#include "host_string.h"
#include "tunewright/guids.h"

namespace {

const Guid kUnknown{0x01234567, 0x89ab, 0xcdef, {1, 2, 3, 4, 5, 6, 7, 8}};

std::wstring component_dll() {
  return twhost::executable_directory() + L"lowpath.dll";
}

// A host object whose references can be watched, to see the component release it.
class Watched final : public twhost::HostService<ServiceBase> {
 public:
  Watched() : HostService(kUnknown) {}
};

TEST(ComponentAbi, ClientAnswersRevisionAndReservedFlag) {
  twhost::StandardHost host(false);
  twhost::LoadedComponent c(component_dll(), host.registry);
  EXPECT_EQ(c.client().revision(), 80u);
  EXPECT_FALSE(c.client().reserved_flag());
}

TEST(ComponentAbi, FactoryListInHostOrderEndsAfterLastEntry) {
  twhost::StandardHost host(false);
  twhost::LoadedComponent c(component_dll(), host.registry);
  std::vector<ServiceFactory*> list = c.factories();
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(*list[0]->class_guid, tw_guids::component_version_class);
  EXPECT_EQ(list.back()->next, nullptr);
}

TEST(ComponentAbi, EveryFactoryHandsOutTheSameStaticObject) {
  twhost::StandardHost host(false);
  twhost::LoadedComponent c(component_dll(), host.registry);
  for (ServiceFactory* f : c.factories()) {
    SCOPED_TRACE(twhost::guid_text(*f->class_guid));
    ServiceBase* first = nullptr;
    f->create(&first);
    ASSERT_NE(first, nullptr);
    // The out reference already holds a host object: create releases it first.
    Watched previous;
    previous.add_ref();
    ServiceBase* second = &previous;
    f->create(&second);
    EXPECT_EQ(second, first);
    EXPECT_EQ(previous.references(), 1u);
    // The entry embeds the service right after its list fields.
    EXPECT_EQ(reinterpret_cast<char*>(first), reinterpret_cast<char*>(&f->class_guid) + sizeof(void*));
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(first->add_ref(), 1u);
      EXPECT_EQ(first->release(), 1u);
    }
    // query for a foreign GUID leaves the out reference as it was.
    ServiceBase* untouched = &previous;
    EXPECT_FALSE(first->query(&untouched, kUnknown));
    EXPECT_EQ(untouched, &previous);
    // query for its class answers itself and releases the previous content.
    previous.add_ref();
    ServiceBase* out = &previous;
    EXPECT_TRUE(first->query(&out, *f->class_guid));
    EXPECT_EQ(out, first);
    EXPECT_EQ(previous.references(), 1u);
  }
}

TEST(ComponentAbi, VersionServiceTexts) {
  twhost::StandardHost host(false);
  {
    // Before the host hands over the path the file name is empty.
    twhost::LoadedComponent c(component_dll(), host.registry, false, false);
    ServiceBase* s = nullptr;
    c.factory(tw_guids::component_version_class)->create(&s);
    twhost::HostString file;
    file.set_text("stale", SIZE_MAX);
    static_cast<ComponentVersion*>(s)->file_name(&file);
    EXPECT_EQ(file.str(), "");
  }
  twhost::LoadedComponent c(component_dll(), host.registry);
  ServiceBase* s = nullptr;
  c.factory(tw_guids::component_version_class)->create(&s);
  auto* v = static_cast<ComponentVersion*>(s);
  twhost::HostString name, version, file, about;
  v->component_name(&name);
  v->component_version(&version);
  v->file_name(&file);
  v->about_text(&about);
  EXPECT_EQ(name.str(), "Lowpath");
  EXPECT_EQ(version.str(), "2.2");
  EXPECT_EQ(file.str(), "lowpath.dll");
  EXPECT_FALSE(about.str().empty());
  EXPECT_EQ(about.str().find('\n'), std::string::npos);
}

}  // namespace
