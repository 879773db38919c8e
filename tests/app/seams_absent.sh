#!/usr/bin/env bash
# The shipped program carries none of the layers' test seams, while a test program that links
# them does (so an empty symbol list cannot pass for a clean one).
# Usage: seams_absent.sh NM PROGRAM AFX_TEST_PROGRAM WIN32_TEST_PROGRAM
set -euo pipefail
nm=$1 program=$2 afx_test_program=$3 win32_test_program=$4
program_symbols=$("$nm" -C "$program")

# check LAYER LIBRARY ABSENT_PATTERN TEST_PROGRAM PRESENT_PATTERN (patterns ignore case)
check() {
    local layer=$1 library=$2 absent=$3 test_program=$4 present=$5 seams
    seams=$(grep -i -E "$absent" <<<"$program_symbols" || true)
    if [[ -n "$seams" ]]; then
        echo "$program contains the $layer's test seams; link $library into tests only:" >&2
        echo "$seams" >&2
        exit 1
    fi
    if ! "$nm" -C "$test_program" | grep -i -E "$present" >/dev/null; then
        echo "$test_program shows no $layer test seam either: is '$nm' reading symbols at all?" >&2
        exit 1
    fi
    echo "no $layer test seam in $program"
}

check framework tellvane_afx_testing 'afx::testing::' "$afx_test_program" 'afx::testing::'
# No symbol of the program may even be named after a fake or testing.
check "Win32 layer" tellvane_win32_testing 'fake|testing' "$win32_test_program" 'tellvane::win32::testing::FakeDevice'
