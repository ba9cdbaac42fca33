// The host's identity: one version for every place that shows it (banner, --version, the
// self-test, the getVersion reply). The platform name is linked in per executable
// (platform_macos.cpp), so a host for another platform needs no other change.
#ifndef ORBELIN_HOST_IDENTITY_H
#define ORBELIN_HOST_IDENTITY_H

constexpr const char* kVersion = "10.0.2.0";
constexpr int kVersionMajor = 10;
constexpr int kVersionMinor = 0;
constexpr int kVersionPatch = 2;
constexpr int kVersionBuild = 0;
// The day this version was released (UTC). Packages date their files and changelog by it, so a
// source tree without its history (a release tarball) makes the same package as the clone.
constexpr const char* kReleaseDate = "2026-12-21";

extern const char* const kPlatformName;
// What to do when the platform refuses the user access to a reader, for the self-test's "hint: "
// line; NULL where the reason says enough.
extern const char* const kAccessDeniedHint;

#endif  // ORBELIN_HOST_IDENTITY_H
