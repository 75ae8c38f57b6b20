#!/usr/bin/env bash
# Installs the Debian packages that a command needs, if any are missing. Safe
# to run again: it does nothing when everything is there.
#
#   scripts/setup.sh [GROUP...]
#   scripts/setup.sh --list [GROUP...]    # names the packages, installs nothing
#
# The groups build on each other; each command asks for what it does:
#   run      building and running the programs (scripts/run.sh; the default)
#   test     run, and what the tests start and look with (scripts/test.sh)
#   bench    test, and the benchmark library (scripts/bench.sh)
#   fuzz     run, and clang with libFuzzer (scripts/fuzz.sh)
#   package  run, and the Debian package's tools (scripts/package.sh)
# Every package is named once, in the first group that needs it.
set -euo pipefail

run=(
    g++ cmake ninja-build pkg-config
    qt6-base-dev qt6-base-dev-tools
    # A fixed-pitch family for the readings, on machines that have no fonts yet.
    fonts-dejavu-core
    # The window on an X screen: Debian ships Qt's platform plugins apart.
    qt6-qpa-plugins
    # The window's icon is an SVG: Qt's SVG icon engine.
    libqt6svg6
    # The history: QtSql with its SQLite driver, and Qt Charts, whose CMake
    # package needs Qt's OpenGL one (Debian's qt6-charts-dev does not pull it in).
    libqt6sql6-sqlite qt6-charts-dev libqt6opengl6-dev
    # The history on a PostgreSQL server: Qt's driver for it, and libpq itself,
    # with which the history asks a server that stopped answering whether it is
    # there and ends the wait of a statement on it. The server is not needed.
    libqt6sql6-psql libpq-dev
    # Qt's own texts in Spanish, like the program's.
    qt6-translations-l10n
    # Live mode talks MQTT through the broker's own client library, and checks
    # the broker's certificate through OpenSSL's.
    libmosquitto-dev libssl-dev
    # The controller tells systemd it is ready and alive; it builds without it too.
    libsystemd-dev
)
test=(
    # The window tests run the program in a virtual X screen and look at it.
    xvfb xauth x11-utils xdotool imagemagick
    # The smoke test closes the window as a window manager would, through libX11.
    python3
    # The clock test moves the process between time zones by name.
    tzdata
    # The tests hold a history file locked from the sqlite3 program.
    sqlite3
    # A PostgreSQL cluster of each test's own on 127.0.0.1; openssl makes the
    # certificates of the server and of the broker that speak TLS.
    postgresql openssl
    # The live tests and benchmarks start a broker of their own and watch it
    # with its command-line clients.
    mosquitto mosquitto-clients
    # The controller's metrics are checked with Prometheus's own promtool;
    # the package's server is not started by the tests.
    prometheus
)
bench=(
    libbenchmark-dev
    # tickgap_net.sh joins two network namespaces of its own with a veth pair,
    # and stops the server's processes, found by their parent.
    iproute2 procps
)
fuzz=(
    clang libclang-rt-14-dev
)
package=(
    # dpkg-shlibdeps works out the package's dependencies; dpkg-buildflags
    # gives Debian's hardening flags.
    dpkg-dev
    lintian
    # The menu entry checked as desktops read it.
    desktop-file-utils
    # The clean root the package is installed into.
    debootstrap
)

list=
if [[ ${1:-} == --list ]]; then
    list=1
    shift
fi
packages=()
(($# > 0)) || set -- run
for group in "$@"; do
    case $group in
        run) packages+=("${run[@]}") ;;
        test) packages+=("${run[@]}" "${test[@]}") ;;
        bench) packages+=("${run[@]}" "${test[@]}" "${bench[@]}") ;;
        fuzz) packages+=("${run[@]}" "${fuzz[@]}") ;;
        package) packages+=("${run[@]}" "${package[@]}") ;;
        # Each group alone, for the check that a package is named only once.
        only-run | only-test | only-bench | only-fuzz | only-package)
            declare -n own=${group#only-}
            packages+=("${own[@]}")
            unset -n own
            ;;
        *)
            echo "setup.sh: unknown group '$group' (run, test, bench, fuzz, package)" >&2
            exit 2
            ;;
    esac
done

if [[ $list ]]; then
    printf '%s\n' "${packages[@]}"
    exit 0
fi

missing=()
for package in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    [[ $status == "install ok installed" ]] || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0
# A package asked for by two groups is installed once.
read -r -a missing <<<"$(printf '%s\n' "${missing[@]}" | sort -u | tr '\n' ' ')"

sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
