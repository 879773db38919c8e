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
launcher=()
# ccache, when installed, makes rebuilds after a clean or in a second checkout cheap; paths are
# taken relative to the checkout so two checkouts share its cache.
if command -v ccache >/dev/null; then
    export CCACHE_BASEDIR="$root"
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$root" -B "$dir" -G Ninja -DTELLVANE_SANITIZE="$sanitize" "${launcher[@]}" "$@" >/dev/null
cmake --build "$dir" --parallel "$(nproc)"
