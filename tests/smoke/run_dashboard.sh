#!/usr/bin/env bash
# Runs the real dashboard the way a person does: in a folder holding the room
# file "test", on an X screen (a virtual one), looks at it twice to see the
# readings move, closes its window and checks that it ended well and wrote
# nothing back.
#
# Usage: run_dashboard.sh PROGRAM SAMPLE_ROOM_FILE OUTPUT_DIR
#        run_dashboard.sh --run-command SOURCE_DIR SAMPLE_ROOM_FILE OUTPUT_DIR
# The second form starts it as the README says, by ./scripts/run.sh in
# SOURCE_DIR, which first builds it; only the folder of the room file is ours.
# The screenshots and the program's output are kept in OUTPUT_DIR.
set -euo pipefail

if [[ ${1:-} != --inside-xvfb ]]; then
    if ! command -v xvfb-run >/dev/null; then
        echo "SKIP: xvfb-run is not installed"
        exit 77 # CTest's skip code, as set on the test
    fi
    # Our own server, so nothing of the caller's desktop gets in the way.
    exec xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" --inside-xvfb "$@"
fi
shift

runCommand=
if [[ $1 == --run-command ]]; then
    runCommand=1
    shift
fi
program=$(realpath "$1")
sample=$(realpath "$2")
outdir=$3
mkdir -p "$outdir"
outdir=$(realpath "$outdir")

for tool in xdotool import compare identify python3; do
    command -v "$tool" >/dev/null || {
        echo "FAIL: $tool is missing (scripts/setup.sh test installs it)"
        exit 1
    }
done

rundir=$(mktemp -d)
pid=
cleanup() {
    [[ -n $pid ]] && kill "$pid" 2>/dev/null
    rm -rf "$rundir"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*"
    echo "--- program output ---"
    cat "$outdir/dashboard.log" 2>/dev/null || true
    exit 1
}

cp "$sample" "$rundir/test"
rm -f "$outdir"/dashboard-*.png
# The real platform, whatever the caller's environment asks for.
if [[ $runCommand ]]; then
    # Exactly as typed, so a missing run bit fails here as it fails for a user.
    (
        cd "$program"
        CLIMATE_RUN_DIR=$rundir QT_QPA_PLATFORM=xcb exec ./scripts/run.sh
    ) >"$outdir/dashboard.log" 2>&1 &
    # The run command may have to build the program first.
    startLimit=600
else
    (
        cd "$rundir"
        QT_QPA_PLATFORM=xcb exec "$program"
    ) >"$outdir/dashboard.log" 2>&1 &
    startLimit=10
fi
pid=$!

# Without a window manager the window is the program's own top-level X window.
# A program that ends before showing it (the run command refused, the build
# failed) fails at once.
window=
for _ in $(seq $((startLimit * 5))); do
    window=$(xdotool search --onlyvisible --name '^MainWindow$' 2>/dev/null | head -n 1 || true)
    [[ -n $window ]] && break
    kill -0 "$pid" 2>/dev/null || fail "the program ended before it showed its window"
    sleep 0.2
done
[[ -n $window ]] || fail "no visible window named MainWindow within $startLimit s"
echo "window $window: $(xdotool getwindowgeometry "$window" | tr '\n' ' ')"

# The window is mapped before it is painted: wait for more than the black screen.
shot1=$outdir/dashboard-1.png
for _ in $(seq 50); do
    import -window root "$shot1"
    [[ $(identify -format '%k' "$shot1") -gt 16 ]] && break
    sleep 0.1
done
[[ $(identify -format '%k' "$shot1") -gt 16 ]] || fail "the window was never painted"

# The ticks change the readings: look again until the screen differs, for up to 10 s.
shot2=$outdir/dashboard-2.png
changed=0
for _ in $(seq 100); do
    import -window root "$shot2"
    changed=$(compare -metric AE "$shot1" "$shot2" null: 2>&1 || true)
    [[ $changed =~ ^[0-9]+$ ]] || fail "compare could not compare the screenshots: $changed"
    ((changed > 0)) && break
    sleep 0.1
done
echo "pixels changed: $changed"
((changed > 0)) || fail "nothing on the screen changed in 10 s of ticking"

# What a window manager sends when the user clicks the close button: a
# WM_PROTOCOLS client message carrying WM_DELETE_WINDOW. xdotool 3.2016 can only
# destroy the window or kill the client, which is not how a person closes it.
python3 - "$window" <<'EOF' || fail "could not send WM_DELETE_WINDOW"
import ctypes
import sys

x11 = ctypes.CDLL("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XInternAtom.restype = ctypes.c_ulong
x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                           ctypes.c_void_p]
x11.XFlush.argtypes = [ctypes.c_void_p]
x11.XCloseDisplay.argtypes = [ctypes.c_void_p]


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


display = x11.XOpenDisplay(None)
if not display:
    sys.exit("cannot open the display")
window = int(sys.argv[1])
event = XEvent()
event.xclient.type = 33  # ClientMessage
event.xclient.window = window
event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", False)
event.xclient.format = 32
event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", False)
event.xclient.data[1] = 0  # CurrentTime
if not x11.XSendEvent(display, window, False, 0, ctypes.byref(event)):
    sys.exit("XSendEvent failed")
x11.XFlush(display)
x11.XCloseDisplay(display)
EOF

for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
kill -0 "$pid" 2>/dev/null && fail "the program still runs 5 s after its window was closed"
status=0
wait "$pid" || status=$?
pid=
((status == 0)) || fail "the program exited with $status"
echo "exit status: $status"

cmp "$sample" "$rundir/test" || fail "the room file changed"
[[ $(ls -A "$rundir") == test ]] || fail "the program left files behind: $(ls -A "$rundir")"
echo "room file unchanged; screenshots in $outdir"
