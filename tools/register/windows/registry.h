// Where each browser looks on Windows: the default value of a registry key under
// HKEY_CURRENT_USER (a user's registration) or HKEY_LOCAL_MACHINE (the machine's) names the
// manifest file's full path.
#ifndef ORBELIN_REGISTER_WINDOWS_REGISTRY_H
#define ORBELIN_REGISTER_WINDOWS_REGISTRY_H

#include <windows.h>

#include <optional>
#include <string>

#include "browsers.h"

// "Software\Google\Chrome\NativeMessagingHosts\com.orbelin.plugin" and the like.
std::wstring HostKey(const BrowserInfo& browser);

// The registry root of a scope: HKEY_LOCAL_MACHINE for kSystem, HKEY_CURRENT_USER otherwise.
HKEY RootOf(Scope scope);

// Creates the key and sets its default value to `manifest_path`. The keys above it that this
// call had to make (the browser's NativeMessagingHosts, and its maker's and its own key when the
// browser is not installed) are noted in a value of the key, so that RemoveHostKey can take away
// exactly those. An empty string when done, otherwise why not.
std::string SetHostKey(HKEY root, const std::wstring& key, const std::wstring& manifest_path);

// The key's default value; nothing when the key or its value is absent.
std::optional<std::wstring> ReadHostKey(HKEY root, const std::wstring& key);

// Removes the key, then each key above it that SetHostKey made and that is now empty (no
// subkeys, no values); keys that were there before stay, empty or not. True when the key is
// gone, also when it was absent.
bool RemoveHostKey(HKEY root, const std::wstring& key, std::string& error);

// UTF-8 and UTF-16 forms of a text.
std::string Narrow(const std::wstring& text);
std::wstring Widen(const std::string& text);

// The text of a Windows error code.
std::string ErrorText(DWORD error);

#endif  // ORBELIN_REGISTER_WINDOWS_REGISTRY_H
