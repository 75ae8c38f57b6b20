#!/usr/bin/env bash
# Checks a Debian package of the programs as a newcomer's machine meets it:
#
#   scripts/check_package.sh build/package/climate-dashboard_VERSION_amd64.deb
#
# Lists its control fields and contents, has lintian judge it (an error
# fails), then installs it into a bare Debian 12 root made for the purpose
# (debootstrap --variant=minbase from deb.debian.org into a temporary folder)
# with `dpkg -i` and `apt-get -f install`, as a person without the other
# packages would, and there checks that both programs answer --version, that
# the dashboard starts on the sample rooms (offscreen) and stops cleanly on
# SIGTERM, that its menu entry is valid, that the controller's unit is
# installed and not enabled, and that a purge leaves none of its files.
# Everything it downloads stays in the temporary folder, which it removes.
# Needs root (debootstrap, chroot) and the Debian mirror.
set -euo pipefail
self=$(realpath "${BASH_SOURCE[0]}")
cd "$(dirname "$0")/.."
(($# == 1)) && [[ -f $1 ]] || {
    echo "usage: $0 PACKAGE.deb" >&2
    exit 2
}
deb=$(realpath "$1")
[[ $(id -u) -eq 0 ]] || {
    echo "$0: needs root, to make and enter the clean root" >&2
    exit 2
}
# The clean root's mounts are made in a mount namespace of the script's own,
# so that they go with it, however it ends, and the machine's own mounts and
# files are never touched.
if [[ -z ${CLIMATE_PACKAGE_UNSHARED:-} ]]; then
    exec env CLIMATE_PACKAGE_UNSHARED=1 unshare --mount --propagation private "$self" "$deb"
fi
scripts/setup.sh package
mirror=http://deb.debian.org/debian

section() { echo; echo "== $*"; }
fail() { echo "FAIL: $*" >&2; exit 1; }

section "dpkg-deb --info $(basename "$deb")"
dpkg-deb --info "$deb"
section "dpkg-deb --contents"
dpkg-deb --contents "$deb"
echo "package: $(du -k "$deb" | cut -f1) KiB, installed: $(dpkg-deb --field "$deb" Installed-Size) KiB"

section "lintian"
# Warnings are shown and allowed; an error fails the check.
lintian --fail-on error --display-info "$deb" || fail "lintian reports errors"

root=$(mktemp -d "${TMPDIR:-/var/tmp}/climate-package-root.XXXXXX")
# It is the root folder in there: apt's own user must get through it.
chmod 755 "$root"
mounted=()
cleanup() {
    local point
    for point in "${mounted[@]}"; do umount -l "$point" 2>/dev/null || true; done
    rm -rf --one-file-system "$root"
    rm -f "$root.debootstrap.log"
}
trap cleanup EXIT

section "a bare Debian 12 root in $root"
start=$SECONDS
debootstrap --variant=minbase bookworm "$root" "$mirror" >"$root.debootstrap.log" 2>&1 \
    || { tail -20 "$root.debootstrap.log"; fail "debootstrap"; }
echo "made in $((SECONDS - start)) s"
# The machine's name servers, seen read-only from inside the root.
touch "$root/etc/resolv.conf"
mount --bind /etc/resolv.conf "$root/etc/resolv.conf" && mounted=("$root/etc/resolv.conf" "${mounted[@]}")
mount -o remount,bind,ro "$root/etc/resolv.conf"
mount --bind /proc "$root/proc" && mounted=("$root/proc" "${mounted[@]}")
mount --bind /dev "$root/dev" && mounted=("$root/dev" "${mounted[@]}")
mount --bind /dev/pts "$root/dev/pts" && mounted=("$root/dev/pts" "${mounted[@]}")
cp "$deb" "$root/tmp/"

inside() {
    chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb \
        PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive "$@"
}

section "dpkg -i, then apt-get -f install"
start=$SECONDS
# dpkg installs the package and leaves it unconfigured for want of its
# dependencies; apt-get -f install brings them and configures it.
inside dpkg -i "/tmp/$(basename "$deb")" || true
inside apt-get update -q
inside apt-get -f install -y -q --no-install-recommends
[[ $(inside dpkg-query -W -f='${Status}' climate-dashboard) == "install ok installed" ]] \
    || fail "the package is not installed in the clean root"
echo "installed in $((SECONDS - start)) s"

section "the installed programs"
for program in climate-dashboard climate-controller; do
    path=$(inside sh -c "command -v $program") || fail "$program is on no PATH"
    [[ $path == /usr/bin/$program ]] || fail "$program is $path, not /usr/bin/$program"
    version=$(inside "$program" --version) || fail "$program --version failed"
    echo "$program --version: $version"
    [[ $version == *"$(dpkg-deb --field "$deb" Version | cut -d- -f1)"* ]] \
        || fail "$program --version does not say the package's version"
done

# The dashboard on the sample rooms, as the manual page says; a SIGTERM ends
# it with status 0 (--preserve-status passes that on). A missing plugin or
# library ends it at once, with Qt's reason.
output=$(inside sh -c 'mkdir -p /tmp/rooms && cd /tmp/rooms \
    && cp /usr/share/climate-dashboard/rooms.json test \
    && QT_QPA_PLATFORM=offscreen timeout --preserve-status -s TERM 3 climate-dashboard 2>&1') \
    || fail "the dashboard did not run until stopped: $output"
if grep -qiE 'could not|cannot|failed|error' <<<"$output"; then
    fail "the dashboard said: $output"
fi
[[ -z $output ]] || echo "$output"
echo "climate-dashboard ran on the sample rooms and stopped on SIGTERM with status 0"

unit=$root/lib/systemd/system/climate-controller.service
[[ -f $unit ]] || fail "no /lib/systemd/system/climate-controller.service"
grep -qx 'ExecStart=/usr/bin/climate-controller .*' "$unit" \
    || fail "the unit's ExecStart is not /usr/bin/climate-controller: $(grep ExecStart= "$unit")"
if compgen -G "$root/etc/systemd/system/*.wants/climate-controller.service" >/dev/null; then
    fail "the package enabled the controller's unit"
fi
echo "the unit runs /usr/bin/climate-controller and is installed, not enabled"

entry=$root/usr/share/applications/climate-dashboard.desktop
said=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $said"
! grep -qE 'error|warning' <<<"$said" || fail "desktop-file-validate: $said"
echo "the menu entry is valid${said:+ ($said)}"

# Its maintainer scripts, on their way out: removed and purged, it leaves
# nothing of its own behind.
inside dpkg --purge climate-dashboard >/dev/null || fail "dpkg --purge climate-dashboard failed"
for file in usr/bin/climate-dashboard usr/bin/climate-controller lib/systemd/system/climate-controller.service; do
    [[ ! -e $root/$file ]] || fail "/$file is left after the purge"
done
echo "purged, it leaves none of its files"

section "the package checks out"
