// Puts a pipe or a file in place of one of this process's standard descriptors for the length of
// a test, and restores the original on every path out.
#ifndef ORBELIN_TESTS_HOST_REDIRECT_H
#define ORBELIN_TESTS_HOST_REDIRECT_H

#include <stdio.h>
#include <unistd.h>

#include <string>
#include <thread>

// `target` reads from the pipe whose write end `feed` returns (close it for end of input).
struct PipeIn {
  explicit PipeIn(int target) : target(target), saved(dup(target)) {
    int ends[2];
    if (pipe(ends) == 0) {
      dup2(ends[0], target);
      close(ends[0]);
      feed = ends[1];
    }
  }
  ~PipeIn() {
    CloseFeed();
    dup2(saved, target);
    close(saved);
  }
  void Write(const std::string& bytes) {
    if (write(feed, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) feed = -1;
  }
  void CloseFeed() {
    if (feed >= 0) close(feed);
    feed = -1;
  }
  int target;
  int saved;
  int feed = -1;
};

// What `target` (1 or 2) writes goes into a pipe that a thread of its own drains into Text();
// Finish() puts the original back and waits for the last byte. `feed` is a second write end,
// for a test that fills the pipe itself.
struct PipeOut {
  explicit PipeOut(int target) : target(target), saved(dup(target)) {
    int ends[2];
    if (pipe(ends) != 0) return;
    dup2(ends[1], target);
    feed = ends[1];
    drain = ends[0];
  }
  ~PipeOut() { Finish(); }
  // Starts draining; until then the pipe fills.
  void Drain() {
    if (drain < 0 || reader.joinable()) return;
    reader = std::thread([this] {
      char chunk[4096];
      for (ssize_t n; (n = read(drain, chunk, sizeof chunk)) > 0;) {
        text.append(chunk, static_cast<size_t>(n));
      }
    });
  }
  // Puts the original back on `target`; the pipe stays open for Finish.
  void Restore() {
    if (saved >= 0) {
      dup2(saved, target);
      close(saved);
      saved = -1;
    }
  }
  const std::string& Finish() {
    Restore();
    if (feed >= 0) close(feed);
    feed = -1;
    if (reader.joinable()) reader.join();
    if (drain >= 0) close(drain);
    drain = -1;
    return text;
  }
  int target;
  int saved;
  int feed = -1;
  int drain = -1;
  std::thread reader;
  std::string text;
};

// What `target` (1 or 2) receives goes to a temporary file; Text() gives it back.
struct Capture {
  explicit Capture(int target) : target(target), saved(dup(target)), file(tmpfile()) {
    dup2(fileno(file), target);
  }
  ~Capture() {
    dup2(saved, target);
    close(saved);
    fclose(file);
  }
  std::string Text() {
    std::string text;
    char chunk[4096];
    off_t at = 0;
    for (ssize_t n; (n = pread(fileno(file), chunk, sizeof chunk, at)) > 0; at += n) {
      text.append(chunk, static_cast<size_t>(n));
    }
    return text;
  }
  int target;
  int saved;
  FILE* file;
};

#endif  // ORBELIN_TESTS_HOST_REDIRECT_H
