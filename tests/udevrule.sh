#!/usr/bin/env bash
# udevrule.sh - udev itself reads the installed tracker rule and applies it to emulated devices:
# the tracker gets the uaccess tag early enough for the seat rules to act on it (they hand the
# seat's user the device), other devices get nothing, and the rule sets no mode, group or owner.
# Usage: tests/udevrule.sh BUILD_DIR
#
# `udevadm test` runs the real rules on a device of a umockdev testbed. To make it read this
# rule and nothing of the machine's own configuration, and write nothing outside, it runs in a
# mount namespace with the rule over /etc/udev/rules.d and empty /run and /dev. Where none can
# be made (not root; a chroot, whose root is not a mount point; a container without the right)
# the test is skipped (status 77).
set -euo pipefail
if [[ $# -ne 1 ]]; then
    echo "usage: $0 BUILD_DIR" >&2
    exit 2
fi
build=$1
# The ability itself is tried, as the test uses it: root alone does not promise it.
if ! why=$(unshare -m --propagation private mount -t tmpfs none /run 2>&1); then
    echo "udevrule: SKIP: cannot make a private mount namespace here (${why%%$'\n'*})"
    exit 77
fi
for tool in udevadm umockdev-run unshare; do
    if ! command -v "$tool" >/dev/null; then
        echo "udevrule: $tool is missing; run scripts/setup.sh" >&2
        exit 1
    fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
DESTDIR="$work/dest" cmake --install "$build" --prefix /usr >/dev/null
mkdir "$work/rules"
cp "$work"/dest/usr/lib/udev/rules.d/*.rules "$work/rules/"
rule=$(cd "$work/rules" && ls)

syspath=/devices/pci0000:00/0000:00:14.0/usb1/1-1
# A USB device node as the kernel announces it; the seat rules act only on devices with a node.
device() { # VENDOR PRODUCT DEVTYPE
    cat <<DEVICE
P: $syspath
N: bus/usb/001/002
E: DEVNAME=/dev/bus/usb/001/002
E: DEVTYPE=$3
E: SUBSYSTEM=usb
E: BUSNUM=001
E: DEVNUM=002
E: MAJOR=189
E: MINOR=1
A: idVendor=$1\n
A: idProduct=$2\n
A: busnum=1\n
A: devnum=2\n
DEVICE
}

# What udev does for the device on "add", as `udevadm test` tells it.
udev_test() { # DEVICE_FILE
    unshare -m bash -ec '
        mkdir -p "$1/dev"
        mount -t tmpfs none "$1/dev"
        touch "$1/dev/null"
        mount --bind /dev/null "$1/dev/null"
        mount --rbind "$1/dev" /dev
        mount --bind "$1/rules" /etc/udev/rules.d
        mount -t tmpfs none /run
        umockdev-run -d "$2" -- udevadm test --action=add "/sys$3"' \
        udev-test "$work" "$1" "$syspath" 2>&1
}

failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}

# name | vendor | product | devtype | tagged
cases=(
    "the tracker|0f44|ef12|usb_device|yes"
    "another product of the vendor|0f44|ef13|usb_device|no"
    "another vendor's device with the product id|0f45|ef12|usb_device|no"
    "not a whole USB device|0f44|ef12|usb_interface|no"
)
for row in "${cases[@]}"; do
    IFS='|' read -r name vendor product devtype tagged <<<"$row"
    device "$vendor" "$product" "$devtype" >"$work/device"
    out=$(udev_test "$work/device") || { fail "$name: udevadm test failed:"; echo "$out"; continue; }
    if ! grep -q "Reading rules file: /etc/udev/rules.d/$rule" <<<"$out"; then
        fail "$name: udev did not read $rule"
        echo "$out"
        continue
    fi
    tags=$(sed -n 's/^CURRENT_TAGS=//p' <<<"$out")
    runs_uaccess=no
    grep -qx "run: 'uaccess'" <<<"$out" && runs_uaccess=yes
    if [[ "$tagged" == yes ]]; then
        [[ "$tags" == *:uaccess:* ]] || fail "$name: tags '$tags' lack uaccess"
        # Tagged before 73-seat-late.rules runs, so that the seat's user gets an ACL.
        [[ "$runs_uaccess" == yes ]] || fail "$name: the seat rules do not act on it"
    else
        [[ "$tags" != *:uaccess:* ]] || fail "$name: tagged uaccess ('$tags')"
        [[ "$runs_uaccess" == no ]] || fail "$name: the seat rules act on it"
    fi
    # Access goes to the seat's user alone: the rule must not widen the node's mode or group.
    if grep -E "/etc/udev/rules.d/$rule:[0-9]+ (MODE|GROUP|OWNER)" <<<"$out"; then
        fail "$name: $rule sets a mode, group or owner"
    fi
    echo "ok: $name (tags '$tags')"
done
exit "$failed"
