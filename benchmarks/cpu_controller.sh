#!/usr/bin/env bash
# What the controller costs at a building's size: climate-controller over a
# room file of 10,000 rooms, live through a Mosquitto broker of its own on a
# free port of 127.0.0.1, recording its history into an SQLite file, while a
# publisher sends 30,000 readings per second over the rooms' topics. After a
# warm-up it reads the CPU time (utime + stime from /proc/PID/stat) of the
# program over the measuring time and prints it as a share of one core, with
# its ticks per second (counted by benchmarks' tickprobe library, preloaded).
# Then the same for the dashboard, on the offscreen platform, with the same
# options and the same rooms as its `test` file, for comparison. The broker's
# and the publisher's shares are printed beside them. Prints figures only;
# it never fails on a time.
#
# Usage: benchmarks/cpu_controller.sh [options]
#   --program PATH    the controller (default build/release/src/controller/climate-controller)
#   --dashboard PATH  the dashboard (default build/release/src/climate-dashboard); "none" skips it
#   --publisher PATH  the publisher (default build/release/benchmarks/bench_publisher)
#   --probe PATH      the probe library (default build/release/benchmarks/libclimate_tickprobe.so)
#   --no-probe        run without the probe (no tick rate)
#   --rooms N         rooms in the file (default 10000)
#   --rate N          readings per second (default 30000)
#   --seconds N       measuring time (default 20)
#   --warmup N        seconds between the first tick under load and the measuring (default 10)
set -euo pipefail
cd "$(dirname "$0")/.."
source benchmarks/benchlib.sh

program=build/release/src/controller/climate-controller
dashboard=build/release/src/climate-dashboard
publisher=build/release/benchmarks/bench_publisher
probe=build/release/benchmarks/libclimate_tickprobe.so
use_probe=1
rooms=10000
rate=30000
seconds=20
warmup=10
while [[ $# -gt 0 ]]; do
    case $1 in
    --program) program=$2; shift 2 ;;
    --dashboard) dashboard=$2; shift 2 ;;
    --publisher) publisher=$2; shift 2 ;;
    --probe) probe=$2; shift 2 ;;
    --no-probe) use_probe=0; shift ;;
    --rooms) rooms=$2; shift 2 ;;
    --rate) rate=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --warmup) warmup=$2; shift 2 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
    esac
done

need_tools mosquitto python3
program=$(realpath "$program")
publisher=$(realpath "$publisher")
[[ -x $program ]] || { echo "no controller at $program" >&2; exit 1; }
[[ -x $publisher ]] || { echo "no publisher at $publisher (build the release preset)" >&2; exit 1; }
if [[ $dashboard != none ]]; then
    dashboard=$(realpath "$dashboard")
    [[ -x $dashboard ]] || { echo "no dashboard at $dashboard" >&2; exit 1; }
fi
if ((use_probe)); then
    probe=$(realpath "$probe")
    [[ -f $probe ]] || { echo "no probe at $probe (build the release preset)" >&2; exit 1; }
fi

work=$(mktemp -d)
broker_pid=
app_pid=
publisher_pid=
stop_all() {
    stop_pid "$publisher_pid"
    stop_pid "$app_pid"
    stop_pid "$broker_pid"
    publisher_pid= app_pid= broker_pid=
    return 0
}
trap 'stop_all; rm -rf "$work"' EXIT

# The sample's rooms over and over, each named "Aula N", so that its topic id
# is aula_N, the publisher's.
make_rooms "$rooms" "$work/rooms.json" aula

probe_ticks() {
    local line
    [[ -s $work/probe ]] || { echo 0; return; }
    line=$(<"$work/probe")
    read -r -a words <<<"$line"
    echo "${words[1]}"
}

clock_ticks=$(getconf CLK_TCK)

# One run of a program (controller or dashboard): prints its line of figures.
run_one() {
    local name=$1
    shift
    local rundir=$work/$name
    mkdir -p "$rundir"
    cp "$work/rooms.json" "$rundir/test"
    start_broker "$work/broker"
    local port=$broker_port
    local arguments=("${@//@BROKER@/127.0.0.1:$port}")
    rm -f "$work/probe"
    (
        cd "$rundir"
        if ((use_probe)); then
            export LD_PRELOAD=$probe CLIMATE_PROBE_FILE=$work/probe
        fi
        export QT_QPA_PLATFORM=offscreen
        exec "${arguments[@]}"
    ) >"$rundir/program.log" 2>&1 &
    app_pid=$!

    # The start: until the first tick (with the probe), or a fixed pause.
    if ((use_probe)); then
        for _ in $(seq 1200); do
            (($(probe_ticks) > 0)) && break
            kill -0 "$app_pid" 2>/dev/null || break
            sleep 0.1
        done
    else
        sleep 15
    fi
    if ! kill -0 "$app_pid" 2>/dev/null; then
        echo "$name stopped before it was measured:" >&2
        cat "$rundir/program.log" >&2
        exit 1
    fi

    # Readings for the warm-up, the measuring and a margin; then it stops by itself.
    "$publisher" "$port" "$rooms" "$rate" $((warmup + seconds + 5)) >"$rundir/publisher.log" 2>&1 &
    publisher_pid=$!
    sleep "$warmup"

    local start end app0 app1 b0 b1 p0 p1 t0 t1
    start=$(now)
    app0=$(cpu_ticks "$app_pid") b0=$(cpu_ticks "$broker_pid") p0=$(cpu_ticks "$publisher_pid")
    t0=$(probe_ticks)
    sleep "$seconds"
    app1=$(cpu_ticks "$app_pid") b1=$(cpu_ticks "$broker_pid") p1=$(cpu_ticks "$publisher_pid")
    t1=$(probe_ticks)
    end=$(now)
    wait "$publisher_pid" || true
    publisher_pid=
    stop_pid "$app_pid"
    app_pid=
    stop_pid "$broker_pid"
    broker_pid=

    python3 - "$name" "$start" "$end" "$clock_ticks" "$app0" "$app1" "$b0" "$b1" "$p0" "$p1" \
        "$t0" "$t1" "$use_probe" "$(cat "$rundir/publisher.log")" <<'PY'
import sys

a = sys.argv[1:]
elapsed = float(a[2]) - float(a[1])
hz = int(a[3])
share = lambda t0, t1: 100.0 * (int(t1) - int(t0)) / hz / elapsed
ticks = "%.2f" % ((int(a[11]) - int(a[10])) / elapsed) if a[12] == "1" else "-"
print("%-11s %9.2f %9.2f %10.2f %8s   %s" % (a[0], share(a[4], a[5]), share(a[6], a[7]),
                                           share(a[8], a[9]), ticks, a[13]))
PY
}

echo "controller: $program"
echo "dashboard: $dashboard"
echo "probe: $( ((use_probe)) && echo "$probe" || echo none)"
echo "$(nproc) CPUs, load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "$rooms rooms, $rate readings/s over their topics, history in SQLite, a broker of its own on 127.0.0.1 for each run"
echo "measuring ${seconds} s after ${warmup} s of warm-up under load, clock tick 1/${clock_ticks} s"
echo
echo "program      program%  broker%  publisher%  ticks/s   publisher"
run_one controller "$program" --broker @BROKER@ --rooms "$work/controller/test" \
    --history "$work/controller/history.sqlite"
if [[ $dashboard != none ]]; then
    run_one dashboard "$dashboard" --broker @BROKER@ \
        --history "$work/dashboard/history.sqlite"
fi
echo
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
