// The service factory list. All registrations live in this one file because
// their order matters and only within one file is static construction ordered:
// each goes to the front, so the host walks them in reverse.
#include "component/component_version.h"
#include "component/output_entry.h"
#include "corekit/static_service.h"
#include "tunewright/guids.h"
#include "ui/preferences_page.h"

ServiceFactory*& corekit::factory_list_head() {
  constinit static ServiceFactory* head = nullptr;
  return head;
}

namespace lowpath::component {

namespace {
corekit::ServiceFactoryEntry<ui::AsioPreferencesPage> g_preferences_page(tw_guids::preferences_page_class);
corekit::ServiceFactoryEntry<AsioOutputEntry> g_output_entry(tw_guids::output_entry_class);
corekit::ServiceFactoryEntry<ComponentVersionService> g_component_version(tw_guids::component_version_class);
}  // namespace

}  // namespace lowpath::component
