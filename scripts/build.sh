#!/usr/bin/env bash
# Configures and builds into build/ (or $CLIMATE_BUILD_DIR) with the given preset.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-default}
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" --parallel "$(nproc)"
