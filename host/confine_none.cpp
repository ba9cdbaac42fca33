#include "host/confine.h"

// macOS: the host is not confined by itself yet; hid/mac/README.md says what a sandbox profile
// would need and how to try one on a Mac.
void ConfineHost() {}
