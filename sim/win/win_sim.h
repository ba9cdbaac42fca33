// What tests need of the Windows stand-in beyond the platform's calls.
#ifndef ORBELIN_SIM_WIN_WIN_SIM_H
#define ORBELIN_SIM_WIN_WIN_SIM_H

#include <cstddef>
#include <string>

namespace sim {

// While `on`, output reports written to the collection plugged at `path` stay pending, as on a
// device that has stopped taking them: WriteFile gives ERROR_IO_PENDING and the request waits.
// Turned off, the device takes what it held, in order. A collection plugged again is not held.
void win_hold_writes(const std::string& path, bool on);

// Writes to the collection plugged at `path` that complete at once report `by` bytes fewer than
// were written (0 ends it), as Wine 8 reports a numbered report one short and a faulty driver
// might report any count. The device still receives the whole report.
void win_short_write_counts(const std::string& path, unsigned long by);

// While `on`, ntdll.dll exports "wine_get_version", as it does under Wine.
void win_play_wine(bool on);

// How many writes to the collection plugged at `path` are held now (pending, not cancelled).
size_t win_held_writes(const std::string& path);

// Handles, device sets and preparsed data alive in the stand-in: a test's leak check (0 when
// everything was closed and freed).
long win_live_objects();

}  // namespace sim

#endif  // ORBELIN_SIM_WIN_WIN_SIM_H
