#!/usr/bin/env bash
# Runs every GoogleTest binary of a build whole, once, in a shuffled order:
# ctest gives each test a process of its own, so a test that depends on what
# an earlier one left behind only shows here. The seed is printed by each
# binary (rerun with --gtest_shuffle --gtest_random_seed=SEED).
#
#     tools/scripts/run_shuffled.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: run_shuffled.sh BUILD_DIR}
failed=0
count=0
while IFS= read -r bin; do
    count=$((count + 1))
    log=$(mktemp)
    if (cd "$(dirname "$bin")" && "./$(basename "$bin")" --gtest_shuffle >"$log" 2>&1); then
        printf '  %-50s %s\n' "${bin#"$build"/}" "$(grep -m1 -o 'seed of [0-9]*' "$log" || true)"
    else
        failed=$((failed + 1))
        echo "FAILED: ${bin#"$build"/}"
        tail -n 40 "$log"
    fi
    rm -f "$log"
done < <(find "$build" -type f -perm -u+x \( -name '*_tests' -o -name '*_tests_*' \) | sort)
if [ "$count" -eq 0 ]; then
    echo "run_shuffled.sh: no test binaries under $build" >&2
    exit 1
fi
if [ "$failed" -eq 1 ]; then
    echo "1 of $count test binaries failed"
elif [ "$failed" -gt 1 ]; then
    echo "$failed of $count test binaries failed"
fi
[ "$failed" -eq 0 ]
