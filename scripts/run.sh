#!/usr/bin/env bash
# Installs what is missing, builds, and starts the dashboard on the sample rooms.
# The program reads the room file "test" from its working directory; the first
# run copies examples/rooms.json there, later runs keep what is in it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh default
rundir=build/run
mkdir -p "$rundir"
[[ -e $rundir/test ]] || cp examples/rooms.json "$rundir/test"
cd "$rundir"
exec ../default/src/climate-dashboard "$@"
