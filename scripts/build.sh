#!/usr/bin/env bash
# Configures and builds the given preset (default unless given) into build/PRESET.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-default}
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" --parallel "$(nproc)"
