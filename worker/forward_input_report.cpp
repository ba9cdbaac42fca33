#include <string>

#include "host/framing.h"
#include "host/log.h"
#include "host/redact.h"
#include "worker/worker.h"

// Written straight from the report's bytes: the text is what the JSON value
// {"call":"receive","response":[...]} serialises to, and the log form hides the whole array.
void ForwardInputReport(const unsigned char* data, size_t count) {
  std::string text = "{\"call\":\"receive\",\"response\":[";
  text.reserve(text.size() + count * 4 + 2);
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) text += ',';
    unsigned value = data[i];
    if (value >= 100) text += static_cast<char>('0' + value / 100);
    if (value >= 10) text += static_cast<char>('0' + value / 10 % 10);
    text += static_cast<char>('0' + value % 10);
  }
  text += "]}";
  const std::string shown = "{\"call\":\"receive\",\"response\":" + HiddenBytesText(count) + "}";
  LogText("Sending read receive " + shown + "\n");
  SendText(text, shown);
}
