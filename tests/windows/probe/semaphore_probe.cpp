// A Windows program for the tests that run the Windows host under Wine: it looks at the host's
// wake-up semaphore from outside, as another process of the same user would.
//
//   orbelin-semaphore-probe exists NAME      exit 0 when it opens, 1 when there is none
//   orbelin-semaphore-probe owner-only NAME  exit 0 when its access list admits this user alone
// Any other failure exits 2, with the reason on stderr.
#include <aclapi.h>
#include <errno.h>
#include <semaphore.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include <string>
#include <vector>

namespace {

std::wstring ObjectName(const char* name) {
  if (name[0] == '/') ++name;
  std::wstring wide = L"Local\\";
  for (const char* c = name; *c != '\0'; ++c) wide += static_cast<wchar_t>(*c);
  return wide;
}

int Exists(const char* name) {
  sem_t* sem = sem_open(name, 0);
  if (sem == SEM_FAILED) return errno == ENOENT ? 1 : 2;
  sem_close(sem);
  return 0;
}

bool IsCurrentUser(PSID sid) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> storage(size);
  bool same = size > 0 && GetTokenInformation(token, TokenUser, storage.data(), size, &size) &&
              EqualSid(reinterpret_cast<TOKEN_USER*>(storage.data())->User.Sid, sid);
  CloseHandle(token);
  return same;
}

int OwnerOnly(const char* name) {
  HANDLE handle = OpenSemaphoreW(READ_CONTROL, FALSE, ObjectName(name).c_str());
  if (handle == nullptr) {
    fprintf(stderr, "cannot open %s: error %lu\n", name, GetLastError());
    return 2;
  }
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  DWORD error = GetSecurityInfo(handle, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                nullptr, &dacl, nullptr, &descriptor);
  CloseHandle(handle);
  if (error != ERROR_SUCCESS) {
    fprintf(stderr, "no security information: error %lu\n", error);
    return 2;
  }
  int result = 1;
  if (dacl == nullptr) {
    fprintf(stderr, "no access list: everyone may open it\n");
  } else if (dacl->AceCount != 1) {
    fprintf(stderr, "%u entries in the access list\n", static_cast<unsigned>(dacl->AceCount));
  } else {
    void* entry = nullptr;
    GetAce(dacl, 0, &entry);
    auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    if (ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) {
      fprintf(stderr, "the entry is no access-allowed entry\n");
    } else if (!IsCurrentUser(reinterpret_cast<PSID>(&ace->SidStart))) {
      fprintf(stderr, "the entry admits someone else\n");
    } else {
      result = 0;
    }
  }
  LocalFree(descriptor);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s exists|owner-only NAME\n", argv[0]);
    return 2;
  }
  if (strcmp(argv[1], "exists") == 0) return Exists(argv[2]);
  if (strcmp(argv[1], "owner-only") == 0) return OwnerOnly(argv[2]);
  fprintf(stderr, "unknown check %s\n", argv[1]);
  return 2;
}
