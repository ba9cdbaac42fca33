// The host manifest that tells a browser where the host is and which extensions may start it.
#ifndef ORBELIN_REGISTER_MANIFEST_H
#define ORBELIN_REGISTER_MANIFEST_H

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "browsers.h"

// The browser finds the manifest by this name and refuses one whose "name" differs from it.
constexpr const char* kHostName = "com.orbelin.plugin";
constexpr const char* kManifestFile = "com.orbelin.plugin.json";
// What list says under a manifest whose host file is gone (both platforms, the same words).
constexpr const char* kHostMissing = "host missing: reinstall, or unregister";
constexpr const char* kHostDescription = "Orbelin plugin: USB payment-card readers for web pages";

// The manifest for `family`: name, description, the host's absolute path, type "stdio", and the
// extensions (Chromium ids, or Firefox add-on ids) in the order given, duplicates dropped.
nlohmann::json BuildManifest(Family family, const std::string& host_path,
                             const std::vector<std::string>& ids);

// Whether `text` can stand in a manifest: JSON holds UTF-8 text only, and a path of other bytes
// (a folder named in Latin-1) cannot be written into one.
bool IsManifestText(const std::string& text);

// The file's text: indented JSON with a final newline, the same bytes for the same manifest, so
// that an unchanged registration can be recognised and left alone.
std::string ManifestText(const nlohmann::json& manifest);

#endif  // ORBELIN_REGISTER_MANIFEST_H
