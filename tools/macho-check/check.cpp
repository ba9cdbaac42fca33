/*
 * Compares the slices of a parsed Mach-O executable with the architectures and minimum macOS
 * versions wanted, and gathers the outcome in one report. A parse error ends the check at once as
 * its only problem. Otherwise wanted architectures that are absent are reported first, then each
 * slice present is checked for platform, version and signature. A slice adds either its problems
 * or a single summary line to the report, never both.
 */
#include "check.h"

#include <algorithm>

#include "code_signature.h"
#include "macho.h"

namespace {

constexpr uint32_t kPlatformMacos = 1;

// The problems of one slice, each prefixed with its architecture; its summary line when none.
void CheckSlice(Bytes file, const Slice& slice, const ExpectedSlice* expected,
                ExecutableReport* report) {
  std::vector<std::string> problems = slice.problems;
  std::string summary = slice.arch;
  // A null `expected` marks an unwanted architecture; its platform and signature are still
  // checked, but there is no version to compare.
  if (!expected) problems.push_back("a slice that is not wanted");
  if (!slice.min.command) {
    problems.push_back(
        "names no minimum macOS version (neither LC_BUILD_VERSION nor LC_VERSION_MIN_MACOSX)");
  } else if (slice.min.platform != kPlatformMacos) {
    problems.push_back(std::string(slice.min.command) + " names platform " +
                       std::to_string(slice.min.platform) + ", not macOS");
  } else {
    std::string found = VersionText(slice.min.version);
    // The match is exact: a minimum lower than the wanted one is a problem too.
    if (expected && slice.min.version != expected->min_version)
      problems.push_back("is for macOS " + found + " and later (" + slice.min.command + "), not " +
                         VersionText(expected->min_version));
    summary += ": macOS " + found + " and later (" + slice.min.command + ")";
  }
  if (!slice.signed_) {
    if (slice.arch == "arm64")
      problems.push_back(
          "carries no code signature (LC_CODE_SIGNATURE): arm64 macOS runs only "
          "signed code");
    else
      summary += ", no code signature";
  } else if (slice.problems.empty()) {
    // Reached only when parsing found no problem in the slice; a wrong version does not skip it.
    // The signature's offset counts from the slice's start, not the file's.
    Bytes bytes{file.data + slice.offset, size_t(slice.size)};
    SignatureCheck signature =
        CheckCodeSignature(bytes, slice.signature_offset, slice.signature_size);
    for (const std::string& problem : signature.problems)
      problems.push_back("code signature: " + problem);
    summary += ", signed (" + SignatureFlagsText(signature.flags) + ", identifier \"" +
               signature.identifier + "\"), " + std::to_string(signature.pages) + " pages of " +
               std::to_string(signature.page_size) + " bytes match their hashes";
  }
  for (const std::string& problem : problems)
    report->problems.push_back(slice.arch + " slice: " + problem);
  // The summary says the pages match even if the signature check found problems, so it may go out
  // only when there are none.
  if (problems.empty()) report->slices.push_back(summary);
}

}  // namespace

ExecutableReport CheckExecutable(Bytes file, const std::vector<ExpectedSlice>& expected) {
  ExecutableReport report;
  MachO macho = ParseMachO(file);
  if (!macho.error.empty()) {
    report.problems.push_back(macho.error);
    return report;
  }
  for (const ExpectedSlice& wanted : expected) {
    bool found = std::any_of(macho.slices.begin(), macho.slices.end(),
                             [&](const Slice& slice) { return slice.arch == wanted.arch; });
    if (!found) report.problems.push_back("no " + wanted.arch + " slice");
  }
  for (const Slice& slice : macho.slices) {
    auto wanted = std::find_if(expected.begin(), expected.end(),
                               [&](const ExpectedSlice& e) { return e.arch == slice.arch; });
    CheckSlice(file, slice, wanted == expected.end() ? nullptr : &*wanted, &report);
  }
  return report;
}
