// orbelin-client: starts the host as a browser would and sends it calls, printing every frame
// it answers with, one JSON text per line on stdout.
//
//   orbelin-client [--host PATH] [--log FILE] [--timeout MS] [CALL...]
//
// Calls come from the command line, or from stdin one line at a time when none is given (see
// calls.h). The host is PATH, else the orbelin-plugin beside this program. Its stderr goes to
// FILE, or to ours. Exit status: 0 when every awaited frame came and the host ended with 0;
// 1 otherwise; 2 for a usage error.
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "calls.h"
#include "host_link.h"
#include "tools/common/self_executable.h"

namespace {

constexpr int kDefaultTimeoutMs = 3000;
constexpr int kExitWaitMs = 3000;  // browsers allow a host 2 s after closing its input

struct Options {
  std::string host;
  std::string log;
  int timeout_ms = kDefaultTimeoutMs;
  std::vector<std::string> words;  // calls from the command line
};

int Usage() {
  fprintf(stderr,
          "usage: orbelin-client [--host PATH] [--log FILE] [--timeout MS] [CALL...]\n"
          "calls: getVersion | getDevices | open | write HEX... | wait-receive [MS] | exit | "
          "JSON\n");
  return 2;
}

// The host beside this program, as installed and as built.
std::string HostBesideUs(const char* argv0) {
  std::string path = SelfExecutable();
  if (path.empty()) path = argv0;
  size_t slash = path.rfind('/');
  return (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) +
         "/orbelin-plugin";
}

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if ((arg == "--host" || arg == "--log" || arg == "--timeout") && i + 1 < argc) {
      std::string value = argv[++i];
      if (arg == "--host") options.host = value;
      if (arg == "--log") options.log = value;
      if (arg == "--timeout") options.timeout_ms = atoi(value.c_str());
    } else if (arg.rfind("--", 0) == 0) {
      return false;
    } else {
      for (const std::string& word : Words(arg)) options.words.push_back(word);
    }
  }
  if (options.host.empty()) options.host = HostBesideUs(argv[0]);
  return options.timeout_ms > 0;
}

// Frames of "receive" that came while another reply was awaited, not yet claimed by a
// wait-receive.
int unclaimed_receives = 0;

// Prints frames until one whose "call" is `awaited` has come; false on timeout.
bool AwaitFrame(HostLink& link, const std::string& awaited, int timeout_ms) {
  if (awaited == "receive" && unclaimed_receives > 0) {
    --unclaimed_receives;
    return true;
  }
  for (;;) {
    std::optional<std::string> body = ReceiveFrame(link, timeout_ms);
    if (!body) return false;
    printf("%s\n", body->c_str());
    fflush(stdout);
    nlohmann::json frame = nlohmann::json::parse(*body, nullptr, false);
    std::string call = frame.is_object() && frame.value("call", nlohmann::json()).is_string()
                           ? frame["call"].get<std::string>()
                           : "";
    if (call == awaited) return true;
    if (call == "receive") ++unclaimed_receives;
  }
}

// Sends one call and waits for its answer; false when it did not come.
bool Run(HostLink& link, const Call& call, int timeout_ms) {
  if (!call.request.empty() && !SendFrame(link, call.request)) {
    fprintf(stderr, "orbelin-client: the host no longer reads (%s)\n", call.text.c_str());
    return false;
  }
  if (call.awaited.empty()) return true;
  int wait_ms = call.wait_ms >= 0 ? call.wait_ms : timeout_ms;
  if (AwaitFrame(link, call.awaited, wait_ms)) return true;
  fprintf(stderr, "orbelin-client: no %s frame within %d ms (%s)\n", call.awaited.c_str(), wait_ms,
          call.text.c_str());
  return false;
}

bool RunWords(HostLink& link, const std::vector<std::string>& words, int timeout_ms) {
  std::string error;
  std::optional<std::vector<Call>> calls = ParseCalls(words, error);
  if (!calls) {
    fprintf(stderr, "orbelin-client: %s\n", error.c_str());
    return false;
  }
  bool all = true;
  for (const Call& call : *calls) all = Run(link, call, timeout_ms) && all;
  return all;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) return Usage();
  if (!options.words.empty()) {
    std::string error;
    if (!ParseCalls(options.words, error)) {
      fprintf(stderr, "orbelin-client: %s\n", error.c_str());
      return Usage();
    }
  }
  HostLink link;
  if (!StartHost(options.host, options.log, link)) return 1;
  bool all = true;
  if (!options.words.empty()) {
    all = RunWords(link, options.words, options.timeout_ms);
  } else {
    for (std::string line; std::getline(std::cin, line);) {
      all = RunWords(link, Words(line), options.timeout_ms) && all;
    }
  }
  int status = FinishHost(link, kExitWaitMs);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    if (WIFSIGNALED(status)) {
      fprintf(stderr, "orbelin-client: host ended by signal %d\n", WTERMSIG(status));
    } else {
      fprintf(stderr, "orbelin-client: host exited with status %d\n", WEXITSTATUS(status));
    }
    return 1;
  }
  return all ? 0 : 1;
}
