#!/usr/bin/env bash
# A fake sysfs with one USB HID device of vendor VENDOR (4 hex digits) and its hidraw node, as
# the kernel lays it out, for udevadm test. Links are absolute: the tree is mounted over /sys.
# Usage: fake-hidraw.sh ROOT VENDOR
set -euo pipefail
root=$1 vendor=$2
usb=devices/pci0000:00/0000:00:14.0/usb1/1-1
interface=$usb/1-1:1.0
hid=$interface/0003:${vendor^^}:3820.0001
node=$hid/hidraw/hidraw0
mkdir -p "$root/bus/usb" "$root/bus/hid" "$root/class/hidraw" "$root/$node"
printf '%s\n' "$vendor" >"$root/$usb/idVendor"
printf '3820\n' >"$root/$usb/idProduct"
printf 'MAJOR=189\nMINOR=1\nDEVNAME=bus/usb/001/002\nDEVTYPE=usb_device\n' >"$root/$usb/uevent"
printf 'DEVTYPE=usb_interface\nINTERFACE=3/0/0\n' >"$root/$interface/uevent"
printf 'HID_ID=0003:0000%s:00003820\n' "${vendor^^}" >"$root/$hid/uevent"
printf '247:0\n' >"$root/$node/dev"
printf 'MAJOR=247\nMINOR=0\nDEVNAME=hidraw0\n' >"$root/$node/uevent"
ln -s /sys/bus/usb "$root/$usb/subsystem"
ln -s /sys/bus/usb "$root/$interface/subsystem"
ln -s /sys/bus/hid "$root/$hid/subsystem"
ln -s /sys/class/hidraw "$root/$node/subsystem"
ln -s "/sys/$node" "$root/class/hidraw/hidraw0"
