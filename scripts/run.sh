#!/usr/bin/env bash
# Installs what is missing, builds, and starts Tellvane.
#
# Ports are found through the port directory (`tellvane --port-directory` prints it): a symlink
# comN there is ComN; without one, ComN is /dev/ttyS<N-1>.
# Unless com1 is linked in the port directory (or TELLVANE_DEMO=0), Com1 is a virtual port
# with a readable demo stream for this run, so Start on Com1 shows bytes arriving. A USB adapter
# or board that gets Com1 by itself (see README, "Ports") is Com1 instead.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" run

# A build of its own without tests, which need packages that running does not.
build="$root/build/run"
cmake -S "$root" -B "$build" -G Ninja -DTELLVANE_SANITIZE= -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target tellvane vport

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" && -z "${QT_QPA_PLATFORM:-}" ]]; then
    echo "Tellvane is a desktop program and needs a display, but none is set (DISPLAY is empty)." >&2
    echo "Run it on a desktop, or under a virtual X server: xvfb-run -a scripts/run.sh" >&2
    exit 1
fi

# The program's own rule, so that the script and the program never disagree about it.
ports_dir=$("$build/src/tellvane" --port-directory)
# A USB adapter or board plugged in gets its number first: one that takes Com1 is the port to use.
"$build/src/tellvane" --list-ports >/dev/null || true
if [[ -e "$ports_dir/com1" || "${TELLVANE_DEMO:-1}" == 0 ]]; then
    exec "$build/src/tellvane"
fi

demo_dir=$(mktemp -d)
# The demo's port directory keeps the operator's other links.
if [[ -d "$ports_dir" ]]; then
    find "$ports_dir" -maxdepth 1 -name 'com*' ! -name com1 -exec cp -P -t "$demo_dir" {} +
fi
coproc VPORT { exec "$build/tools/vport/tellvane-vport" --dir "$demo_dir" --port 1 --demo; }
vport_pid=$VPORT_PID
cleanup() { kill "$vport_pid" 2>/dev/null || true; wait "$vport_pid" 2>/dev/null || true; rm -rf "$demo_dir"; }
trap cleanup EXIT

# vport says where it linked the port once the link exists.
if ! IFS= read -r -t 10 linked <&"${VPORT[0]}"; then
    echo "run.sh: the virtual port did not start" >&2
    exit 1
fi
echo "Demo: Com1 is a virtual port with a demo stream (${linked#vport: }); press Start on Com1."
echo "To use a real port, link it as com1 in $ports_dir or set TELLVANE_DEMO=0 (see README)."
TELLVANE_PORTS_DIR="$demo_dir" "$build/src/tellvane"
