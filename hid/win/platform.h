// The one seam between the Windows backend and its platform: SetupAPI, hid.dll and the kernel's
// overlapped I/O on Windows, our stand-in of the same calls elsewhere. Nothing else in the
// backend knows which one it is built against.
#ifndef ORBELIN_HID_WIN_PLATFORM_H
#define ORBELIN_HID_WIN_PLATFORM_H

#ifdef _WIN32

// clang-format off
#include <windows.h>
#include <setupapi.h>
// The HID headers come from the driver kit and declare C functions without saying so.
extern "C" {
#include <hidsdi.h>
#include <hidpi.h>
}
// clang-format on

#else

#include "win/win_hid.h"

#endif

#endif  // ORBELIN_HID_WIN_PLATFORM_H
