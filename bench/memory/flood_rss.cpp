// Peak and settled resident memory of a host under a flood of the page's own messages. Starts
// each host as a browser does (pipes on its three streams, stderr drained) and runs:
//   exit_then_16k    {"call":"EXIT"}, then 20,000 frames of 16 KB (write calls with arrays)
//   exit_then_small  {"call":"EXIT"}, then 500,000 getVersion calls
//   small_500k       500,000 getVersion calls in one burst, every reply read
//   stalled_stdout   20,000 getVersion calls padded to 16 KB while the browser does not read
//                    stdout; it reads again once the page's writes have stalled for 500 ms (or
//                    all went), then takes every reply
//   steady_1000      1,000 getVersion calls a second for 10 s, each reply read
// For each: the host's peak resident memory (VmHWM) and its resident memory
// once the burst has been dealt with (VmRSS), in MiB. A benchmark, not a test.
//   flood_rss NAME=HOST [NAME=HOST...] [--only SCENARIO]
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::string Frame(const std::string& body) {
  uint32_t length = static_cast<uint32_t>(body.size());
  return std::string(reinterpret_cast<const char*>(&length), 4) + body;
}

const std::string kGetVersion = R"({"call":"getVersion"})";

std::string WriteOf16k() {
  std::string body = R"({"call":"write","data":[1)";
  while (body.size() < 16000) body += ",1";
  return body + "]}";
}

std::string PaddedGetVersion() {
  const std::string head = R"({"call":"getVersion","pad":")";
  return head + std::string(16000 - head.size() - 2, 'p') + "\"}";
}

struct Host {
  pid_t pid = -1;
  int in = -1, out = -1, err = -1;
  std::thread err_drain;
  std::atomic<size_t> err_lines{0};  // lines on stderr that start with the marker
  std::string marker;
};

void DrainStderr(Host* host) {
  char chunk[65536];
  std::string partial;
  for (ssize_t n; (n = read(host->err, chunk, sizeof chunk)) > 0;) {
    partial.append(chunk, static_cast<size_t>(n));
    size_t start = 0;
    for (size_t end; (end = partial.find('\n', start)) != std::string::npos; start = end + 1) {
      if (partial.compare(start, host->marker.size(), host->marker) == 0) ++host->err_lines;
    }
    partial.erase(0, start);
  }
}

bool Spawn(const std::string& program, Host* host) {
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) return false;
  host->pid = fork();
  if (host->pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    signal(SIGPIPE, SIG_DFL);
    unsetenv("ORBELIN_HID_SIM");
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  host->in = in[1];
  host->out = out[0];
  host->err = err[0];
  host->err_drain = std::thread(DrainStderr, host);
  return host->pid > 0;
}

// A field of /proc/PID/status in KiB ("VmRSS:", "VmHWM:"), or -1.
long StatusKib(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(field.size()));
  }
  return -1;
}

struct Figures {
  long peak_kib = -1;
  long settled_kib = -1;
};

// Once the burst has been dealt with: the resident memory now, and the highest it has been
// since the host's exec (VmHWM; a child's ru_maxrss would count the forked copy of this process).
Figures Settled(pid_t pid) {
  return Figures{StatusKib(pid, "VmHWM:"), StatusKib(pid, "VmRSS:")};
}

// Ends the host (end of input).
void Finish(Host* host);

// The figures once the burst is over (a moment for the last frees), then the host's end.
Figures SettleAndFinish(Host* host) {
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  Figures figures = Settled(host->pid);
  Finish(host);
  return figures;
}

void Finish(Host* host) {
  if (host->in >= 0) close(host->in);
  host->in = -1;
  char chunk[65536];
  while (read(host->out, chunk, sizeof chunk) > 0) {
  }
  int status = 0;
  while (waitpid(host->pid, &status, 0) < 0 && errno == EINTR) {
  }
  host->err_drain.join();
  close(host->out);
  close(host->err);
}

// Reads frames from stdout until `count` have come.
bool ReadFrames(Host* host, size_t count) {
  std::string buffer;
  char chunk[65536];
  size_t got = 0;
  size_t at = 0;
  while (got < count) {
    while (buffer.size() - at >= 4) {
      uint32_t length;
      memcpy(&length, buffer.data() + at, 4);
      if (buffer.size() - at - 4 < length) break;
      at += 4 + length;
      ++got;
    }
    if (at > (1 << 20)) {
      buffer.erase(0, at);
      at = 0;
    }
    if (got >= count) break;
    ssize_t n = read(host->out, chunk, sizeof chunk);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<size_t>(n));
  }
  return true;
}

