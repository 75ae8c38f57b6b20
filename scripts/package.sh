#!/usr/bin/env bash
# Builds the Debian package of both programs, optimised and with Debian's
# hardening flags, into build/package/:
#
#   scripts/package.sh            # climate-dashboard_VERSION_amd64.deb
#   scripts/package.sh --check    # and checks it (scripts/check_package.sh)
#
# Install it with `apt install ./build/package/climate-dashboard_*.deb`.
set -euo pipefail
cd "$(dirname "$0")/.."
check=
case ${1:-} in
    '') ;;
    --check) check=1 ;;
    *)
        echo "usage: $0 [--check]" >&2
        exit 2
        ;;
esac
scripts/setup.sh package

# dpkg-buildflags: the flags Debian builds its own packages with (stack
# protector, fortified functions, read-only relocations bound at start:
# hardening=+all), and the source folder mapped out of the debugging paths.
# Given on every configure, since the first one's would stay in the cache.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
cmake --preset package \
    -DCMAKE_CXX_FLAGS="$cxxflags" \
    -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >/dev/null
# CMAKE_BUILD_PARALLEL_LEVEL, where set, shares the machine.
cmake --build --preset package --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
rm -f build/package/climate-dashboard_*.deb
(cd build/package && cpack -G DEB)
deb=$(ls build/package/climate-dashboard_*.deb)
echo "Package: $deb ($(du -k "$deb" | cut -f1) KiB)"
[[ -z $check ]] || scripts/check_package.sh "$deb"
