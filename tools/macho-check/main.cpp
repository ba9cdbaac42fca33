// orbelin-macho-check: checks macOS executables on any machine, as a release needs them.
//
//   orbelin-macho-check --slice ARCH=MIN [--slice ARCH=MIN ...] FILE...
//
// Each FILE must hold exactly the slices named, each naming MIN (e.g. 10.13) as its minimum
// macOS version in LC_BUILD_VERSION or LC_VERSION_MIN_MACOSX; the arm64 slice, and any other
// that is signed, must carry a code signature whose page hashes match the code. One line per
// slice that passes goes to stdout, each problem to stderr. Exit status: 0 when every file
// passes, 1 otherwise, 2 for a usage error.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "check.h"
#include "macho.h"

namespace {

int Usage(const std::string& why) {
  std::cerr << "orbelin-macho-check: " << why
            << "\nusage: orbelin-macho-check --slice ARCH=MIN [--slice ARCH=MIN ...] FILE...\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<ExpectedSlice> expected;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--slice" && i + 1 < argc) {
      std::string value = argv[++i];
      size_t equals = value.find('=');
      ExpectedSlice slice;
      if (equals == std::string::npos || equals == 0 ||
          !ParseVersion(value.substr(equals + 1), &slice.min_version))
        return Usage("--slice wants ARCH=VERSION, e.g. arm64=11.0, not " + value);
      slice.arch = value.substr(0, equals);
      expected.push_back(slice);
    } else if (arg.rfind("--", 0) == 0) {
      return Usage("unknown option " + arg);
    } else {
      files.push_back(arg);
    }
  }
  if (expected.empty() || files.empty()) return Usage("name the slices and the files");
  bool all_pass = true;
  for (const std::string& name : files) {
    std::ifstream in(name, std::ios::binary);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
      std::cerr << name << ": cannot be read\n";
      all_pass = false;
      continue;
    }
    ExecutableReport report = CheckExecutable(Bytes{data.data(), data.size()}, expected);
    for (const std::string& line : report.slices) std::cout << name << ": " << line << "\n";
    for (const std::string& problem : report.problems) std::cerr << name << ": " << problem << "\n";
    if (!report.problems.empty()) all_pass = false;
  }
  return all_pass ? 0 : 1;
}
