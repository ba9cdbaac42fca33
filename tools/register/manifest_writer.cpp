// orbelin-manifest-writer: one host manifest in a file, with the bytes orbelin-register writes for
// the same host and ids, for a package that carries its manifests ready-made (the Windows
// installer, which cannot run orbelin-register when it installs). Built for the build machine.
//   orbelin-manifest-writer FILE chromium|firefox HOST_PATH ID...
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "ids.h"
#include "manifest.h"

int main(int argc, char** argv) {
  const std::string family_name = argc > 2 ? argv[2] : "";
  if (argc < 5 || (family_name != "chromium" && family_name != "firefox")) {
    std::cerr << "usage: orbelin-manifest-writer FILE chromium|firefox HOST_PATH ID...\n";
    return 2;
  }
  const Family family = family_name == "chromium" ? Family::kChromium : Family::kFirefox;
  const std::string host = argv[3];
  if (!IsManifestText(host)) {
    std::cerr << "orbelin-manifest-writer: the host path " << Quoted(host) << " is not UTF-8\n";
    return 1;
  }
  std::vector<std::string> ids(argv + 4, argv + argc);
  for (const std::string& id : ids) {
    std::optional<std::string> problem =
        family == Family::kChromium ? ChromiumIdProblem(id) : FirefoxIdProblem(id);
    if (problem) {
      std::cerr << "orbelin-manifest-writer: " << Quoted(id) << " is no " << family_name
                << " extension id: " << *problem << "\n";
      return 1;
    }
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << ManifestText(BuildManifest(family, host, ids));
  out.close();
  if (!out) {
    std::cerr << "orbelin-manifest-writer: cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
