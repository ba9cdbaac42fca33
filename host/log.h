// Diagnostics on standard error, from any thread. Each line of up to PIPE_BUF bytes is one write,
// which the kernel keeps whole; a longer one is written while no other line is, so a line never
// cuts into another, whatever its length.
#ifndef ORBELIN_HOST_LOG_H
#define ORBELIN_HOST_LOG_H

#include <string>
#include <string_view>

// The longest a line waits for a full standard error. A log must never stop the protocol: past
// this the line is dropped and counted, later lines are tried once without waiting until stderr
// takes one again, and the first line it takes is preceded by "N log lines dropped".
// ORBELIN_LOG_WAIT_MS, a whole number of milliseconds from 1 to 600000, replaces it when the host
// starts: tests whose reader of stderr may lag on a loaded machine wait as long as they would.
constexpr int kLogWaitMs = 200;

// Chooses the bound a line waits, and how lines reach standard error, for the descriptor 2 has
// now: on Linux a pipe or FIFO gets a non-blocking description of its own (the inherited one is
// shared with the browser and keeps its flags), a socket non-blocking sends. Call it before other
// threads exist; without it lines go to descriptor 2 as it is.
void PrepareLog();
// Undoes PrepareLog: closes the log's own description and writes to descriptor 2 as it is, for a
// process that moves descriptor 2 afterwards (tests). No other thread may be logging.
void ReleaseLog();

// printf-style; the text goes to standard error whole, never cut by another thread's.
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Writes `text` to standard error, waiting at most the bound (kLogWaitMs) for room. A view, so
// that a fixed line (most of the worker's, several per report) costs no allocation.
void LogText(std::string_view text);
// Between these two, this thread's lines are gathered and go together, in as few writes as keep
// each at most PIPE_BUF bytes: one write instead of one per line, for a run of lines with no
// long wait between them (the worker's lines of one report). A wait in between holds them back.
void BeginLogGather();
void EndLogGather();
// Lines dropped and not yet reported by a "log lines dropped" line.
size_t DroppedLogLines();
// For a path that must not wait (ending on a signal): writes a short `text` (up to PIPE_BUF
// bytes) only when no long line is being written and standard error takes it at once. False when
// skipped.
bool LogTextIfReady(const std::string& text);

#endif  // ORBELIN_HOST_LOG_H
