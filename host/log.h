// Diagnostics on standard error, from any thread, each line handed to the system in one write
// call (a pipe may take it in several).
#ifndef ORBELIN_HOST_LOG_H
#define ORBELIN_HOST_LOG_H

#include <string>

// printf-style; the text goes to standard error in one write.
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Writes `text` to standard error, waiting as long as standard error makes it wait.
void LogText(const std::string& text);

#endif  // ORBELIN_HOST_LOG_H
