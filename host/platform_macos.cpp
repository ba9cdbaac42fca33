/*
 * Names the platform for the start-up log line; macOS has no access-denied hint, hence null.
 */
#include "host/identity.h"

const char* const kPlatformName = "macos";
const char* const kAccessDeniedHint = nullptr;
