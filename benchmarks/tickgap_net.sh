#!/usr/bin/env bash
# The driver's ticks through the network faults a building's server meets,
# watched from the broker: the dashboard (offscreen) and the controller, live
# through a Mosquitto broker on 127.0.0.1 and recording into a PostgreSQL
# server on the far side of a veth pair, while bench_fanwatch keeps every fan
# ramping and times the commands (one per room and tick when the driver keeps
# its 100 ms). Each run is one program, one room count and one fault:
#
#   none       the server answers
#   stopped    the server's processes stopped (SIGSTOP) for 60 s
#   partition  the link to the server down for 90 s
#   silent     the history's address accepts connections and never answers
#   drops      the history's address drops every packet
#   noname     the history is named by a host name, and the name server drops
#              every query
#   locked     the history in an SQLite file, which the sqlite3 program holds
#              locked (BEGIN EXCLUSIVE) for 10 s
#
# It runs in a network and mount namespace of its own (unshare, as root):
# the server's namespace and the veth pair, the addresses 10.77.0.0/24 and
# the resolv.conf it binds over /etc/resolv.conf exist only there and go with
# it. Nothing leaves the machine, and its own configuration is not touched.
# Prints figures only; it never fails on a time.
#
# Usage: benchmarks/tickgap_net.sh [options] [FAULT ...]
#   --dashboard PATH   (default build/release/src/climate-dashboard; "none" skips it)
#   --controller PATH  (default build/release/src/controller/climate-controller; "none" skips it)
#   --watch PATH       (default build/release/benchmarks/bench_fanwatch)
#   --rooms "N ..."    room counts (default "200 1000")
#   --quick            shorter faults (20 s) and runs, to try the script
set -euo pipefail
cd "$(dirname "$0")/.."
source benchmarks/benchlib.sh

dashboard=build/release/src/climate-dashboard
controller=build/release/src/controller/climate-controller
watch=build/release/benchmarks/bench_fanwatch
room_counts="200 1000"
quick=0
faults=()
arguments=("$@")
while [[ $# -gt 0 ]]; do
    case $1 in
    --dashboard) dashboard=$2; shift 2 ;;
    --controller) controller=$2; shift 2 ;;
    --watch) watch=$2; shift 2 ;;
    --rooms) room_counts=$2; shift 2 ;;
    --quick) quick=1; shift ;;
    none | stopped | partition | silent | drops | noname | locked) faults+=("$1"); shift ;;
    *) echo "unknown option or fault: $1" >&2; exit 2 ;;
    esac
