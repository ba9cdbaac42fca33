// A seam for the confinement tests, compiled into a test build of the host only
// (orbelin-plugin-sim-probe); the shipped hosts have the empty one.
#ifndef ORBELIN_HOST_CONFINE_PROBE_H
#define ORBELIN_HOST_CONFINE_PROBE_H

#ifdef ORBELIN_CONFINE_PROBE
// Right after the host has confined itself: tries what ORBELIN_CONFINE_PROBE asks, on a thread
// started after the confinement, and logs what came of it.
void RunConfinementProbe();
#else
inline void RunConfinementProbe() {}
#endif

#endif  // ORBELIN_HOST_CONFINE_PROBE_H
