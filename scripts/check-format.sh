#!/usr/bin/env bash
# Checks that every tracked C++ file is laid out as .clang-format says; --fix rewrites them.
# The version is pinned: another clang-format may lay the same file out differently.
# Usage: scripts/check-format.sh [--fix]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
formatter=clang-format-14
command -v "$formatter" >/dev/null || { echo "check-format: $formatter is missing; run scripts/install-deps.sh test" >&2; exit 1; }

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t files < <(git ls-files -- '*.cpp' '*.h')
else
    mapfile -t files < <(find . -path ./build -prune -o \( -name '*.cpp' -o -name '*.h' \) -print)
fi

if [[ "${1:-}" == --fix ]]; then
    "$formatter" -i "${files[@]}"
    exit 0
fi
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! "$formatter" --dry-run --Werror "${files[@]}" 2>"$log"; then
    # One line a file; `clang-format-14 FILE | diff FILE -` shows what differs.
    grep -oE '^[^:]+:[0-9]+:[0-9]+: error' "$log" | cut -d: -f1 | sort -u | sed 's/^/check-format: not laid out: /' >&2
    grep -q -E '^[^:]+:[0-9]+:[0-9]+: error' "$log" || cat "$log" >&2
    echo "check-format: run scripts/check-format.sh --fix, and commit the result apart from other changes" >&2
    exit 1
fi
echo "check-format: ${#files[@]} files laid out as .clang-format says"
