// A throw-away home, system root and host executable for one test, removed afterwards.
#ifndef ORBELIN_TESTS_REGISTER_SANDBOX_H
#define ORBELIN_TESTS_REGISTER_SANDBOX_H

#include <sys/stat.h>

#include <string>

#include "browsers.h"
#include "options.h"

struct Sandbox {
  std::string base;  // holds home/, root/, bin/ and outside/
  std::string home;
  std::string root;
  std::string bin;   // PATH of the sandbox: fake browser commands go here
  std::string host;  // an executable file standing in for the host
  Env env;
};

Sandbox MakeSandbox();
void RemoveSandbox(const Sandbox& sandbox);

void WriteFile(const std::string& path, const std::string& text, mode_t mode = 0644);
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);  // without following a final symbolic link
void MakeFolders(const std::string& path);
// A command named `name` on the sandbox's PATH, so that the browser counts as installed.
void InstallCommand(const Sandbox& sandbox, const std::string& name);

// Options as the command line would give them; the test fails on a usage error.
Options Parse(const std::vector<std::string>& args);

struct Outcome {
  int status;
  std::string out;
  std::string err;
};
Outcome Register(const Sandbox& sandbox, std::vector<std::string> args);
Outcome Unregister(const Sandbox& sandbox, std::vector<std::string> args);
Outcome List(const Sandbox& sandbox, std::vector<std::string> args);

constexpr const char* kDemoId = "kliinmakdjiljcjiijpnfdmimailljih";
constexpr const char* kOtherId = "abcdefghijklmnopabcdefghijklmnop";
constexpr const char* kFirefoxId = "demo@orbelin.example";

#endif  // ORBELIN_TESTS_REGISTER_SANDBOX_H
