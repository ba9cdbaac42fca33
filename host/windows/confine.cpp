// Windows confinement: the process mitigation policies that a HID host never needs the opposite
// of, and a job that allows no child process. Windows enforces these; a Windows that lacks a
// policy refuses it, and the log says which (docs/SECURITY.md). The host goes on either way:
// none of them is needed for its job, and an older Windows must still be served.
#include "host/confine.h"

#include <windows.h>

#include <string>

#include "host/confine_probe.h"
#include "host/log.h"

namespace {

// Each policy with the structure Windows takes for it; false (GetLastError set) when refused.
template <typename Policy>
bool Set(PROCESS_MITIGATION_POLICY which, Policy policy) {
  return SetProcessMitigationPolicy(which, &policy, sizeof policy) != 0;
}

bool NoDynamicCode() {
  PROCESS_MITIGATION_DYNAMIC_CODE_POLICY policy = {};
  policy.ProhibitDynamicCode = 1;
  return Set(ProcessDynamicCodePolicy, policy);
}

bool NoExtensionPoints() {
  PROCESS_MITIGATION_EXTENSION_POINT_DISABLE_POLICY policy = {};
  policy.DisableExtensionPoints = 1;
  return Set(ProcessExtensionPointDisablePolicy, policy);
}

// Images from the system folder first, never from a remote share or of low integrity; the host
// loads nothing of its own at run time (it is one static executable).
bool LocalImagesOnly() {
  PROCESS_MITIGATION_IMAGE_LOAD_POLICY policy = {};
  policy.NoRemoteImages = 1;
  policy.NoLowMandatoryLabelImages = 1;
  policy.PreferSystem32Images = 1;
  return Set(ProcessImageLoadPolicy, policy);
}

bool StrictHandles() {
  PROCESS_MITIGATION_STRICT_HANDLE_CHECK_POLICY policy = {};
  policy.RaiseExceptionOnInvalidHandleReference = 1;
  policy.HandleExceptionsPermanentlyEnabled = 1;
  return Set(ProcessStrictHandleCheckPolicy, policy);
}

// A job of its own with room for one process, this one: CreateProcess fails in it. The job
// lives as long as the process, so its handle is closed at once.
bool NoChildProcesses() {
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job == nullptr) return false;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  limits.BasicLimitInformation.LimitFlags =
      JOB_OBJECT_LIMIT_ACTIVE_PROCESS | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
  limits.BasicLimitInformation.ActiveProcessLimit = 1;
  bool ok = SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits,
                                    sizeof limits) != 0 &&
            AssignProcessToJobObject(job, GetCurrentProcess()) != 0;
  DWORD error = GetLastError();
  CloseHandle(job);
  SetLastError(error);
  return ok;
}

}  // namespace

void ConfineHost() {
  struct Step {
    const char* name;
    bool (*set)();
  };
  static const Step kPolicies[] = {{"dynamic code", NoDynamicCode},
                                   {"extension points", NoExtensionPoints},
                                   {"image loads", LocalImagesOnly},
                                   {"strict handles", StrictHandles}};
  std::string set, refused;
  for (const Step& step : kPolicies) {
    if (step.set()) {
      set += set.empty() ? step.name : std::string(", ") + step.name;
    } else {
      refused += " " + std::string(step.name) + " (error " + std::to_string(GetLastError()) + ")";
    }
  }
  Log("Confinement: mitigation policies set: %s%s%s\n", set.empty() ? "none" : set.c_str(),
      refused.empty() ? "" : "; refused:", refused.c_str());
  if (NoChildProcesses())
    Log("Confinement: job allows no child processes\n");
  else
    Log("Confinement: job refused (error %lu); child processes stay possible\n", GetLastError());
  RunConfinementProbe();
}
