// The manifest files of a Windows registration: one per browser family (the Chromium family's and
// Firefox's), in %LOCALAPPDATA%\Orbelin for a user and beside the host for the machine.
#ifndef ORBELIN_REGISTER_WINDOWS_MANIFESTS_H
#define ORBELIN_REGISTER_WINDOWS_MANIFESTS_H

#include <optional>
#include <string>

#include "browsers.h"

// The folder for `scope`, made when `create`; nothing (with `error`) when it cannot be had.
std::optional<std::wstring> ManifestFolder(Scope scope, const std::wstring& host_folder,
                                           bool create, std::string& error);

// "com.orbelin.plugin.chromium.json" or "com.orbelin.plugin.firefox.json".
std::wstring ManifestName(Family family);

// Puts `text` into `path` through a temporary file beside it and a replacing rename, so a
// browser never reads half a manifest. An empty string when done, otherwise why not.
std::string WriteWhole(const std::wstring& path, const std::string& text);

// The file's bytes; nothing when it cannot be read.
std::optional<std::string> ReadWhole(const std::wstring& path);

// The full path of orbelin-plugin.exe beside this program, or of `given` made absolute.
std::wstring HostPath(const std::string& given);

// The host path a manifest of `scope` names: for the machine, whose manifests lie beside the host,
// its file name alone, which both browser families take relative to the manifest's folder, so
// that the manifests stay right wherever the folder is (the installer's Program Files included);
// for a user, the full path.
std::wstring ManifestHostPath(Scope scope, const std::wstring& host);

// The host a manifest at `manifest` names by `path`, as the browsers find it: a relative path
// is taken from the manifest's folder.
std::wstring HostOfManifest(const std::wstring& manifest, const std::wstring& path);

// The folder part of a full path.
std::wstring FolderOf(const std::wstring& path);

// Whether `path` is an existing file (not a folder).
bool IsFile(const std::wstring& path);

#endif  // ORBELIN_REGISTER_WINDOWS_MANIFESTS_H
