#!/usr/bin/env bash
# Installs the Debian packages of the named lists that are missing: run (build and run the
# program), package (build the Debian package), test (tests and benchmarks); all three when
# none is named. Quiet when all are present; runs `apt-get update` only when something has
# to be installed.
# Usage: scripts/install-deps.sh [run] [package] [test]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

lists=("$@")
[[ ${#lists[@]} -gt 0 ]] || lists=(run package test)
wanted=()
for list in "${lists[@]}"; do
    file="$here/packages-$list.txt"
    [[ -f "$file" ]] || { echo "install-deps: unknown list '$list' (run, package, test)" >&2; exit 2; }
    mapfile -t -O "${#wanted[@]}" wanted < <(grep -v -E '^\s*(#|$)' "$file")
done
missing=()
for pkg in "${wanted[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then
    command -v sudo >/dev/null || { echo "install-deps: need root or sudo to install: ${missing[*]}" >&2; exit 1; }
    sudo_cmd=(sudo)
fi
echo "install-deps: installing ${missing[*]}"
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
