#include "registry.h"

#include <string.h>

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
  return L"Software\\Mozilla\\NativeMessagingHosts";
}

}  // namespace

std::wstring HostKey(const BrowserInfo& browser) {
  return std::wstring(HostsKey(browser)) + L"\\" + Widen(kHostName);
}

HKEY RootOf(Scope scope) {
  return scope == Scope::kSystem ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

std::string SetHostKey(HKEY root, const std::wstring& key, const std::wstring& manifest_path) {
  HKEY opened = nullptr;
  LONG result = RegCreateKeyExW(root, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                KEY_SET_VALUE, nullptr, &opened, nullptr);
  if (result != ERROR_SUCCESS) return ErrorText(static_cast<DWORD>(result));
  const DWORD bytes = static_cast<DWORD>((manifest_path.size() + 1) * sizeof(wchar_t));
  result = RegSetValueExW(opened, nullptr, 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(manifest_path.c_str()), bytes);
  RegCloseKey(opened);
  return result == ERROR_SUCCESS ? "" : ErrorText(static_cast<DWORD>(result));
}

std::optional<std::wstring> ReadHostKey(HKEY root, const std::wstring& key) {
  DWORD type = 0;
  DWORD bytes = 0;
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
  value.resize(wcslen(value.c_str()));
  return value;
}

bool RemoveHostKey(HKEY root, const std::wstring& key, std::string& error) {
  LONG result = RegDeleteKeyW(root, key.c_str());
  if (result == ERROR_SUCCESS || result == ERROR_FILE_NOT_FOUND) return true;
  error = ErrorText(static_cast<DWORD>(result));
  return false;
}

std::string Narrow(const std::wstring& text) {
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
  int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], size);
  return out;
}

std::string ErrorText(DWORD error) {
  wchar_t* text = nullptr;
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out = length > 0 ? Narrow(std::wstring(text, length)) : "";
  if (text != nullptr) LocalFree(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) {
    out.pop_back();
  }
  return out.empty() ? "error " + std::to_string(error) : out;
}
