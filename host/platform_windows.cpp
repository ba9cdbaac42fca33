#include "host/identity.h"

const char* const kPlatformName = "windows";
