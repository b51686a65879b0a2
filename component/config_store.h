// The configuration store: the component's settings as one framed byte stream.
#pragma once
#include "tunewright/streams.h"

namespace lowpath {

void save_configuration(StreamWriter& stream, AbortSignal& abort);
void load_configuration(StreamReader& stream, AbortSignal& abort);

}  // namespace lowpath
