#!/bin/sh
# mmdebstrap's customize hook of wine-image.sh: makes the Wine prefix in the new root
# (CHROOT_DIR) with the root's own wine64, so the guest finds it ready. The prefix belongs to
# root, as whom the guest's tests run. winebus is kept on its hidraw backend: with SDL or evdev
# on, those take a reader that has an input device (one with a keyboard collection) and present
# it as one collection of their own. The server is waited for, so that no Wine process holds the
# tree when mmdebstrap unmounts it.
#
#   wine-prefix-hook.sh CHROOT_DIR
set -eu
chroot "$1" env HOME=/root WINEPREFIX=/root/.wine WINEDEBUG=-all sh -e -c '
  winebus="HKLM\\System\\CurrentControlSet\\Services\\winebus"
  /usr/lib/wine/wine64 wineboot --init
  /usr/lib/wine/wine64 reg add "$winebus" /v "Enable SDL" /t REG_DWORD /d 0 /f
  /usr/lib/wine/wine64 reg add "$winebus" /v DisableInput /t REG_DWORD /d 1 /f
  /usr/lib/wine/wineserver --wait' </dev/null >"$1/root/wine-prefix.log" 2>&1
