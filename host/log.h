// Diagnostics on standard error. Threads write without a common lock, so each line goes out in
// one write(2): lines from different threads never cut into each other.
#ifndef ORBELIN_HOST_LOG_H
#define ORBELIN_HOST_LOG_H

#include <string>

// printf-style; the text goes to standard error in one write.
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Writes `text` to standard error in one write.
void LogText(const std::string& text);

#endif  // ORBELIN_HOST_LOG_H
