#!/usr/bin/env bash
# Runs COMMAND... as root inside the throwaway root ROOT (tests/package/root.sh), in user, mount
# and pid namespaces of its own that end with it. The root sees none of the machine's devices and
# state: a /dev of the few character devices every program expects, /dev/shm, /run and /tmp of its
# own, and a /sys that is an empty tmpfs with an empty class folder (the HID layer finds no
# device), over which a test may mount a fake sysfs of its own.
# Usage: enter.sh ROOT COMMAND...
set -euo pipefail
root=$(cd "$1" && pwd)
shift
exec unshare --map-root-user --mount --pid --fork --kill-child bash -c '
  set -e
  root=$1
  shift
  mount -t tmpfs -o mode=755 tmpfs "$root/dev"
  for node in null zero full random urandom tty; do
    touch "$root/dev/$node"
    mount --bind "/dev/$node" "$root/dev/$node"
  done
  ln -s /proc/self/fd "$root/dev/fd"
  for n in 0:stdin 1:stdout 2:stderr; do ln -s "/proc/self/fd/${n%%:*}" "$root/dev/${n##*:}"; done
  mkdir "$root/dev/shm"
  mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
  mount -t proc proc "$root/proc"
  mount -t tmpfs tmpfs "$root/run"
  mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
  mount -t tmpfs -o mode=755 tmpfs "$root/sys"
  mkdir "$root/sys/class"
  # The caller'"'"'s environment (its HOME, its locale) is no part of the root.
  exec chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8 \
    "$@"
' enter "$root" "$@"
