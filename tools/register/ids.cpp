/*
 * Checks extension ids and explains a refusal in words a user can act on. ClassifyId picks the
 * family from the shape of the id, runs that family's check and wraps the returned reason in a
 * full sentence. The checks return nothing for a good id, and text taken from the id goes through
 * Quoted before it enters a message.
 */
#include "ids.h"

#include <cstdio>
#include <regex>

namespace {

constexpr size_t kChromiumIdLength = 32;
// Firefox takes longer ids, but nothing a person types is this long; a cap keeps a pasted blob
// out of a manifest.
constexpr size_t kMaxFirefoxIdLength = 255;
constexpr const char* kChromiumScheme = "chrome-extension://";

}  // namespace

std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    // The loop variable is unsigned so that bytes from 0x80 up fail the range test instead of
    // turning negative. Escaping is per byte: a UTF-8 "é" comes out as \xc3\xa9.
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    }
  }
  return out + "\"";
}

// Checks run from the most specific mistake to the most general, so an upper-case id is told about
// its case before its length or letters.
std::optional<std::string> ChromiumIdProblem(const std::string& id) {
  if (id.empty()) return "the id is empty";
  if (id.rfind(kChromiumScheme, 0) == 0) {
    std::string inner = id.substr(std::char_traits<char>::length(kChromiumScheme));
    while (!inner.empty() && inner.back() == '/') inner.pop_back();
    return "give the id alone, without \"chrome-extension://\" and the slash (here " +
           Quoted(inner) + ")";
  }
  if (id.find('*') != std::string::npos)
    return "wildcards are not accepted; name each extension by its exact id";
  for (unsigned char c : id)
    if (c >= 'A' && c <= 'Z') return "Chromium extension ids are lower case";
  if (id.size() != kChromiumIdLength)
    return "it has " + std::to_string(id.size()) + " characters; a Chromium extension id has " +
           std::to_string(kChromiumIdLength);
  for (unsigned char c : id)
    if (c < 'a' || c > 'p')
      return "it contains " + Quoted(std::string(1, static_cast<char>(c))) +
             "; a Chromium extension id uses only the letters a to p";
  return std::nullopt;
}

std::optional<std::string> FirefoxIdProblem(const std::string& id) {
  // The two forms Firefox itself accepts for an add-on id.
  static const std::regex kGuid(
      "\\{[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}\\}");
  // The part before '@' may be empty but the part after it may not: "@b" matches, "a@" does not.
  static const std::regex kEmailLike("[a-zA-Z0-9._-]*@[a-zA-Z0-9._-]+");
  if (id.empty()) return "the id is empty";
  // Tested before either pattern runs, so the regular expressions see at most 255 bytes.
  if (id.size() > kMaxFirefoxIdLength)
    return "it has " + std::to_string(id.size()) + " characters; at most " +
           std::to_string(kMaxFirefoxIdLength) + " are accepted";
  if (id.find('*') != std::string::npos)
    return "wildcards are not accepted; name each add-on by its exact id";
  if (id.front() == '{') {
    if (!std::regex_match(id, kGuid))
      return "a braced add-on id must be a GUID such as {01234567-89ab-cdef-0123-456789abcdef}";
    return std::nullopt;
  }
  if (!std::regex_match(id, kEmailLike))
    return "an add-on id of the form name@domain may hold only letters, digits, '.', '_' and "
           "'-' around one '@'";
  return std::nullopt;
}

ClassifiedId ClassifyId(const std::string& id) {
  ClassifiedId result;
  // An empty id counts as Chromium, whose check then reports it as empty; the empty() test also
  // keeps front() off an empty string.
  bool firefox_form = id.find('@') != std::string::npos || (!id.empty() && id.front() == '{');
  result.family = firefox_form ? Family::kFirefox : Family::kChromium;
  std::optional<std::string> problem = firefox_form ? FirefoxIdProblem(id) : ChromiumIdProblem(id);
  if (!problem) {
    result.ok = true;
    return result;
  }
  result.error = "not an extension id: " + Quoted(id) + ": " + *problem +
                 ". Give the 32 letters (a to p) of a Chromium extension id, or a Firefox add-on "
                 "id (name@domain or {GUID}).";
  return result;
}

// Adds the scheme and slash without checking, so the id must already have passed
// ChromiumIdProblem.
std::string ChromiumOrigin(const std::string& id) {
  return kChromiumScheme + id + "/";
}