bool WriteAll(int fd, const std::string& bytes, std::atomic<size_t>* progress = nullptr) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
    if (progress != nullptr) progress->store(done);
  }
  return true;
}

// The page's EXIT, then `count` frames of `body` that nobody will answer.
Figures ExitThen(const std::string& program, const std::string& body, size_t count) {
  Host host;
  host.marker = "Read JSON package: ";
  Figures figures;
  if (!Spawn(program, &host)) return figures;
  std::string bytes = Frame(R"({"call":"EXIT"})");
  const std::string frame = Frame(body);
  bytes.reserve(bytes.size() + frame.size() * count);
  for (size_t i = 0; i < count; ++i) bytes += frame;
  WriteAll(host.in, bytes);
  // Settled: every frame read by the host.
  while (host.err_lines.load() < count + 1)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return SettleAndFinish(&host);
}

Figures ExitThen16k(const std::string& program) {
  return ExitThen(program, WriteOf16k(), 20000);
}

Figures ExitThenSmall(const std::string& program) {
  return ExitThen(program, kGetVersion, 500000);
}

Figures Small500k(const std::string& program) {
  Host host;
  Figures figures;
  if (!Spawn(program, &host)) return figures;
  const size_t kCalls = 500000;
  std::string bytes;
  const std::string frame = Frame(kGetVersion);
  bytes.reserve(frame.size() * kCalls);
  for (size_t i = 0; i < kCalls; ++i) bytes += frame;
  std::thread page([&] { WriteAll(host.in, bytes); });
  ReadFrames(&host, kCalls);
  page.join();
  return SettleAndFinish(&host);
}

Figures StalledStdout(const std::string& program) {
  Host host;
  Figures figures;
  if (!Spawn(program, &host)) return figures;
  const size_t kCalls = 20000;
  std::string bytes;
  const std::string frame = Frame(PaddedGetVersion());
  for (size_t i = 0; i < kCalls; ++i) bytes += frame;
  std::atomic<size_t> progress{0};
  std::atomic<bool> written{false};
  std::thread page([&] {
    WriteAll(host.in, bytes, &progress);
    written = true;
  });
  // The browser does not read until the page's writes stop moving (held back) or all went.
  size_t last = 0;
  auto still_since = Clock::now();
  while (!written.load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    size_t now = progress.load();
    if (now != last) {
      last = now;
      still_since = Clock::now();
    } else if (Clock::now() - still_since > std::chrono::milliseconds(500)) {
      break;
    }
  }
  ReadFrames(&host, kCalls);
  page.join();
  return SettleAndFinish(&host);
}

Figures Steady1000(const std::string& program) {
  Host host;
  Figures figures;
  if (!Spawn(program, &host)) return figures;
  const std::string frame = Frame(kGetVersion);
  auto next = Clock::now();
  for (int i = 0; i < 10000; ++i) {
    next += std::chrono::milliseconds(1);
    WriteAll(host.in, frame);
    ReadFrames(&host, 1);
    std::this_thread::sleep_until(next);
  }
  return SettleAndFinish(&host);
}

struct Scenario {
  const char* name;
  Figures (*run)(const std::string&);
};

const Scenario kScenarios[] = {{"exit_then_16k", ExitThen16k},
                               {"exit_then_small", ExitThenSmall},
                               {"small_500k", Small500k},
                               {"stalled_stdout", StalledStdout},
                               {"steady_1000", Steady1000}};

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  std::vector<std::pair<std::string, std::string>> hosts;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--only" && i + 1 < argc) {
      only = argv[++i];
      continue;
    }
    size_t equals = arg.find('=');
    if (equals == std::string::npos) {
      fprintf(stderr, "usage: %s NAME=HOST [NAME=HOST...] [--only SCENARIO]\n", argv[0]);
      return 2;
    }
    hosts.emplace_back(arg.substr(0, equals), arg.substr(equals + 1));
  }
  printf("| scenario | host | peak RSS (MiB) | RSS after (MiB) |\n|---|---|---:|---:|\n");
  for (const Scenario& scenario : kScenarios) {
    if (!only.empty() && only != scenario.name) continue;
    for (const auto& [name, program] : hosts) {
      Figures figures = scenario.run(program);
      printf("| %s | %s | %.1f | %.1f |\n", scenario.name, name.c_str(),
             static_cast<double>(figures.peak_kib) / 1024.0,
             static_cast<double>(figures.settled_kib) / 1024.0);
      fflush(stdout);
    }
  }
  return 0;
}
