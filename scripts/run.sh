#!/usr/bin/env bash
# Installs what is missing, builds the optimised program, and starts the
# dashboard on the sample rooms. The program reads the room file "test" from
# its working directory, build/run unless CLIMATE_RUN_DIR names another; the
# first run copies examples/rooms.json there, later runs keep what is in it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh run
scripts/build.sh app
program=$PWD/build/app/src/climate-dashboard
rundir=${CLIMATE_RUN_DIR:-build/run}
mkdir -p "$rundir"
[[ -e $rundir/test ]] || cp examples/rooms.json "$rundir/test"
cd "$rundir"
exec "$program" "$@"
