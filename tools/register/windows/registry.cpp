/*
 * Keeps the registrations in the registry and converts texts and error codes for the rest of the
 * tool. SetHostKey walks down to the host key, creating what is missing, and notes the levels it
 * made in a second value of that key. RemoveHostKey reads this note before deleting the key, then
 * clears the noted levels from the bottom up where they are empty. Key paths are relative to the
 * root from RootOf, so the same code serves both scopes.
 */
#include "registry.h"

#include <string.h>

#include <algorithm>
#include <vector>

#include "manifest.h"

namespace {

// The parent of each browser's hosts, as each maker documents it.
const wchar_t* HostsKey(const BrowserInfo& browser) {
  const std::string name = browser.name;
  if (name == "chrome") return L"Software\\Google\\Chrome\\NativeMessagingHosts";
  if (name == "chromium") return L"Software\\Chromium\\NativeMessagingHosts";
  if (name == "edge") return L"Software\\Microsoft\\Edge\\NativeMessagingHosts";
  if (name == "brave") return L"Software\\BraveSoftware\\Brave-Browser\\NativeMessagingHosts";
  if (name == "vivaldi") return L"Software\\Vivaldi\\NativeMessagingHosts";
  // Any name not matched above gets the Mozilla key, so a browser added to the table needs a line
  // here unless it reads that same key.
  return L"Software\\Mozilla\\NativeMessagingHosts";
}

// The value of our key that names the keys above it that register made.
constexpr const wchar_t* kMadeValue = L"OrbelinRegisterMade";

// The keys above `key` that a registration made, as SetHostKey noted them; only those of the
// browser's own branch, whatever the value says.
std::vector<std::wstring> ReadMade(HKEY root, const std::wstring& key) {
  std::vector<std::wstring> made;
  DWORD bytes = 0;
  // The first call only asks for the size. A key without the note, or no key at all, gives an
  // empty list, which means nothing above it is ours to remove.
  if (RegGetValueW(root, key.c_str(), kMadeValue, RRF_RT_REG_MULTI_SZ, nullptr, nullptr, &bytes) !=
      ERROR_SUCCESS)
    return made;
  // The two extra characters are NULs past the reported size, so the walk below meets an end.
  std::wstring list(bytes / sizeof(wchar_t) + 2, L'\0');
  bytes = static_cast<DWORD>(list.size() * sizeof(wchar_t));
  if (RegGetValueW(root, key.c_str(), kMadeValue, RRF_RT_REG_MULTI_SZ, nullptr, &list[0], &bytes) !=
      ERROR_SUCCESS)
    return made;
  // Each text is followed by a NUL, and an empty text ends the list. If the first is
  // Software\Mozilla, 16 characters long, `at` moves from 0 to 17, where the next text starts.
  for (size_t at = 0; at < list.size() && list[at] != L'\0';) {
    std::wstring level(list.c_str() + at);
    at += level.size() + 1;
    // A level counts if `key` starts with it, a backslash follows, and it has a backslash itself.
    // For Firefox's key, Software\Mozilla passes; Software\Moz fails because an "i" follows;
    // Software alone fails for having no backslash, so that shared key is never up for removal.
    bool above = level.size() < key.size() && key.compare(0, level.size(), level) == 0 &&
                 key[level.size()] == L'\\' && level.find(L'\\') != std::wstring::npos;
    if (above) made.push_back(level);
  }
  return made;
}

bool IsEmptyKey(HKEY root, const std::wstring& key) {
  HKEY opened = nullptr;
  // A key that cannot be opened or queried counts as not empty, so in doubt it is kept.
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_QUERY_VALUE, &opened) != ERROR_SUCCESS) return false;
  DWORD subkeys = 0;
  DWORD values = 0;
  LONG result = RegQueryInfoKeyW(opened, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr,
                                 &values, nullptr, nullptr, nullptr, nullptr);
  RegCloseKey(opened);
  return result == ERROR_SUCCESS && subkeys == 0 && values == 0;
}

}  // namespace

std::wstring HostKey(const BrowserInfo& browser) {
  return std::wstring(HostsKey(browser)) + L"\\" + Widen(kHostName);
}

