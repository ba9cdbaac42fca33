// A library that does nothing: the confinement's probe build of the host loads it from a folder
// of the test's choice.
__declspec(dllexport) int OrbelinProbeLibrary(void);
int OrbelinProbeLibrary(void) {
  return 1;
}