done
((${#faults[@]})) || faults=(none stopped partition silent drops noname locked)

here="$(readlink /proc/self/ns/net) $(readlink /proc/self/ns/mnt)"
if [[ -z ${CLIMATE_TICKGAP_OUTER-} ]]; then
    [[ $(id -u) == 0 ]] || { echo "run as root: it makes network namespaces" >&2; exit 1; }
    need_tools unshare ip mosquitto python3 runuser pgrep sqlite3
    exec unshare --net --mount --propagation private env CLIMATE_TICKGAP_OUTER="$here" \
        "$0" "${arguments[@]}"
fi
# Everything below changes links, addresses, routes and mounts: only ever in
# the network and mount namespaces `unshare --net --mount` made above, both
# other than those it was started in. Each such command goes through
# in_unshared, which looks again before it runs it.
in_private_namespaces() {
    local outer=($CLIMATE_TICKGAP_OUTER)
    local inner=("$(readlink /proc/self/ns/net)" "$(readlink /proc/self/ns/mnt)")
    ((${#outer[@]} == 2)) && [[ ${inner[0]} != "${outer[0]}" && ${inner[1]} != "${outer[1]}" ]]
}
in_unshared() {
    in_private_namespaces || {
        echo "not in private namespaces of its own: refusing to run $* on the machine's" >&2
        exit 1
    }
    "$@"
}
in_private_namespaces || { echo "not in private namespaces of its own: refusing to touch the machine's" >&2; exit 1; }

pg_bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
[[ -x $pg_bin/initdb ]] || { echo "no PostgreSQL server (initdb); scripts/setup.sh test installs it" >&2; exit 1; }
for program in dashboard controller watch; do
    [[ ${!program} == none ]] && continue
    printf -v "$program" '%s' "$(realpath "${!program}")"
    [[ -x ${!program} ]] || { echo "no $program at ${!program} (build the release preset)" >&2; exit 1; }
done

work=$(mktemp -d /tmp/climate-tickgap-XXXXXX)
chmod 755 "$work"
broker_pid= app_pid= watch_pid= silent_pid=
cleanup() {
    stop_pid "$watch_pid"
    stop_pid "$app_pid"
    stop_pid "$broker_pid"
    stop_pid "$silent_pid"
    [[ -f $work/pg/data/postmaster.pid ]] && pkill -CONT -P "$(head -n 1 "$work/pg/data/postmaster.pid")" 2>/dev/null
    [[ -f $work/pg/data/postmaster.pid ]] && ip netns exec srv runuser -u postgres -- \
        "$pg_bin/pg_ctl" -D "$work/pg/data" -m immediate stop >/dev/null 2>&1
    in_unshared ip netns delete srv 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# This namespace's loopback, and the server's namespace beyond a veth pair:
# 10.77.0.1 here, 10.77.0.2 the server, 10.77.0.9 an address of the server's
# side whose every answer is dropped (its replies go to a blackhole route).
in_unshared ip link set lo up
mkdir -p /run/netns
in_unshared mount -t tmpfs tmpfs /run/netns
in_unshared ip netns add srv
in_unshared ip link add va type veth peer name vb netns srv
in_unshared ip addr add 10.77.0.1/24 dev va
in_unshared ip link set va up
in_unshared ip -n srv link set lo up
in_unshared ip -n srv addr add 10.77.0.2/24 dev vb
in_unshared ip -n srv addr add 10.77.0.9/24 dev vb
in_unshared ip -n srv link set vb up
in_unshared ip -n srv rule add from 10.77.0.9 table 77
in_unshared ip -n srv route add blackhole default table 77
# A name server that never answers: for the "noname" fault, the only one.
printf 'nameserver 10.77.0.9\noptions timeout:5 attempts:2\n' >"$work/resolv.conf"
in_unshared mount --bind "$work/resolv.conf" /etc/resolv.conf

# The PostgreSQL server in its namespace, trusting the bench's side (no
# password travels), on 10.77.0.2 only.
mkdir -p "$work/pg"
chown postgres: "$work/pg"
runuser -u postgres -- "$pg_bin/initdb" -D "$work/pg/data" -U postgres -A trust --no-locale \
    -E UTF8 --no-sync >"$work/pg/initdb.log" 2>&1 || { cat "$work/pg/initdb.log" >&2; exit 1; }
cat >>"$work/pg/data/postgresql.conf" <<CONF
listen_addresses = '10.77.0.2'
unix_socket_directories = '$work/pg'
fsync = off
synchronous_commit = off
CONF
echo "host all all 10.77.0.0/24 trust" >>"$work/pg/data/pg_hba.conf"
ip netns exec srv runuser -u postgres -- "$pg_bin/pg_ctl" -D "$work/pg/data" -l "$work/pg/server.log" \
    -w -t 60 -o "-p 5432" start >/dev/null || { cat "$work/pg/server.log" >&2; exit 1; }
database=0
create_database() {
    runuser -u postgres -- "$pg_bin/psql" -h "$work/pg" -q -c "CREATE DATABASE $1" postgres
}
pg_processes() {
    local postmaster
    postmaster=$(head -n 1 "$work/pg/data/postmaster.pid")
    echo "$postmaster" $(pgrep -P "$postmaster")
}

# What accepts and never answers, on the server's side.
ip netns exec srv python3 -c '
import socket, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("10.77.0.2", 5499)); s.listen(64)
held = []
while True:
    c, _ = s.accept(); held.append(c)
' &
silent_pid=$!

if ((quick)); then lasts_stop=20 lasts_cut=20 before=5 after=10 fixed=25
else lasts_stop=60 lasts_cut=90 before=10 after=20 fixed=45; fi

mark() { echo "$1" >"$work/phase"; }

# One run: run_one PROGRAM_NAME ROOMS FAULT.
run_one() {
    local name=$1 rooms=$2 fault=$3 program
    program=${!name}
    local rundir=$work/run
    rm -rf "$rundir"
    mkdir -p "$rundir"
    make_rooms "$rooms" "$rundir/test" aula
    # One rule for every room, all day: CO2 above 1000 raises the fan, noise
    # above 60 lowers it, 5 points a tick.
    python3 - "$rundir/test" <<'PY'
import json, sys
rooms = json.load(open(sys.argv[1], encoding="utf-8"))
for room in rooms:
    room["fan_percent"] = 50
    room["fan_change"] = 5
    room["rules"] = [{"max_co2": 1000, "max_temp": 40, "min_temp": 0, "max_noise": 60,
                      "start": "00:00", "stop": "23:59"}]
json.dump(rooms, open(sys.argv[1], "w", encoding="utf-8"), ensure_ascii=False)
PY
    # Without it the broker holds each small message to the watcher until the
    # last is acknowledged, and the watcher's delayed acknowledgements add some
    # 40 ms to a command now and then: a delay of the broker, not the driver's.
    start_broker "$rundir/broker" "set_tcp_nodelay true"
    local db history
    database=$((database + 1))
    db=tickgap_$database
    create_database "$db"
    case $fault in
    silent) history="postgresql://postgres@10.77.0.2:5499/$db" ;;
    drops) history="postgresql://postgres@10.77.0.9:5432/$db" ;;
    noname) history="postgresql://postgres@historia.edificio.invalid:5432/$db" ;;
    locked) history="$rundir/history.sqlite" ;;
    *) history="postgresql://postgres@10.77.0.2:5432/$db" ;;
    esac
    local options=(--broker "127.0.0.1:$broker_port" --history "$history")
    [[ $name == controller ]] && options+=(--rooms "$rundir/test")
    local seconds
    case $fault in
    stopped) seconds=$((before + lasts_stop + after)) ;;
    partition) seconds=$((before + lasts_cut + after)) ;;
    *) seconds=$fixed ;;
    esac
    (
        cd "$rundir"
        export QT_QPA_PLATFORM=offscreen
        exec "$program" "${options[@]}"
    ) >"$rundir/program.log" 2>&1 &
    app_pid=$!
    # The driver claims within a few seconds of connecting; the watcher's
    # count starts with the first command it sees.
    sleep 3
    mark start
    "$watch" "$broker_port" "$rooms" $((seconds + 5)) "$work/phase" >"$rundir/watch.log" 2>&1 &
    watch_pid=$!
    sleep 5
    mark before
    sleep "$before"
    case $fault in
    stopped)
        mark fault
        kill -STOP $(pg_processes)
        sleep "$lasts_stop"
        kill -CONT $(pg_processes)
        mark after
        ;;
    partition)
        mark fault
        in_unshared ip link set va down
        sleep "$lasts_cut"
        in_unshared ip link set va up
        mark after
        ;;
    locked)
        mark fault
        # sqlite3 waits for a write under way rather than failing to lock,
        # and says so where it could not.
        { echo ".timeout 5000"; echo "BEGIN EXCLUSIVE;"; sleep 10; echo "COMMIT;"; } \
            | sqlite3 -bail "$rundir/history.sqlite" 2>"$rundir/lock.log" \
            || echo "   the lock was not taken: $(head -c 200 "$rundir/lock.log")" >>"$rundir/notes"
        mark after
        ;;
    none) ;;
    *) mark fault ;;
    esac
    wait "$watch_pid" || true
    watch_pid=
    local samples
    if [[ $fault == locked ]]; then
        samples=$(sqlite3 "$rundir/history.sqlite" "SELECT count(*) FROM samples WHERE resolution = 0" 2>/dev/null || echo "-")
    else
        samples=$(runuser -u postgres -- "$pg_bin/psql" -h "$work/pg" -tA -c \
            "SELECT count(*) FROM samples WHERE resolution = 0" "$db" 2>/dev/null || echo "-")
    fi
    kill -0 "$app_pid" 2>/dev/null || { echo "$name stopped during the run:" >&2; tail -n 20 "$rundir/program.log" >&2; }
    stop_pid "$app_pid"
    app_pid=
    stop_pid "$broker_pid"
    broker_pid=
    echo "== $name, $rooms rooms, fault: $fault (${seconds} s); samples in the server: ${samples:-0}"
    sed 's/^/   /' "$rundir/watch.log"
    [[ -f $rundir/notes ]] && cat "$rundir/notes"
    return 0
}

echo "$(nproc) CPUs, load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "PostgreSQL: $("$pg_bin/postgres" --version); faults: ${faults[*]}"
for rooms in $room_counts; do
    for fault in "${faults[@]}"; do
        for name in controller dashboard; do
            [[ ${!name} == none ]] && continue
            run_one "$name" "$rooms" "$fault"
        done
    done
done
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
