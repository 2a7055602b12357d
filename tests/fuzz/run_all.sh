#!/usr/bin/env bash
# Builds every libFuzzer target (clang, ASan + UBSan) into BUILD_DIR and runs
# each fuzz_* target for SECONDS on a working copy of its seeds in
# tests/fuzz/corpus/<name>/, then prints one line per target: executions,
# executions per second per job, coverage (edges and features), corpus size
# and findings (crash, leak, timeout and out-of-memory inputs, kept under
# BUILD_DIR/fuzz-findings/<name>/). With JOBS, each target runs that many
# jobs side by side (-jobs and -workers). A target's own flags live in
# tests/fuzz/<target>.options. Exit status 1 when anything was found.
#
# usage: tests/fuzz/run_all.sh BUILD_DIR SECONDS [JOBS]
set -euo pipefail
if [ $# -lt 2 ] || [ $# -gt 3 ]; then
    echo "usage: $0 BUILD_DIR SECONDS [JOBS]" >&2
    exit 2
fi
src=$(cd "$(dirname "$0")/../.." && pwd)
mkdir -p "$1"
build=$(cd "$1" && pwd)
seconds=$2
jobs=${3:-1}
case "$seconds$jobs" in *[!0-9]*) echo "$0: SECONDS and JOBS are whole numbers" >&2; exit 2 ;; esac

# clang warns about more than g++; -Werror stays on as in every build.
CC=clang CXX=clang++ cmake -S "$src" -B "$build" -DNV_FUZZ=ON -DNV_PRODUCT=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link,address,undefined" \
    -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined" >/dev/null
targets=$(cmake --build "$build" --target help | grep -o 'fuzz_[a-z0-9_]*' | sort -u)
if [ -z "$targets" ]; then
    echo "$0: no fuzz_* target in $build" >&2
    exit 1
fi
# shellcheck disable=SC2086
cmake --build "$build" --target $targets -j"${NV_BUILD_JOBS:-4}" >/dev/null

rows=()
found_any=0
for target in $targets; do
    name=${target#fuzz_}
    exe=$(find "$build" -type f -name "$target" -perm -u+x | head -n 1)
    corpus="$build/fuzz-corpus/$name"
    findings="$build/fuzz-findings/$name"
    logs="$build/fuzz-logs/$name"
    mkdir -p "$corpus" "$findings" "$logs"
    rm -f "$logs"/*.log
    if [ -d "$src/tests/fuzz/corpus/$name" ]; then
        cp -f "$src/tests/fuzz/corpus/$name"/* "$corpus/" 2>/dev/null || true
    fi
    args=(-max_total_time="$seconds" -print_final_stats=1 -rss_limit_mb=2048 -timeout=25
          -artifact_prefix="$findings/")
    # Flags of the target's own, one per line, in tests/fuzz/<target>.options.
    if [ -f "$src/tests/fuzz/$target.options" ]; then
        while read -r flag; do
            case "$flag" in ''|'#'*) ;; *) args+=("$flag") ;; esac
        done <"$src/tests/fuzz/$target.options"
    fi
    echo "== $target: ${seconds}s x $jobs job(s)" >&2
    if [ "$jobs" -gt 1 ]; then
        # Each job writes fuzz-<n>.log in the current directory.
        (cd "$logs" && "$exe" "${args[@]}" -jobs="$jobs" -workers="$jobs" "$corpus" >/dev/null 2>&1) || true
    else
        "$exe" "${args[@]}" "$corpus" >"$logs/fuzz-0.log" 2>&1 || true
    fi
    execs=$(cat "$logs"/*.log 2>/dev/null | sed -n 's/^stat::number_of_executed_units: *\([0-9]*\).*/\1/p' |
            awk '{s += $1} END {print s + 0}')
    cov=$(cat "$logs"/*.log 2>/dev/null | grep -o 'cov: [0-9]*' | awk '{if ($2 > m) m = $2} END {print m + 0}')
    ft=$(cat "$logs"/*.log 2>/dev/null | grep -o 'ft: [0-9]*' | awk '{if ($2 > m) m = $2} END {print m + 0}')
    units=$(find "$corpus" -type f | wc -l)
    count=$(find "$findings" -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
    [ "$count" -gt 0 ] && found_any=1
    rate=$(awk -v e="$execs" -v s="$seconds" -v j="$jobs" 'BEGIN {printf "%d", (s > 0 ? e / s / j : 0)}')
    rows+=("$(printf '%-14s %14s %12s %8s %8s %8s %9s' "$target" "$execs" "$rate" "$cov" "$ft" "$units" "$count")")
done

printf '%-14s %14s %12s %8s %8s %8s %9s\n' target executions "exec/s/job" cov ft corpus findings
for r in "${rows[@]}"; do echo "$r"; done
echo "logs: $build/fuzz-logs/<name>/   findings: $build/fuzz-findings/<name>/"
exit "$found_any"
