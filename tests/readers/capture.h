// Catches what the code under test writes to a file descriptor (standard error or output) in
// this process, through a temporary file, so that a long listing never blocks on a full pipe.
#ifndef ORBELIN_TESTS_READERS_CAPTURE_H
#define ORBELIN_TESTS_READERS_CAPTURE_H

#include <stdio.h>
#include <unistd.h>

#include <string>

struct FdCapture {
  int fd = -1;     // the descriptor captured
  int saved = -1;  // its original, restored by Finish
  FILE* file = nullptr;
};

// Starts sending `fd` to a fresh temporary file.
inline FdCapture StartCapture(int fd) {
  FdCapture c;
  c.fd = fd;
  fflush(nullptr);
  c.file = tmpfile();
  c.saved = dup(fd);
  if (c.file != nullptr && c.saved >= 0) dup2(fileno(c.file), fd);
  return c;
}

// Restores the descriptor and returns everything written to it meanwhile. Safe to call twice.
inline std::string FinishCapture(FdCapture& c) {
  std::string text;
  if (c.file == nullptr) return text;
  fflush(nullptr);
  if (c.saved >= 0) {
    dup2(c.saved, c.fd);
    close(c.saved);
    c.saved = -1;
  }
  rewind(c.file);
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, c.file)) > 0) text.append(buffer, n);
  fclose(c.file);
  c.file = nullptr;
  return text;
}

// Calls `body` with `fd` captured and returns what it wrote.
template <typename Body>
std::string Captured(int fd, Body body) {
  FdCapture c = StartCapture(fd);
  body();
  return FinishCapture(c);
}

#endif  // ORBELIN_TESTS_READERS_CAPTURE_H
