#include "host/confine.h"

// Hosts that are not confined: on macOS, where hid/mac/README.md says what a sandbox profile
// would need and how to try one; sanitizer builds and the memcheck soak's host, whose runtimes
// need what the confinement takes away.
void ConfineHost() {}
