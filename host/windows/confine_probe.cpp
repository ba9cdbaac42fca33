// The Windows test build's probe (orbelin-plugin-probe): one action that the confinement forbids,
// named by ORBELIN_CONFINE_PROBE, tried on a thread started after it, as a fault in the host
// would try it. Logs "Probe <action>: refused error=N" or "Probe <action>: allowed"; a policy
// that ends the process (strict handles) leaves no line. "policies" logs what the system reports
// in force. tests/windows/confine_test.cpp holds which of these Wine enforces.
#include "host/confine_probe.h"

#include <windows.h>
// after windows.h
#include <aclapi.h>
#include <sddl.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "host/log.h"

namespace {

std::wstring Wide(const std::string& text) {
  std::wstring wide(text.size() + 1, L'\0');
  int n =
      MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &wide[0], static_cast<int>(wide.size()));
  wide.resize(n > 0 ? static_cast<size_t>(n - 1) : 0);
  return wide;
}

bool StartProcess(const std::string& path) {
  std::wstring command = L"\"" + Wide(path) + L"\"";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process))
    return false;
  WaitForSingleObject(process.hProcess, INFINITE);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

bool LoadImage(const std::string& path) {
  HMODULE library = LoadLibraryExW(Wide(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (library == nullptr) return false;
  FreeLibrary(library);
  return true;
}

// The file is given the low mandatory label first, as a download or a sandboxed program's file
// has; then loaded.
bool LoadLowImage(const std::string& path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"S:(ML;;NW;;;LW)", SDDL_REVISION_1,
                                                            &descriptor, nullptr))
    return false;
  PACL sacl = nullptr;
  BOOL present = FALSE, defaulted = FALSE;
  GetSecurityDescriptorSacl(descriptor, &present, &sacl, &defaulted);
  std::wstring wide = Wide(path);
  DWORD labelled = SetNamedSecurityInfoW(&wide[0], SE_FILE_OBJECT, LABEL_SECURITY_INFORMATION,
                                         nullptr, nullptr, nullptr, sacl);
  LocalFree(descriptor);
  if (labelled != ERROR_SUCCESS) {
    Log("Probe load-low: no label (error %lu)\n", labelled);
    SetLastError(labelled);
    return false;
  }
  return LoadImage(path);
}

// Memory made executable after start-up: what a JIT or an exploit's second stage needs.
bool DynamicCode() {
  void* page = VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  if (page == nullptr) return false;
  DWORD old = 0;
  bool made = VirtualProtect(page, 4096, PAGE_EXECUTE_READ, &old) != 0;
  DWORD error = GetLastError();
  VirtualFree(page, 0, MEM_RELEASE);
  SetLastError(error);
  return made;
}

// Under strict handle checks this raises an exception, which ends the host.
bool UseABadHandle() {
  CloseHandle(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x7ff0)));
  return true;
}

void LogPolicies() {
  PROCESS_MITIGATION_DYNAMIC_CODE_POLICY code = {};
  PROCESS_MITIGATION_EXTENSION_POINT_DISABLE_POLICY extension = {};
  PROCESS_MITIGATION_IMAGE_LOAD_POLICY image = {};
  PROCESS_MITIGATION_STRICT_HANDLE_CHECK_POLICY handle = {};
  HANDLE self = GetCurrentProcess();
  bool ok =
      GetProcessMitigationPolicy(self, ProcessDynamicCodePolicy, &code, sizeof code) &&
      GetProcessMitigationPolicy(self, ProcessExtensionPointDisablePolicy, &extension,
                                 sizeof extension) &&
      GetProcessMitigationPolicy(self, ProcessImageLoadPolicy, &image, sizeof image) &&
      GetProcessMitigationPolicy(self, ProcessStrictHandleCheckPolicy, &handle, sizeof handle);
  if (!ok) {
    Log("Probe policies: refused error=%lu\n", GetLastError());
    return;
  }
  Log("Probe policies: dynamic code %u, extension points %u, remote images %u, low images %u, "
      "system images first %u, strict handles %u\n",
      code.ProhibitDynamicCode, extension.DisableExtensionPoints, image.NoRemoteImages,
      image.NoLowMandatoryLabelImages, image.PreferSystem32Images,
      handle.RaiseExceptionOnInvalidHandleReference);
  BOOL in_job = FALSE;
  if (!IsProcessInJob(self, nullptr, &in_job)) {
    Log("Probe job: refused error=%lu\n", GetLastError());
    return;
  }
  // A null job handle names the process's own job.
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  if (!QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &limits, sizeof limits,
                                 nullptr)) {
    Log("Probe job: in a job %d; its limits refused error=%lu\n", in_job, GetLastError());
    return;
  }
  Log("Probe job: in a job %d, limit flags 0x%lx, process limit %lu\n", in_job,
      limits.BasicLimitInformation.LimitFlags, limits.BasicLimitInformation.ActiveProcessLimit);
}

DWORD WINAPI Probe(void* argument) {
  const std::string request = static_cast<const char*>(argument);
  const size_t colon = request.find(':');
  const std::string action = request.substr(0, colon);
  const std::string path = colon == std::string::npos ? "" : request.substr(colon + 1);
  bool allowed = false;
  if (action == "policies") {
    LogPolicies();
    return 0;
  } else if (action == "exec") {
    allowed = StartProcess(path);
  } else if (action == "load") {
    allowed = LoadImage(path);
  } else if (action == "load-low") {
    allowed = LoadLowImage(path);
  } else if (action == "dynamic-code") {
    allowed = DynamicCode();
  } else if (action == "bad-handle") {
    allowed = UseABadHandle();
  } else {
    SetLastError(ERROR_INVALID_PARAMETER);
  }
  if (allowed)
    Log("Probe %s: allowed\n", action.c_str());
  else
    Log("Probe %s: refused error=%lu\n", action.c_str(), GetLastError());
  return 0;
}

}  // namespace

void RunConfinementProbe() {
  const char* request = getenv("ORBELIN_CONFINE_PROBE");
  if (request == nullptr) return;
  HANDLE thread = CreateThread(nullptr, 0, Probe, const_cast<char*>(request), 0, nullptr);
  if (thread == nullptr) {
    Log("Probe: no thread\n");
    return;
  }
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
}
