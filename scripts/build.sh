#!/usr/bin/env bash
# Configures and builds one flavour into build/<flavour>: plain, asan or tsan.
# Extra arguments go to CMake's configure step.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
flavour=${1:-plain}
shift || true
case "$flavour" in
    plain) sanitize="" ;;
    asan) sanitize=address ;;
    tsan) sanitize=thread ;;
    *) echo "build.sh: unknown flavour '$flavour' (plain, asan, tsan)" >&2; exit 2 ;;
esac
dir="$root/build/$flavour"
cmake -S "$root" -B "$dir" -G Ninja -DTELLVANE_SANITIZE="$sanitize" "$@" >/dev/null
cmake --build "$dir" --parallel "$(nproc)"
