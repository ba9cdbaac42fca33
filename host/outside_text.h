// Text from outside (a page's call name, a device's path, names and serial number, a reason the
// HID layer gives) as it appears in a log line. Such text could otherwise end a line and forge
// the next one, or send a terminal escape sequence to whoever reads the log; every log line that
// carries outside text passes it through here.
#ifndef ORBELIN_HOST_OUTSIDE_TEXT_H
#define ORBELIN_HOST_OUTSIDE_TEXT_H

#include <string>

// `text` with control characters written as JSON writes them in a string: \b \f \n \r \t, and
// \u00XX for the rest below 0x20. A byte that is not part of well-formed UTF-8 becomes U+FFFD,
// as the JSON serialiser makes it. Everything else, quotes and backslashes included, is kept.
std::string OutsideText(const std::string& text);

#endif  // ORBELIN_HOST_OUTSIDE_TEXT_H
