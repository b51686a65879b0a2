// The configuration store.
#include "component/config_store.h"

namespace lowpath {

void save_configuration(StreamWriter&, AbortSignal&) {}
void load_configuration(StreamReader&, AbortSignal&) {}

}  // namespace lowpath
