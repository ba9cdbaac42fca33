// Runs a fuzz target's LLVMFuzzerTestOneInput on saved inputs, without libFuzzer: the normal
// test suite replays the crashes ever found and the checked-in corpora with it.
//
//   fuzz_replay_<target> FILE|FOLDER...
//
// A failed check aborts, as under the fuzzer. Fails as well when no input was found, so a moved
// folder cannot pass unnoticed.
#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<std::string> Inputs(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return {};
  if (!S_ISDIR(info.st_mode)) return {path};
  std::vector<std::string> files;
  if (DIR* dir = opendir(path.c_str())) {
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name[0] != '.') files.push_back(path + "/" + name);
    }
    closedir(dir);
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  size_t count = 0;
  for (int i = 1; i < argc; ++i) {
    for (const std::string& file : Inputs(argv[i])) {
      std::ifstream in(file, std::ios::binary);
      std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
      if (!in.eof() && in.fail()) {
        fprintf(stderr, "cannot read %s\n", file.c_str());
        return 1;
      }
      // A copy of its own, as libFuzzer gives: reading past the end shows under ASan.
      std::vector<uint8_t> input(bytes);
      LLVMFuzzerTestOneInput(input.empty() ? nullptr : input.data(), input.size());
      ++count;
    }
  }
  fprintf(stderr, "replayed %zu inputs\n", count);
  return count > 0 ? 0 : 1;
}
