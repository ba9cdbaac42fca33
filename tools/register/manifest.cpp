/*
 * Builds a host manifest as a JSON object and turns it into file text, with the key and form of
 * the allowed extensions chosen by browser family. Ids are taken as already checked.
 */
#include "manifest.h"

#include <algorithm>

#include "ids.h"

nlohmann::json BuildManifest(Family family, const std::string& host_path,
                             const std::vector<std::string>& ids) {
  nlohmann::json allowed = nlohmann::json::array();
  std::vector<std::string> seen;
  for (const std::string& id : ids) {
    if (std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
    seen.push_back(id);
    allowed.push_back(family == Family::kChromium ? ChromiumOrigin(id) : id);
  }
  nlohmann::json manifest = {
      {"name", kHostName},
      {"description", kHostDescription},
      {"path", host_path},
      {"type", "stdio"},
  };
  manifest[family == Family::kChromium ? "allowed_origins" : "allowed_extensions"] = allowed;
  return manifest;
}

std::string ManifestText(const nlohmann::json& manifest) {
  return manifest.dump(2) + "\n";
}

bool IsManifestText(const std::string& text) {
  // With its default settings dump() throws type_error on invalid UTF-8, so a trial dump serves as
  // the test; ManifestText would throw on the same text.
  try {
    (void)nlohmann::json(text).dump();
    return true;
  } catch (const nlohmann::json::type_error&) {
    return false;
  }
}
