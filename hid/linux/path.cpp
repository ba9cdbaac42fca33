// Record paths: the node, then '#' and the collection's index in the node's descriptor, since
// the kernel gives one node for all the top-level collections of a device.
#include <stdlib.h>
#include <string.h>

#include "backend.h"

namespace hid_linux {
namespace {

constexpr const char* kNodePrefix = "/dev/hidraw";

// A decimal number of one to six digits, no sign, no leading zero but "0" itself.
bool parse_index(const char* text, size_t length, int* value) {
  if (length == 0 || length > 6 || (length > 1 && text[0] == '0')) return false;
  int result = 0;
  for (size_t i = 0; i < length; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    result = result * 10 + (text[i] - '0');
  }
  *value = result;
  return true;
}

}  // namespace

std::string format_path(const std::string& node, int collection) {
  return node + "#" + std::to_string(collection);
}

bool parse_path(const char* path, std::string* node, int* collection) {
  if (path == nullptr) return false;
  size_t prefix = strlen(kNodePrefix);
  if (strncmp(path, kNodePrefix, prefix) != 0) return false;
  const char* number = path + prefix;
  const char* hash = strchr(number, '#');
  size_t number_length = hash != nullptr ? static_cast<size_t>(hash - number) : strlen(number);
  int unused = 0;
  if (!parse_index(number, number_length, &unused)) return false;
  int index = 0;
  if (hash != nullptr && !parse_index(hash + 1, strlen(hash + 1), &index)) return false;
  node->assign(path, prefix + number_length);
  *collection = index;
  return true;
}

}  // namespace hid_linux
