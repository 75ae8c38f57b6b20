#!/usr/bin/env bash
# Installs what is missing, builds, and starts the dashboard on the sample rooms.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh default
echo "The dashboard is not there yet: this command only builds for now."
