#include "host/identity.h"

const char* const kPlatformName = "linux";
// The hidraw nodes are root's unless the readers' udev rule gives the user at the seat access.
const char* const kAccessDeniedHint =
    "the readers' udev rule (/usr/lib/udev/rules.d/70-orbelin-readers.rules, installed by the "
    "package) gives the user at the seat access: install it, log in at the seat (not over ssh), "
    "then unplug and replug the reader";
