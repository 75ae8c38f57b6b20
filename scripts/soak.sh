#!/usr/bin/env bash
# Runs the dashboard window over 1000 rooms for TICKS ticks (20000 unless
# given) on the offscreen platform and fails if its resident memory grows by
# more than 5 % after the warm-up:
#
#   scripts/soak.sh [TICKS [ROOMS]]
#
# The ticks are driven back to back, not every 100 ms; with 1000 rooms one
# tick of the window takes about a tenth of a second, so 20000 ticks run for
# about 35 minutes.
set -euo pipefail
cd "$(dirname "$0")/.."
ticks=${1:-20000}
rooms=${2:-1000}
scripts/setup.sh run
scripts/build.sh ci >/dev/null
QT_QPA_PLATFORM=offscreen build/ci/tests/soak/climate-soak "$ticks" "$rooms"
