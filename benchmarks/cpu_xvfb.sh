#!/usr/bin/env bash
# What the real window costs while it runs: the dashboard on an X server of its
# own (Xvfb), over room files of 8 (the sample), 200 and 1,000 rooms. After a
# warm-up it reads the CPU time (utime + stime from /proc/PID/stat) of the
# program and of the X server over a measuring time and prints each as a share
# of one core. The tick rate, the paints and the pixels sent to the X server
# come from benchmarks' tickprobe library, preloaded into the program; the
# program itself is not changed and prints nothing more.
#
# Usage: benchmarks/cpu_xvfb.sh [options]
#   --program PATH   the dashboard (default build/release/src/climate-dashboard)
#   --probe PATH     the probe library (default build/release/benchmarks/libclimate_tickprobe.so)
#   --no-probe       run without the probe (no tick rate); to see what it costs
#   --rooms "N ..."  room counts (default "8 200 1000"; 8 is the sample file)
#   --seconds N      measuring time per run (default 20)
#   --warmup N       seconds between the first tick and the measuring (default 5)
#   --repeat N       runs per room count (default 1)
#   --screen WxHxD   the X screen (default 1920x1080x24)
set -euo pipefail
cd "$(dirname "$0")/.."
source benchmarks/benchlib.sh

program=build/release/src/climate-dashboard
probe=build/release/benchmarks/libclimate_tickprobe.so
use_probe=1
room_counts="8 200 1000"
seconds=20
warmup=5
repeat=1
screen=1920x1080x24
while [[ $# -gt 0 ]]; do
    case $1 in
    --program) program=$2; shift 2 ;;
    --probe) probe=$2; shift 2 ;;
    --no-probe) use_probe=0; shift ;;
    --rooms) room_counts=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --warmup) warmup=$2; shift 2 ;;
    --repeat) repeat=$2; shift 2 ;;
    --screen) screen=$2; shift 2 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
    esac
done

need_tools Xvfb xdotool python3
program=$(realpath "$program")
[[ -x $program ]] || { echo "no program at $program" >&2; exit 1; }
if ((use_probe)); then
    probe=$(realpath "$probe")
    [[ -f $probe ]] || { echo "no probe at $probe (build the release preset)" >&2; exit 1; }
fi

work=$(mktemp -d)
xvfb_pid=
app_pid=
stop_run() {
    stop_pid "$app_pid"
    stop_pid "$xvfb_pid"
    app_pid=
    xvfb_pid=
    return 0
}
trap 'stop_run; rm -rf "$work"' EXIT

