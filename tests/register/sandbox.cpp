/*
 * Creates a temporary tree for a test and runs the register, unregister and list commands in the
 * test's own process against it. MakeSandbox points the home, system root and PATH of an Env into
 * that tree; Invoke parses the arguments, hands that Env to the command and returns its status and
 * both output streams as strings. Tests may change the Env between runs to pose as another user or
 * platform. RemoveSandbox comes last, as it deletes the whole tree.
 */
#include "sandbox.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "commands.h"

Sandbox MakeSandbox() {
  // mkdtemp replaces the X characters in place, so this has to be a writable array.
  char pattern[] = "/tmp/orbelin-register-XXXXXX";
  Sandbox sandbox;
  const char* made = mkdtemp(pattern);
  EXPECT_NE(made, nullptr);
  sandbox.base = made ? made : "";
  sandbox.home = sandbox.base + "/home";
  sandbox.root = sandbox.base + "/root";
  sandbox.bin = sandbox.base + "/bin";
  for (const std::string& dir : {sandbox.home, sandbox.root, sandbox.bin, sandbox.base + "/opt"})
    mkdir(dir.c_str(), 0755);
  sandbox.host = sandbox.base + "/opt/orbelin-plugin";
  WriteFile(sandbox.host, "#!/bin/sh\n", 0755);
  sandbox.env.platform = Platform::kLinux;
  sandbox.env.home = sandbox.home;
  sandbox.env.root = sandbox.root;
  sandbox.env.path = sandbox.bin;
  sandbox.env.is_root = geteuid() == 0;
  sandbox.env.uid = geteuid();
  return sandbox;
}

void RemoveSandbox(const Sandbox& sandbox) {
  // An empty base means that no folder was made, so there is nothing to delete.
  if (!sandbox.base.empty()) std::filesystem::remove_all(sandbox.base);
}

void WriteFile(const std::string& path, const std::string& text, mode_t mode) {
  std::ofstream(path, std::ios::binary) << text;
  // The stream creates the file under the current umask, so the exact mode is set afterwards.
  chmod(path.c_str(), mode);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool Exists(const std::string& path) {
  // With lstat even a dangling link counts as existing.
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

void MakeFolders(const std::string& path) {
  std::filesystem::create_directories(path);
}

void InstallCommand(const Sandbox& sandbox, const std::string& name) {
  WriteFile(sandbox.bin + "/" + name, "#!/bin/sh\n", 0755);
}

Options Parse(const std::vector<std::string>& args) {
  ParsedOptions parsed = ParseOptions(args);
  EXPECT_TRUE(parsed.ok) << parsed.error;
  return parsed.options;
}

namespace {

using Command = int (*)(const Options&, const Env&, std::ostream&, std::ostream&);

Outcome Invoke(Command command, const char* action, const Sandbox& sandbox,
               std::vector<std::string> args) {
  args.insert(args.begin(), action);
  ParsedOptions parsed = ParseOptions(args);
  // Usage errors end here with status 2 and never reach the command.
  if (!parsed.ok) return {2, "", parsed.error};
  std::ostringstream out, err;
  int status = command(parsed.options, sandbox.env, out, err);
  return {status, out.str(), err.str()};
}

}  // namespace

Outcome Register(const Sandbox& sandbox, std::vector<std::string> args) {
  return Invoke(RunRegister, "register", sandbox, std::move(args));
}
Outcome Unregister(const Sandbox& sandbox, std::vector<std::string> args) {
  return Invoke(RunUnregister, "unregister", sandbox, std::move(args));
}
Outcome List(const Sandbox& sandbox, std::vector<std::string> args) {
  return Invoke(RunList, "list", sandbox, std::move(args));
}
