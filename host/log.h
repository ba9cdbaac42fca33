// Diagnostics on standard error, from any thread. Each line of up to PIPE_BUF bytes is one write,
// which the kernel keeps whole; a longer one is written while no other line is, so a line never
// cuts into another, whatever its length.
#ifndef ORBELIN_HOST_LOG_H
#define ORBELIN_HOST_LOG_H

#include <string>

// printf-style; the text goes to standard error whole, never cut by another thread's.
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Writes `text` to standard error, waiting as long as standard error makes it wait.
void LogText(const std::string& text);
// For a path that must not wait (ending on a signal): writes a short `text` (up to PIPE_BUF
// bytes) only when no long line is being written and standard error takes it at once. False when
// skipped.
bool LogTextIfReady(const std::string& text);

#endif  // ORBELIN_HOST_LOG_H