HKEY RootOf(Scope scope) {
  return scope == Scope::kSystem ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

std::string SetHostKey(HKEY root, const std::wstring& key, const std::wstring& manifest_path) {
  // Starts from the earlier note: when registering again the levels already exist and would not
  // show up as new, and the rewritten note would lose them.
  std::vector<std::wstring> made = ReadMade(root, key);
  // One level at a time, to learn which levels are new; the key itself is ours either way.
  for (size_t slash = key.find(L'\\'); slash != std::wstring::npos;
       slash = key.find(L'\\', slash + 1)) {
    // For Firefox the levels are Software, Software\Mozilla and
    // Software\Mozilla\NativeMessagingHosts; the host key itself has no backslash after it and is
    // created below.
    const std::wstring level = key.substr(0, slash);
    HKEY opened = nullptr;
    DWORD disposition = 0;
    LONG result = RegCreateKeyExW(root, level.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  KEY_QUERY_VALUE, nullptr, &opened, &disposition);
    if (result != ERROR_SUCCESS) return ErrorText(static_cast<DWORD>(result));
    RegCloseKey(opened);
    // The disposition tells a key just made from one merely opened. The search avoids a second
    // entry for a level that was noted before, deleted since, and has now been made again.
    if (disposition == REG_CREATED_NEW_KEY &&
        std::find(made.begin(), made.end(), level) == made.end())
      made.push_back(level);
  }
  HKEY opened = nullptr;
  LONG result = RegCreateKeyExW(root, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                KEY_SET_VALUE, nullptr, &opened, nullptr);
  if (result != ERROR_SUCCESS) return ErrorText(static_cast<DWORD>(result));
  // The size is in bytes and includes the closing NUL: a path of 40 characters takes 41 * 2 = 82.
  const DWORD bytes = static_cast<DWORD>((manifest_path.size() + 1) * sizeof(wchar_t));
  result = RegSetValueExW(opened, nullptr, 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(manifest_path.c_str()), bytes);
  // The note is written only after the default value is in place, and not at all when no level was
  // made. If the default value failed, `result` keeps that error for the return.
  if (result == ERROR_SUCCESS && !made.empty()) {
    std::wstring list;  // REG_MULTI_SZ: each text ended by a NUL, the list by one more
    for (const std::wstring& level : made) list += level + L'\0';
    list += L'\0';
    result = RegSetValueExW(opened, kMadeValue, 0, REG_MULTI_SZ,
                            reinterpret_cast<const BYTE*>(list.data()),
                            static_cast<DWORD>(list.size() * sizeof(wchar_t)));
  }
  RegCloseKey(opened);
  return result == ERROR_SUCCESS ? "" : ErrorText(static_cast<DWORD>(result));
}

std::optional<std::wstring> ReadHostKey(HKEY root, const std::wstring& key) {
  DWORD type = 0;
  DWORD bytes = 0;
  // Asks for the size first; a null value name means the key's default value.
  if (RegGetValueW(root, key.c_str(), nullptr, RRF_RT_REG_SZ, &type, nullptr, &bytes) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
  bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  if (RegGetValueW(root, key.c_str(), nullptr, RRF_RT_REG_SZ, &type, &value[0], &bytes) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  // The buffer is larger than the text by its NUL and the spare character, so it is cut at the
  // first NUL; otherwise comparing or joining the path would carry the NULs along.
  value.resize(wcslen(value.c_str()));
  return value;
}

bool RemoveHostKey(HKEY root, const std::wstring& key, std::string& error) {
  // The note is a value of the key about to be deleted, so it has to be read first.
  std::vector<std::wstring> made = ReadMade(root, key);
  LONG result = RegDeleteKeyW(root, key.c_str());
  if (result != ERROR_SUCCESS && result != ERROR_FILE_NOT_FOUND) {
    error = ErrorText(static_cast<DWORD>(result));
    return false;
  }
  // The deepest first, so that a maker's key can go once its browser's key has gone.
  std::sort(made.begin(), made.end(),
            [](const std::wstring& a, const std::wstring& b) { return a.size() > b.size(); });
  // All these levels are beginnings of one key, so a longer one lies deeper. A level that stays is
  // no failure, as the host key itself is already gone.
  for (const std::wstring& level : made) {
    if (IsEmptyKey(root, level)) RegDeleteKeyW(root, level.c_str());
  }
  return true;
}

std::string Narrow(const std::wstring& text) {
  // A length of 0 makes the conversion call fail, so the empty text is answered here. Otherwise
  // the first call measures and the second fills exactly that many bytes; with the length passed
  // in, no closing NUL is counted.
  if (text.empty()) return "";
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                 nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], size,
                      nullptr, nullptr);
  return out;
}

std::wstring Widen(const std::string& text) {
  if (text.empty()) return L"";
  // Measured and then filled, as in Narrow; the size counts UTF-16 units, not bytes.
  int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], size);
  return out;
}

// The result is never empty, and callers depend on that: WriteWhole and SetHostKey return an empty
// string for success. When the system has no text for the code, 5 would become "error 5".
std::string ErrorText(DWORD error) {
  wchar_t* text = nullptr;
  // The system allocates the buffer, which is why LocalFree follows. Inserts are ignored because
  // no arguments are passed for placeholders such as %1.
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out = length > 0 ? Narrow(std::wstring(text, length)) : "";
  if (text != nullptr) LocalFree(text);
  // System messages end in a line break, which would split the one-line reports.
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) {
    out.pop_back();
  }
  return out.empty() ? "error " + std::to_string(error) : out;
}
