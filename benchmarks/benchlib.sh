# Sourced by the benchmark scripts: what each of them needs to start and
# measure a program the way a building runs it. Nothing here prints figures.

# utime + stime of a process, in clock ticks; the name in field 2 may hold spaces.
cpu_ticks() {
    local stat
    stat=$(<"/proc/$1/stat")
    stat=${stat##*) }
    read -r -a fields <<<"$stat"
    # Fields 14 and 15 of the whole line are 12 and 13 after the name.
    echo $((fields[11] + fields[12]))
}

now() { date +%s.%N; }

# Ends a background process and reaps it; nothing when the pid is empty.
stop_pid() {
    local pid=$1
    [[ -n $pid ]] || return 0
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}

# Fails the script with a message when a tool is not on PATH.
need_tools() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null || {
            echo "$tool is missing (scripts/setup.sh bench installs it)" >&2
            exit 1
        }
    done
}

# A free port of 127.0.0.1, as the kernel hands one out.
free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Waits up to 10 s for a TCP port to accept: wait_port HOST PORT.
wait_port() {
    local _
    for _ in $(seq 100); do
        python3 -c 'import socket, sys; socket.create_connection((sys.argv[1], int(sys.argv[2])), 0.2)' \
            "$1" "$2" 2>/dev/null && return 0
        sleep 0.1
    done
    return 1
}

# A room file of COUNT rooms made from the sample: make_rooms COUNT FILE [STYLE].
# STYLE "numbered" (the default) keeps the sample for its own count and
# otherwise names each room after its sample with its number; "aula" names
# them "Aula 1" to "Aula N" (topic ids aula_1 to aula_N, as the benchmark
# publishers send) and drops any topic id.
make_rooms() {
    python3 - "$1" examples/rooms.json "$2" "${3:-numbered}" <<'PY'
import json
import sys

count, sample, out, style = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
rooms = json.load(open(sample, encoding="utf-8"))
if style == "aula":
    made = []
    for i in range(count):
        room = dict(rooms[i % len(rooms)], name="Aula %d" % (i + 1))
        room.pop("topic_id", None)
        made.append(room)
    rooms = made
elif count != len(rooms):
    rooms = [dict(rooms[i % len(rooms)], name="%s %d" % (rooms[i % len(rooms)]["name"], i + 1))
             for i in range(count)]
json.dump(rooms, open(out, "w", encoding="utf-8"), ensure_ascii=False, indent=4)
PY
}

# A Mosquitto broker of the script's own on a free port of 127.0.0.1, its
# config and log in DIR, and any further lines of mosquitto.conf:
# start_broker DIR [LINE ...]. Sets broker_port and broker_pid.
start_broker() {
    local dir=$1
    shift
    mkdir -p "$dir"
    broker_port=$(free_port)
    cat >"$dir/mosquitto.conf" <<CONF
listener $broker_port 127.0.0.1
allow_anonymous true
persistence false
log_dest file $dir/mosquitto.log
CONF
    (($#)) && printf '%s\n' "$@" >>"$dir/mosquitto.conf"
    mosquitto -c "$dir/mosquitto.conf" >"$dir/stdout.log" 2>&1 &
    broker_pid=$!
    wait_port 127.0.0.1 "$broker_port" && return 0
    echo "the broker did not start" >&2
    cat "$dir/mosquitto.log" >&2 || true
    exit 1
}
