#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need, if any
# are missing. Safe to run again: it does nothing when everything is there.
set -euo pipefail

packages=(
    g++ cmake ninja-build pkg-config
    qt6-base-dev qt6-base-dev-tools
    # A fixed-pitch family for the readings, on machines that have no fonts yet.
    fonts-dejavu-core
    # The window tests run the program in a virtual X screen and look at it.
    xvfb xauth x11-utils xdotool imagemagick
    # The smoke test closes the window as a window manager would, through libX11.
    python3
    # The clock test moves the process between time zones by name.
    tzdata
    # The history: QtSql with its SQLite driver, and Qt Charts, whose CMake
    # package needs Qt's OpenGL one (Debian's qt6-charts-dev does not pull it in).
    # The tests hold a history file locked from the sqlite3 program.
    libqt6sql6-sqlite qt6-charts-dev libqt6opengl6-dev sqlite3
    # The history on a PostgreSQL server: Qt's driver for it, and the server
    # itself, a cluster of which each test starts on 127.0.0.1; openssl makes
    # the certificate of the one that speaks TLS.
    libqt6sql6-psql postgresql openssl
    # libpq itself: the history asks a server that stopped answering whether
    # it is there, and ends the wait of a statement on it.
    libpq-dev
    # Qt's own texts in Spanish, like the program's.
    qt6-translations-l10n
    # The chart of a replay of a room's history.
    qt6-charts-dev
    # The benchmarks of scripts/bench.sh.
    libbenchmark-dev
    # Live mode talks MQTT through the broker's own client library, and checks
    # the broker's certificate through OpenSSL's.
    libmosquitto-dev libssl-dev
    # The live tests and benchmarks start a broker of their own, watch it with
    # its command-line clients and make their TLS certificates.
    mosquitto mosquitto-clients openssl
    # The controller tells systemd it is ready and alive; it builds without it too.
    libsystemd-dev
)
if [[ ${CLIMATE_EXTRA_PACKAGES:-} ]]; then
    read -r -a extra <<<"$CLIMATE_EXTRA_PACKAGES"
    packages+=("${extra[@]}")
fi

missing=()
for package in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    [[ $status == "install ok installed" ]] || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
