#include "commands.h"

#include <windows.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <vector>

#include "manifest.h"
#include "manifests.h"
#include "registry.h"

namespace {

// Every browser of the table for "all" as for "every": a key for a browser that is not installed
// is never read, and one installed later finds its registration there.
std::vector<const BrowserInfo*> Selected(const BrowserChoice& choice) {
  std::vector<const BrowserInfo*> out;
  for (const BrowserInfo& browser : Browsers()) {
    bool named =
        std::find(choice.named.begin(), choice.named.end(), browser.name) != choice.named.end();
    // Either flag takes in the whole table, so the names count only when both are false. The
    // result follows the table's order and holds a browser once, however often it was named.
    if (choice.installed || choice.every || named) out.push_back(&browser);
  }
  return out;
}

const char* ScopeName(Scope scope) {
  return scope == Scope::kSystem ? "system" : "user";
}

std::string KeyText(Scope scope, const std::wstring& key) {
  return std::string(scope == Scope::kSystem ? "HKLM\\" : "HKCU\\") + Narrow(key);
}

const char* FamilyName(Family family) {
  return family == Family::kChromium ? "Chromium-family extension" : "Firefox add-on";
}

// Whether any browser of `family` still has a key in `root` that names `manifest`.
bool StillNamed(HKEY root, Family family, const std::wstring& manifest) {
  for (const BrowserInfo& browser : Browsers()) {
    if (browser.family != family) continue;
    std::optional<std::wstring> value = ReadHostKey(root, HostKey(browser));
    // Windows file names ignore case, so a value that differs from `manifest` only in case still
    // names the same file and must keep it from being deleted.
    if (value && _wcsicmp(value->c_str(), manifest.c_str()) == 0) return true;
  }
  return false;
}

}  // namespace

int RunWindowsRegister(const Options& options, std::ostream& out, std::ostream& err) {
  const std::wstring host = HostPath(options.host);
  if (!IsFile(host)) {
    err << "orbelin-register: no host at " << Narrow(host) << "\n";
    return 1;
  }
  std::string error;
  std::optional<std::wstring> folder = ManifestFolder(options.scope, FolderOf(host), true, error);
  if (!folder) {
    err << "orbelin-register: " << error << "\n";
    return 1;
  }
  int status = 0;
  bool written[2] = {false, false};
  for (const BrowserInfo* browser : Selected(options.browsers)) {
    const std::string label = std::string(browser->name) + " (" + ScopeName(options.scope) + ")";
    const Family family = browser->family;
    const std::vector<std::string>& ids =
        family == Family::kChromium ? options.chromium_ids : options.firefox_ids;
    if (ids.empty()) {
      out << label << ": skipped, no " << FamilyName(family) << " id given\n";
      continue;
    }
    const std::wstring manifest = *folder + L"\\" + ManifestName(family);
    bool& done = written[family == Family::kChromium ? 0 : 1];
    if (!done) {
      const std::string path = Narrow(ManifestHostPath(options.scope, host));
      error = WriteWhole(manifest, ManifestText(BuildManifest(family, path, ids)));
      if (!error.empty()) {
        err << "orbelin-register: cannot write " << Narrow(manifest) << ": " << error << "\n";
        return 1;
      }
      done = true;
    }
    const std::wstring key = HostKey(*browser);
    error = SetHostKey(RootOf(options.scope), key, manifest);
    if (!error.empty()) {
      err << "orbelin-register: " << label << ": cannot set " << KeyText(options.scope, key) << ": "
          << error << "\n";
      status = 1;
      continue;
    }
    out << label << ": " << KeyText(options.scope, key) << " -> " << Narrow(manifest) << "\n";
  }
  return status;
}

