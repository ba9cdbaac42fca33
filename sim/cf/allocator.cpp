#include "cf/cf.h"

// The stand-in has one allocator, the default, which the platform also spells as NULL.
const CFAllocatorRef kCFAllocatorDefault = nullptr;
