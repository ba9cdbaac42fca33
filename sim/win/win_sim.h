// What tests need of the Windows stand-in beyond the platform's calls.
#ifndef ORBELIN_SIM_WIN_WIN_SIM_H
#define ORBELIN_SIM_WIN_WIN_SIM_H

namespace sim {

// Handles, device sets and preparsed data alive in the stand-in: a test's leak check (0 when
// everything was closed and freed).
long win_live_objects();

}  // namespace sim

#endif  // ORBELIN_SIM_WIN_WIN_SIM_H
