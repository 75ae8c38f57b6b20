#!/usr/bin/env bash
# Installs what is missing, builds the release preset and runs every benchmark
# on the offscreen platform, printing the figures. Arguments go to each
# benchmark program, for example --benchmark_filter=Tick.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh bench
scripts/build.sh release
export QT_QPA_PLATFORM=offscreen
# TZ is left as the caller has it: unset, as on most desktops, the C library
# looks the local zone up in /etc/localtime, and that is what the clock
# figures show.
echo "Machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
echo "Qt: $(dpkg-query -W -f='${Version}' qt6-base-dev 2>/dev/null || echo unknown), build type RelWithDebInfo, TZ=${TZ-(unset)}"
for program in bench_model bench_file bench_window bench_memory bench_history bench_live bench_replay bench_postgres bench_tickgap; do
    echo
    echo "== $program"
    "build/release/benchmarks/$program" "$@"
done

echo
echo "== the real window under Xvfb (benchmarks/cpu_xvfb.sh)"
benchmarks/cpu_xvfb.sh

echo
echo "== the controller at 10,000 live rooms beside the dashboard (benchmarks/cpu_controller.sh)"
benchmarks/cpu_controller.sh
