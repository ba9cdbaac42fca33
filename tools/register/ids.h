// Extension ids as the registration command accepts them: exact ids only, never patterns,
// origins or anything a manifest would take as more than one extension.
#ifndef ORBELIN_REGISTER_IDS_H
#define ORBELIN_REGISTER_IDS_H

#include <optional>
#include <string>

#include "browsers.h"

// `text` in double quotes as a message may show it: quotes, backslashes, control and non-ASCII
// bytes as \xNN.
std::string Quoted(const std::string& text);

// Why `id` is no Chromium extension id (32 letters a to p), or nothing when it is one.
std::optional<std::string> ChromiumIdProblem(const std::string& id);
// Why `id` is no Firefox add-on id (name@domain or a {GUID}), or nothing when it is one.
std::optional<std::string> FirefoxIdProblem(const std::string& id);

struct ClassifiedId {
  bool ok = false;
  Family family = Family::kChromium;
  std::string error;  // a whole sentence for the user when !ok
};

// Decides by its form which family `id` belongs to and checks it against that family's rule.
ClassifiedId ClassifyId(const std::string& id);

// "chrome-extension://ID/": the form "allowed_origins" needs, trailing slash included.
std::string ChromiumOrigin(const std::string& id);

#endif  // ORBELIN_REGISTER_IDS_H
