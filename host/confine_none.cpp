#include "host/confine.h"

// Hosts that are not confined: on macOS, where hid/mac/README.md says what a sandbox profile
// would need and how to try one; sanitizer builds, whose runtimes need what the confinement takes
// away; and the benchmarks' unconfined hosts, which measure its cost.
void ConfineHost() {}
