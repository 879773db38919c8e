#!/usr/bin/env bash
# The shipped program carries none of the framework's test seams, while a test program that
# links them does (so an empty symbol list cannot pass for a clean one).
# Usage: seams_absent.sh NM PROGRAM TEST_PROGRAM
set -euo pipefail
nm=$1 program=$2 test_program=$3
pattern='afx::testing::'

seams=$("$nm" -C "$program" | grep -E "$pattern" || true)
if [[ -n "$seams" ]]; then
    echo "$program contains the framework's test seams; link tellvane_afx_testing into tests only:" >&2
    echo "$seams" >&2
    exit 1
fi
if ! "$nm" -C "$test_program" | grep -E "$pattern" >/dev/null; then
    echo "$test_program shows no framework test seam either: is '$nm' reading symbols at all?" >&2
    exit 1
fi
echo "no framework test seam in $program"
