#!/usr/bin/env bash
# A throwaway Debian 12 root for the package test. `root.sh CACHE_DIR ROOT` prints nothing and
# leaves in ROOT a fresh root unpacked from a tarball that mmdebstrap made once and that is kept
# in CACHE_DIR under a name that is a hash of what went into it (its package list, suite,
# variant, mmdebstrap's version), so a later run only unpacks it. The unpacking runs in a user
# namespace of its own (uid 0 inside is the caller): as root or as a normal user alike, nothing
# outside CACHE_DIR and ROOT is touched. mmdebstrap runs in its unshare mode for either, so that
# even a run killed half-way leaves no mount behind (a normal user needs a range of subordinate
# ids in /etc/subuid for it).
set -euo pipefail
cache=$1 root=$2
suite=bookworm variant=essential
# dpkg's and the package's own needs (Depends: libc6, libgcc-s1, libstdc++6, libuuid1 come with
# these), udev for the rule's test, mount for its fake sysfs.
packages=udev,mount,libstdc++6,libuuid1
key=$(printf '%s\n' "$suite" "$variant" "$packages" "$(mmdebstrap --version)" | sha256sum |
  cut -c1-16)
tarball=$cache/debian-$suite-$key.tar
mkdir -p "$cache"
(
  # One maker per cache: a second run beside it waits and then finds the tarball made.
  flock -w 600 9 || { echo "root.sh: $cache is locked by another run for ten minutes" >&2; exit 1; }
  if [ ! -f "$tarball" ]; then
    made=$(mktemp --suffix=.tar "$tarball.XXXXXX")
    log=$made.log
    trap 'rm -f "$made" "$log"' EXIT
    TMPDIR=$cache mmdebstrap --mode=unshare --format=tar --variant="$variant" \
      --include="$packages" "$suite" "$made" >"$log" 2>&1 || {
      tail -n 30 "$log" >&2
      [ "$(id -u)" -eq 0 ] || echo "root.sh: as a normal user, mmdebstrap needs a range of" \
        "subordinate ids for $(id -un) in /etc/subuid and /etc/subgid (usermod --add-subuids" \
        "100000-165535 --add-subgids 100000-165535 $(id -un)), and the package uidmap" >&2
      exit 1
    }
    mv "$made" "$tarball"
  fi
) 9>"$cache/lock"
rm -rf "$root"
mkdir -p "$root"
# No device nodes, which a user namespace cannot make: enter.sh gives the root a /dev.
# Every file becomes the namespace's root, the one id it maps.
unshare --map-root-user tar -x -f "$tarball" -C "$root" --no-same-owner --exclude='./dev/*'
