#!/usr/bin/env bash
# Installs what is missing, checks the layout of the C++ files, then builds and runs every test
# three times: a plain build, AddressSanitizer with UndefinedBehaviorSanitizer, and
# ThreadSanitizer.
# Usage: scripts/test.sh [plain|asan|tsan ...]   (default: all three)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" run package test

flavours=("$@")
[[ ${#flavours[@]} -gt 0 ]] || flavours=(plain asan tsan)

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/tsan.supp}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/tests/lsan.supp}

failed=()
echo "== layout"
"$root/scripts/check-format.sh" || failed+=(layout)
for flavour in "${flavours[@]}"; do
    echo "== $flavour: build"
    "$root/scripts/build.sh" "$flavour"
    echo "== $flavour: test"
    labels=()
    # Tests labelled plain-only drive third-party code that sanitizers cannot see into, or check
    # what the build installs and packages, which no sanitizer changes.
    [[ "$flavour" == plain ]] || labels=(-LE plain-only)
    if ! ctest --test-dir "$root/build/$flavour" --output-on-failure --timeout 300 -j "$(nproc)" "${labels[@]}"; then
        failed+=("$flavour")
    fi
done

if [[ ${#failed[@]} -gt 0 ]]; then
    echo "FAILED: ${failed[*]}" >&2
    exit 1
fi
echo "All tests passed: ${flavours[*]}"
