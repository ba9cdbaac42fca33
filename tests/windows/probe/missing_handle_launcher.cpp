// Starts the host beside it (orbelin-plugin.exe) as a launcher that gives it no standard input,
// output or error would: the handle named by the first argument is NULL in its STARTUPINFO
// (INVALID_HANDLE_VALUE with ":invalid"), the others are this process's own. The rest of the
// command line goes to the host. Exits with the host's exit code, or 120 when the host cannot be
// started.
//   orbelin-missing-handle-launcher stdin|stdout|stderr|all[:invalid] [host arguments]
#include <windows.h>

#include <string>

namespace {

HANDLE missing_value = nullptr;

// This process's handle, inheritable so the host gets it; missing_value when `missing`.
HANDLE Passed(DWORD which, bool missing) {
  HANDLE handle = GetStdHandle(which);
  if (missing || handle == nullptr || handle == INVALID_HANDLE_VALUE) return missing_value;
  SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  return handle;
}

std::wstring HostPath() {
  wchar_t own[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, own, MAX_PATH);
  std::wstring path(own, length);
  return path.substr(0, path.find_last_of(L"\\/") + 1) + L"orbelin-plugin.exe";
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 120;
  std::wstring missing = argv[1];
  const std::wstring invalid = L":invalid";
  if (missing.size() > invalid.size() &&
      missing.compare(missing.size() - invalid.size(), invalid.size(), invalid) == 0) {
    missing.resize(missing.size() - invalid.size());
    missing_value = INVALID_HANDLE_VALUE;
  }
  const bool all = missing == L"all";
  std::wstring command = L"\"" + HostPath() + L"\"";
  for (int i = 2; i < argc; ++i) command += std::wstring(L" \"") + argv[i] + L"\"";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = Passed(STD_INPUT_HANDLE, all || missing == L"stdin");
  startup.hStdOutput = Passed(STD_OUTPUT_HANDLE, all || missing == L"stdout");
  startup.hStdError = Passed(STD_ERROR_HANDLE, all || missing == L"stderr");
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return 120;
  }
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 120;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  return static_cast<int>(code);
}
