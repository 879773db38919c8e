#!/usr/bin/env bash
# Shows a dialog in a real X server (Xvfb), checks its layout, takes a screenshot, then ends
# it with a real Esc key press and checks that the dialog ended with IDCANCEL (2).
#   usage: xvfb_dialog.sh <program> <screenshot.png> <program arguments...>
# Every wait is bounded; the X server and the program are ended on every exit path.
set -euo pipefail
program=$1
screenshot=$2
shift 2
work=$(mktemp -d)
xvfb_pid=""
program_pid=""
cleanup() {
    [[ -n "$program_pid" ]] && kill "$program_pid" 2>/dev/null || true
    [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "xvfb_dialog: $*" >&2
    [[ -f "$work/out" ]] && sed 's/^/  program: /' "$work/out" >&2
    exit 1
}

# Wait (bounded) until the program's output has a line matching $1.
wait_for_line() {
    for _ in $(seq 1 200); do
        grep -q "$1" "$work/out" 2>/dev/null && return 0
        kill -0 "$program_pid" 2>/dev/null || fail "the program ended before printing '$1'"
        sleep 0.05
    done
    fail "no '$1' from the program within 10 s"
}

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 1 100); do
    [[ -s "$work/display" ]] && break
    sleep 0.05
done
[[ -s "$work/display" ]] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$(head -n1 "$work/display")"
export QT_QPA_PLATFORM=xcb

"$program" "$@" >"$work/out" 2>&1 &
program_pid=$!
wait_for_line "^layout"
grep -q "^layout ok" "$work/out" || fail "controls are not where the template puts them"
wait_for_line "^ready"

window=$(timeout 10 xdotool search --sync --onlyvisible --pid "$program_pid" | head -n1) || fail "no window found"
import -window root "$screenshot" || fail "screenshot failed"
echo "screenshot: $screenshot"
sed 's/^/  /' "$work/out"

timeout 10 xdotool windowfocus --sync "$window" || fail "could not focus the dialog"
xdotool key Escape
for _ in $(seq 1 200); do
    kill -0 "$program_pid" 2>/dev/null || break
    sleep 0.05
done
kill -0 "$program_pid" 2>/dev/null && fail "Esc did not end the dialog within 10 s"
wait "$program_pid" || fail "the program failed"
program_pid=""
grep -q "^ended with 2$" "$work/out" || fail "the dialog did not end with IDCANCEL"
echo "ok"