# One field of the probe's line, such as "ticks".
probe_count() {
    local name=$1 line
    [[ -s $work/probe ]] || { echo 0; return; }
    line=$(<"$work/probe")
    read -r -a words <<<"$line"
    for ((i = 0; i + 1 < ${#words[@]}; i += 2)); do
        [[ ${words[i]} == "$name" ]] && { echo "${words[i + 1]}"; return; }
    done
    echo 0
}

clock_ticks=$(getconf CLK_TCK)
results=$work/results
: >"$results"

# One run: prints "rooms program% xserver% total% ticks/s paints/s painted put puts copied".
run_once() {
    local rooms=$1 rundir=$work/run
    rm -rf "$rundir"
    mkdir -p "$rundir"
    make_rooms "$rooms" "$rundir/test"

    : >"$work/display"
    Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset 3>"$work/display" \
        >"$work/xvfb.log" 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 100); do
        [[ -s $work/display ]] && break
        sleep 0.1
    done
    local display
    display=$(head -n 1 "$work/display")
    [[ -n $display ]] || { echo "Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }

    rm -f "$work/probe"
    (
        cd "$rundir"
        unset WAYLAND_DISPLAY
        export DISPLAY=":$display" QT_QPA_PLATFORM=xcb
        if ((use_probe)); then
            export LD_PRELOAD=$probe CLIMATE_PROBE_FILE=$work/probe
        fi
        exec "$program"
    ) >"$work/program.log" 2>&1 &
    app_pid=$!

    DISPLAY=":$display" timeout 60 xdotool search --sync --onlyvisible --name '^MainWindow$' \
        >/dev/null || { echo "no window within 60 s" >&2; cat "$work/program.log" >&2; exit 1; }
    if ((use_probe)); then
        for _ in $(seq 300); do
            (($(probe_count ticks) > 0)) && break
            sleep 0.1
        done
    fi
    sleep "$warmup"

    local start end app0 app1 x0 x1 ticks0 ticks1 paints0 paints1 painted0 painted1
    local put0 put1 puts0 puts1 copied0 copied1
    start=$(now)
    app0=$(cpu_ticks "$app_pid")
    x0=$(cpu_ticks "$xvfb_pid")
    ticks0=$(probe_count ticks) paints0=$(probe_count paints) painted0=$(probe_count painted)
    put0=$(probe_count put) puts0=$(probe_count puts) copied0=$(probe_count copied)
    sleep "$seconds"
    app1=$(cpu_ticks "$app_pid")
    x1=$(cpu_ticks "$xvfb_pid")
    end=$(now)
    ticks1=$(probe_count ticks) paints1=$(probe_count paints) painted1=$(probe_count painted)
    put1=$(probe_count put) puts1=$(probe_count puts) copied1=$(probe_count copied)
    stop_run

    python3 - "$rooms" "$start" "$end" "$clock_ticks" "$app0" "$app1" "$x0" "$x1" \
        "$ticks0" "$ticks1" "$paints0" "$paints1" "$painted0" "$painted1" \
        "$put0" "$put1" "$puts0" "$puts1" "$copied0" "$copied1" "$use_probe" <<'EOF'
import sys

a = sys.argv[1:]
rooms = int(a[0])
elapsed = float(a[2]) - float(a[1])
hz = int(a[3])
share = lambda t0, t1: 100.0 * (int(t1) - int(t0)) / hz / elapsed
rate = lambda c0, c1: (int(c1) - int(c0)) / elapsed
app, x = share(a[4], a[5]), share(a[6], a[7])
if a[20] == "1":
    probe = "%7.2f %8.1f %10.3f %10.3f %7.1f %10.3f" % (
        rate(a[8], a[9]), rate(a[10], a[11]), rate(a[12], a[13]) / 1e6,
        rate(a[14], a[15]) / 1e6, rate(a[16], a[17]), rate(a[18], a[19]) / 1e6)
else:
    probe = "%7s %8s %10s %10s %7s %10s" % (("-",) * 6)
print("%6d %9.2f %9.2f %9.2f %s" % (rooms, app, x, app + x, probe))
EOF
}

echo "program: $program"
echo "probe: $( ((use_probe)) && echo "$probe" || echo none)"
echo "$(nproc) CPUs, load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "measuring ${seconds} s after ${warmup} s of warm-up, X screen $screen, clock tick 1/${clock_ticks} s"
echo
header=" rooms  program%  xserver%    total%  ticks/s paints/s painted_Mpx/s put_Mpx/s puts/s copied_Mpx/s"
echo "$header"
for ((run = 1; run <= repeat; ++run)); do
    for rooms in $room_counts; do
        # Not in a pipeline: the exit trap has to know the processes of the run.
        run_once "$rooms" >"$work/line"
        cat "$work/line"
        cat "$work/line" >>"$results"
    done
done

if ((repeat > 1)); then
    echo
    echo "median (min to max) over $repeat runs, % of one core"
    python3 - "$results" <<'EOF'
import statistics
import sys

runs = {}
for line in open(sys.argv[1]):
    fields = line.split()
    runs.setdefault(int(fields[0]), []).append(fields[1:])
print(" rooms  program              xserver              total                ticks/s")
for rooms, rows in runs.items():
    cells = []
    for column in range(4):
        values = sorted(float(row[column]) for row in rows if row[column] != "-")
        if not values:
            cells.append("%-20s" % "-")
            continue
        cells.append("%-20s" % ("%.2f (%.2f-%.2f)" % (statistics.median(values), values[0], values[-1])))
    print("%6d  %s" % (rooms, " ".join(cells)))
EOF
fi
echo
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
