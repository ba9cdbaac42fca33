#include "manifests.h"

#include <stdlib.h>
#include <windows.h>

#include <vector>

#include "manifest.h"
#include "registry.h"

std::optional<std::wstring> ManifestFolder(Scope scope, const std::wstring& host_folder,
                                           bool create, std::string& error) {
  if (scope == Scope::kSystem) return host_folder;  // where only those who installed it write
  const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
  // An empty variable counts as unset; otherwise the folder would become \Orbelin at the root of
  // the current drive.
  if (local == nullptr || *local == L'\0') {
    error = "LOCALAPPDATA is not set";
    return std::nullopt;
  }
  std::wstring folder = std::wstring(local) + L"\\Orbelin";
  // A folder that is already there is fine, so registering again works.
  if (create && !CreateDirectoryW(folder.c_str(), nullptr) &&
      GetLastError() != ERROR_ALREADY_EXISTS) {
    error = "cannot make " + Narrow(folder) + ": " + ErrorText(GetLastError());
    return std::nullopt;
  }
  return folder;
}

std::wstring ManifestName(Family family) {
  return Widen(kHostName) + (family == Family::kChromium ? L".chromium.json" : L".firefox.json");
}

std::string WriteWhole(const std::wstring& path, const std::string& text) {
  const std::wstring temporary = path + L".new";
  // CREATE_ALWAYS overwrites a temporary file left by an interrupted run.
  HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return ErrorText(GetLastError());
  DWORD written = 0;
  BOOL ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
            written == text.size() && FlushFileBuffers(file);
  // Kept now, because the calls that follow can change the last error.
  DWORD error = ok ? 0 : GetLastError();
  CloseHandle(file);
  // The handle has to be closed before this: it was opened without sharing and would block the
  // rename.
  if (ok && !MoveFileExW(temporary.c_str(), path.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    ok = FALSE;
    error = GetLastError();
  }
  if (!ok) {
    // On any failure past the opening the temporary file is removed, and an earlier manifest at
    // `path` stays as it was.
    DeleteFileW(temporary.c_str());
    return ErrorText(error);
  }
  return "";
}

std::optional<std::string> ReadWhole(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string text;
  char chunk[4096];
  DWORD got = 0;
  while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) text.append(chunk, got);
  CloseHandle(file);
  return text;
}

std::wstring FolderOf(const std::wstring& path) {
  size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? L"." : path.substr(0, slash);
}

std::wstring HostPath(const std::string& given) {
  if (given.empty()) {
    std::vector<wchar_t> self(32768);
    DWORD n = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    return FolderOf(std::wstring(self.data(), n)) + L"\\orbelin-plugin.exe";
  }
  std::wstring wide = Widen(given);
  std::vector<wchar_t> full(32768);
  DWORD n = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  // When the buffer is too small the call returns the size it needs, so n must be below
  // full.size(); otherwise the path is used as given.
  return n > 0 && n < full.size() ? std::wstring(full.data(), n) : wide;
}

bool IsFile(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  // An entry whose attributes cannot be read counts as no file.
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring ManifestHostPath(Scope scope, const std::wstring& host) {
  if (scope != Scope::kSystem) return host;
  size_t slash = host.find_last_of(L"\\/");
  return slash == std::wstring::npos ? host : host.substr(slash + 1);
}

std::wstring HostOfManifest(const std::wstring& manifest, const std::wstring& path) {
  bool absolute = (!path.empty() && (path[0] == L'\\' || path[0] == L'/')) ||
                  (path.size() > 1 && path[1] == L':');
  return absolute ? path : FolderOf(manifest) + L"\\" + path;
}
