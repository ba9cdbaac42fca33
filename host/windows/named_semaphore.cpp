// The POSIX semaphore calls of <semaphore.h> (this folder's) over a named Windows semaphore.
#include <errno.h>
#include <limits.h>
#include <semaphore.h>
#include <stdarg.h>
#include <stdlib.h>
#include <windows.h>

#include <string>
#include <vector>

struct orbelin_named_semaphore {
  HANDLE handle;
};

namespace {

// "Local\" and the name without its leading slash; the name is ASCII ("/orbl-PID-HEX").
std::wstring ObjectName(const char* name) {
  if (name[0] == '/') ++name;
  std::wstring wide = L"Local\\";
  for (const char* c = name; *c != '\0'; ++c) wide += static_cast<wchar_t>(*c);
  return wide;
}

// The calling process's user, as a copy of its SID in `storage`; nullptr when unknown.
PSID CurrentUser(std::vector<unsigned char>& storage) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  storage.resize(size);
  BOOL ok = size > 0 && GetTokenInformation(token, TokenUser, storage.data(), size, &size);
  CloseHandle(token);
  return ok ? reinterpret_cast<TOKEN_USER*>(storage.data())->User.Sid : nullptr;
}

// A semaphore nobody but `user` may open: one entry in the list, and none inherited from the
// namespace's folder.
HANDLE CreateForUser(const std::wstring& name, LONG value, PSID user) {
  DWORD acl_size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(user);
  std::vector<unsigned char> acl_storage(acl_size);
  ACL* acl = reinterpret_cast<ACL*>(acl_storage.data());
  SECURITY_DESCRIPTOR descriptor;
  if (!InitializeAcl(acl, acl_size, ACL_REVISION) ||
      !AddAccessAllowedAce(acl, ACL_REVISION, SEMAPHORE_ALL_ACCESS, user) ||
      !InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE) ||
      !SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
    return nullptr;
  }
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, &descriptor, FALSE};
  return CreateSemaphoreW(&attributes, value, LONG_MAX, name.c_str());
}

int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_FILE_NOT_FOUND:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
      return EACCES;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    default:
      return EINVAL;
  }
}

sem_t* Fail(int error) {
  errno = error;
  return SEM_FAILED;
}

}  // namespace

extern "C" sem_t* sem_open(const char* name, int oflag, ...) {
  if (name == nullptr) return Fail(EINVAL);
  const std::wstring object = ObjectName(name);
  HANDLE handle = nullptr;
  if ((oflag & O_CREAT) != 0) {
    // The mode and the value follow as in POSIX; only the value means anything here.
    va_list args;
    va_start(args, oflag);
    va_arg(args, int);
    unsigned value = va_arg(args, unsigned);
    va_end(args);
    if (value > LONG_MAX) return Fail(EINVAL);
    std::vector<unsigned char> user_storage;
    PSID user = CurrentUser(user_storage);
    if (user == nullptr) return Fail(EACCES);
    handle = CreateForUser(object, static_cast<LONG>(value), user);
    if (handle == nullptr) return Fail(ErrnoOf(GetLastError()));
    // Someone's object of that name: never ours to share, whatever its descriptor says.
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
      CloseHandle(handle);
      return Fail(EEXIST);
    }
  } else {
    handle = OpenSemaphoreW(SEMAPHORE_MODIFY_STATE | SYNCHRONIZE, FALSE, object.c_str());
    if (handle == nullptr) return Fail(ErrnoOf(GetLastError()));
  }
  sem_t* sem = static_cast<sem_t*>(malloc(sizeof(sem_t)));
  if (sem == nullptr) {
    CloseHandle(handle);
    return Fail(ENOMEM);
  }
  sem->handle = handle;
  return sem;
}

extern "C" int sem_post(sem_t* sem) {
  if (ReleaseSemaphore(sem->handle, 1, nullptr)) return 0;
  errno = GetLastError() == ERROR_TOO_MANY_POSTS ? EOVERFLOW : EINVAL;
  return -1;
}

extern "C" int sem_wait(sem_t* sem) {
  if (WaitForSingleObject(sem->handle, INFINITE) == WAIT_OBJECT_0) return 0;
  errno = EINVAL;
  return -1;
}

extern "C" int sem_close(sem_t* sem) {
  CloseHandle(sem->handle);
  free(sem);
  return 0;
}

extern "C" int sem_unlink(const char*) {
  return 0;
}
