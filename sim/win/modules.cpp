// The loaded modules as far as the backend asks: ntdll.dll, and whether it is Wine's.
#include <string.h>
#include <strings.h>

#include <atomic>

#include "win/objects.h"
#include "win/win_sim.h"

namespace {

std::atomic<bool> playing_wine{false};

// What Wine's export answers; nothing calls it.
intptr_t wine_get_version() {
  return 0;
}

// A module handle is only compared with NULL and handed back: any address of ours will do.
char ntdll_module;

}  // namespace

void sim::win_play_wine(bool on) {
  playing_wine = on;
}

extern "C" HMODULE GetModuleHandleA(LPCSTR module_name) {
  if (module_name == nullptr || strcasecmp(module_name, "ntdll.dll") != 0) {
    sim::detail::set_last_error(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<HMODULE>(&ntdll_module);
}

extern "C" FARPROC GetProcAddress(HMODULE module, LPCSTR proc_name) {
  if (module == reinterpret_cast<HMODULE>(&ntdll_module) && proc_name != nullptr && playing_wine &&
      strcmp(proc_name, "wine_get_version") == 0) {
    return wine_get_version;
  }
  sim::detail::set_last_error(module == nullptr ? ERROR_INVALID_HANDLE : ERROR_PROC_NOT_FOUND);
  return nullptr;
}