int RunWindowsUnregister(const Options& options, std::ostream& out, std::ostream& err) {
  const HKEY root = RootOf(options.scope);
  int status = 0;
  std::vector<std::wstring> manifests[2];
  for (const BrowserInfo* browser : Selected(options.browsers)) {
    const std::string label = std::string(browser->name) + " (" + ScopeName(options.scope) + ")";
    const std::wstring key = HostKey(*browser);
    // Must be read before the key goes: the value tells which file the key named, and the second
    // loop needs that path.
    std::optional<std::wstring> manifest = ReadHostKey(root, key);
    std::string error;
    if (!RemoveHostKey(root, key, error)) {
      err << "orbelin-register: " << label << ": cannot remove " << KeyText(options.scope, key)
          << ": " << error << "\n";
      status = 1;
      continue;
    }
    // RemoveHostKey also succeeds for an absent key, so it is the value read earlier that tells
    // the two outcomes apart.
    out << label << ": " << (manifest ? "removed" : "not registered") << "\n";
    if (manifest) manifests[browser->family == Family::kChromium ? 0 : 1].push_back(*manifest);
  }
  // A manifest goes with the last key that names it; only ours, by its name.
  for (Family family : {Family::kChromium, Family::kFirefox}) {
    for (const std::wstring& manifest : manifests[family == Family::kChromium ? 0 : 1]) {
      const std::wstring name = ManifestName(family);
      // The path must be longer than our file name and end with it, in upper or lower case. A key
      // pointing to a file of another name is still removed, but that file stays.
      const bool ours =
          manifest.size() > name.size() &&
          _wcsicmp(manifest.c_str() + manifest.size() - name.size(), name.c_str()) == 0;
      if (!ours || StillNamed(root, family, manifest)) continue;
      // Several browsers usually name one path, so it can be listed more than once: the first
      // round deletes the file, and the later ones get ERROR_FILE_NOT_FOUND, which counts as done.
      if (DeleteFileW(manifest.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND) continue;
      err << "orbelin-register: cannot remove " << Narrow(manifest) << ": "
          << ErrorText(GetLastError()) << "\n";
      status = 1;
    }
  }
  // The user's folder was made by register; it goes once empty (the call refuses otherwise).
  std::string error;
  if (options.scope == Scope::kUser) {
    // With `create` false this only builds the path, and kUser makes no use of the host folder,
    // hence the empty one. The system scope is left out because its folder is the host's own.
    if (std::optional<std::wstring> folder = ManifestFolder(Scope::kUser, L"", false, error)) {
      RemoveDirectoryW(folder->c_str());
    }
  }
  return status;
}

int RunWindowsList(std::ostream& out, std::ostream&) {
  int status = 0;
  int found = 0;
  for (Scope scope : {Scope::kUser, Scope::kSystem}) {
    for (const BrowserInfo& browser : Browsers()) {
      std::optional<std::wstring> manifest = ReadHostKey(RootOf(scope), HostKey(browser));
      if (!manifest) continue;
      ++found;
      out << browser.name << " (" << ScopeName(scope) << "): " << Narrow(*manifest) << "\n";
      std::optional<std::string> text = ReadWhole(*manifest);
      nlohmann::json parsed =
          text ? nlohmann::json::parse(*text, nullptr, false) : nlohmann::json();
      const char* allowed =
          browser.family == Family::kChromium ? "allowed_origins" : "allowed_extensions";
      if (!text || !parsed.is_object() || !parsed.contains("path") || !parsed["path"].is_string() ||
          parsed.value("name", "") != kHostName) {
        out << "  problem: " << (text ? "no manifest of this host" : "the manifest is missing")
            << "\n";
        status = 1;
        continue;
      }
      const std::string host =
          Narrow(HostOfManifest(*manifest, Widen(parsed["path"].get<std::string>())));
      bool runnable = IsFile(Widen(host));
      out << "  host: " << host << (runnable ? "" : " (missing)") << "\n";
      if (!runnable) {
        out << "  " << kHostMissing << "\n";
        status = 1;
      }
      if (parsed.contains(allowed) && parsed[allowed].is_array()) {
        for (const auto& id : parsed[allowed]) {
          if (id.is_string()) out << "  allows: " << id.get<std::string>() << "\n";
        }
      }
    }
  }
  if (found == 0) out << "not registered for any browser\n";
  return status;
}
