#!/usr/bin/env bash
# Builds every libFuzzer target (clang, ASan + UBSan) into BUILD_DIR and runs
# each for SECONDS with -fork=JOBS (default: every core there is), starting
# from the corpus kept in tests/fuzz/corpus/<name>/. Afterwards what it found
# is merged back into that corpus (-merge=1 -use_counters=0: the fewest,
# smallest inputs that reach every edge reached; hit counts would keep five
# times as many; kept inputs keep their names), and every crash, leak,
# timeout or out-of-memory input is minimised where libFuzzer can and saved
# as tests/fuzz/regressions/<name>/<kind>-<sha1>, which the normal build's
# fuzz_replay_<name> test replays. One line per target: executions, rate,
# coverage (edges and features), corpus kept, wall time and findings.
#
# usage: tests/fuzz/run_all.sh BUILD_DIR SECONDS [JOBS [TARGET...]]
#   TARGET: a name such as console (default: every fuzz_* target built)
#   NV_FUZZ_RUNS=N  ends a target after N executions (SECONDS still bounds it)
#   NV_FUZZ_KEEP=0  leaves the kept corpora and regressions as they are
#   NV_FUZZ_CORPUS_KB  size the kept corpora may reach together (4096)
#   NV_FUZZ_MINIMISE_SECONDS  time to minimise a target's findings (120)
#   NV_FUZZ_REPORT_ONLY="name ..."  targets whose findings are listed, left in
#                   the build and do not fail the run (faults known to lie in a
#                   library's code)
# A target's own flags live in tests/fuzz/fuzz_<name>.options, one a line.
# Exit status 1 when anything was found or the corpora grew too large.
set -euo pipefail
if [ $# -lt 2 ]; then
    echo "usage: $0 BUILD_DIR SECONDS [JOBS [TARGET...]]" >&2
    exit 2
fi
src=$(cd "$(dirname "$0")/../.." && pwd)
mkdir -p "$1"
build=$(cd "$1" && pwd)
seconds=$2
jobs=${3:-$(nproc)}
shift $(($# < 3 ? $# : 3))
runs=${NV_FUZZ_RUNS:-}
keep=${NV_FUZZ_KEEP:-1}
limit_kb=${NV_FUZZ_CORPUS_KB:-4096}
case "$seconds$jobs$runs$limit_kb" in *[!0-9]*) echo "$0: SECONDS, JOBS and counts are whole numbers" >&2; exit 2 ;; esac
[ "$jobs" -ge 1 ] || jobs=1
kept="$src/tests/fuzz/corpus"
saved="$src/tests/fuzz/regressions"

# Pragmas naming g++'s own warnings are no error under clang.
CC=clang CXX=clang++ cmake -S "$src" -B "$build" -DNV_FUZZ=ON -DNV_PRODUCT=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -Wno-unknown-warning-option" \
    -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -Wno-unknown-warning-option" >/dev/null
built=$(cmake --build "$build" --target help | grep -o 'fuzz_[a-z0-9_]*' | sort -u)
# Every fuzz_<name>.cpp in the tree must be a target: none goes unfuzzed.
for f in $(cd "$src" && git ls-files -co --exclude-standard -- '*fuzz_*.cpp' 2>/dev/null ||
           find "$src" -path "$src/build*" -prune -o -name 'fuzz_*.cpp' -print); do
    t=$(basename "$f" .cpp)
    if ! grep -qx "$t" <<<"$built"; then
        echo "$0: $f has no $t target (add nv_fuzz_target to its CMakeLists.txt)" >&2
        exit 1
    fi
done
if [ $# -gt 0 ]; then
    targets=$(printf 'fuzz_%s\n' "$@")
    for t in $targets; do
        grep -qx "$t" <<<"$built" || { echo "$0: no target $t" >&2; exit 2; }
    done
else
    targets=$built
fi
if [ -z "$targets" ]; then
    echo "$0: no fuzz_* target in $build" >&2
    exit 1
fi
# shellcheck disable=SC2086
cmake --build "$build" --target $targets -j"${NV_BUILD_JOBS:-$jobs}" >/dev/null

sha1() { sha1sum "$1" | cut -d' ' -f1; }
# A field of the last status line of a fork-mode log ("#N: cov: C ft: F corp: K ...").
status_field() {
    local v
    v=$(grep -E '^#[0-9]+: cov:' "$1" | tail -n 1 | grep -oE "$2 ?[0-9]+" | grep -oE '[0-9]+$') || true
    echo "${v:-0}"
}

rows=()
found_any=0
for target in $targets; do
    name=${target#fuzz_}
    exe=$(find "$build" -type f -name "$target" -perm -u+x | head -n 1)
    corpus="$build/fuzz-corpus/$name"
    findings="$build/fuzz-findings/$name"
    log="$build/fuzz-logs/$name.log"
    rm -rf "$corpus" "$findings"
    mkdir -p "$corpus" "$findings" "$(dirname "$log")"
    cp -f "$kept/$name"/* "$corpus/" 2>/dev/null || true
    args=(-rss_limit_mb=2048 -timeout=25)
    if [ -f "$src/tests/fuzz/$target.options" ]; then
        while read -r flag; do
            case "$flag" in ''|'#'*) ;; *) args+=("$flag") ;; esac
        done <"$src/tests/fuzz/$target.options"
    fi
    echo "== $target: ${seconds}s${runs:+ or $runs executions}, -fork=$jobs" >&2
    start=$(date +%s)
    # Paths are absolute: the targets work in a scratch folder of their own.
    "$exe" "${args[@]}" -fork="$jobs" -max_total_time="$seconds" ${runs:+-runs="$runs"} \
        -artifact_prefix="$findings/" "$corpus" >"$log" 2>&1 || true
    wall=$(($(date +%s) - start))
    execs=$(status_field "$log" '^#')
    cov=$(status_field "$log" 'cov:')
    ft=$(status_field "$log" 'ft:')

    if [ "$keep" = 1 ]; then
        # Minimise into a fresh folder, then give kept inputs back their names.
        merged="$build/fuzz-merged/$name"
        rm -rf "$merged"
        mkdir -p "$merged" "$kept/$name"
        if "$exe" "${args[@]}" -merge=1 -use_counters=0 -artifact_prefix="$findings/" "$merged" "$kept/$name" "$corpus" >"$log.merge" 2>&1; then
            declare -A names=()
            for f in "$kept/$name"/*; do [ -f "$f" ] && names[$(sha1 "$f")]=$(basename "$f"); done
            rm -f "$kept/$name"/*
            for f in "$merged"/*; do
                [ -f "$f" ] || continue
                h=$(basename "$f")
                cp "$f" "$kept/$name/${names[$h]:-$h}"
            done
            unset names
        else
            echo "$0: merging $target's corpus failed (see $log.merge); kept corpus unchanged" >&2
            found_any=1
        fi
    fi
    units=$(find "$kept/$name" -type f 2>/dev/null | wc -l)
    bytes=$(cat "$kept/$name"/* 2>/dev/null | wc -c)

    count=0
    # A report-only target's findings lie in a library: replaying them in
    # process would only crash its replay test, so they stay in the build.
    report_only=0
    case " ${NV_FUZZ_REPORT_ONLY:-} " in *" $name "*) report_only=1 ;; esac
    # Minimising stops after a few minutes per target: a run that goes on
    # past crashes may bring back many.
    minimise_until=$(($(date +%s) + ${NV_FUZZ_MINIMISE_SECONDS:-120}))
    for f in "$findings"/crash-* "$findings"/leak-* "$findings"/timeout-* "$findings"/oom-*; do
        [ -f "$f" ] || continue
        case "$f" in *.min|*.log) continue ;; esac
        count=$((count + 1))
        kind=$(basename "$f" | cut -d- -f1)
        if [ ! -s "$f" ]; then
            # A job that died between inputs leaves an empty file: its log says more.
            echo "$target: $kind outside any input (see $log)" >&2
            continue
        fi
        small="$f.min"
        cp "$f" "$small"
        left=$((minimise_until - $(date +%s)))
        if [ "$left" -gt 10 ] && { [ "$kind" = crash ] || [ "$kind" = leak ]; }; then
            timeout "$left" "$exe" "${args[@]}" -minimize_crash=1 -max_total_time=120 -runs=1000000 \
                -exact_artifact_path="$small" "$f" >"$f.minimize.log" 2>&1 || true
        fi
        [ -s "$small" ] || cp "$f" "$small"
        echo "$target: $kind input $f (minimised: $small)" >&2
        if [ "$keep" = 1 ] && [ "$report_only" = 0 ]; then
            mkdir -p "$saved/$name"
            cp "$small" "$saved/$name/$kind-$(sha1 "$small")"
            echo "  saved as tests/fuzz/regressions/$name/$kind-$(sha1 "$small")" >&2
        fi
    done
    if [ "$count" -gt 0 ]; then
        if [ "$report_only" = 1 ]; then
            echo "$target: $count finding(s) reported, not counted (NV_FUZZ_REPORT_ONLY)" >&2
        else
            found_any=1
        fi
    fi
    rate=$((wall > 0 ? execs / wall : execs))
    rows+=("$(printf '%-14s %12s %9s %7s %7s %7s %9s %7s %8s' "$target" "$execs" "$rate" "$cov" "$ft" \
              "$units" "$bytes" "${wall}s" "$count")")
done

printf '%-14s %12s %9s %7s %7s %7s %9s %7s %8s\n' target executions "exec/s" cov ft corpus bytes wall findings
for r in "${rows[@]}"; do echo "$r"; done
total_kb=$(( $(find "$kept" -type f -exec cat {} + | wc -c) / 1024 ))
echo "kept corpora: ${total_kb} KiB in $kept (limit ${limit_kb} KiB)"
if [ "$total_kb" -gt "$limit_kb" ]; then
    echo "$0: the kept corpora exceed ${limit_kb} KiB: lower the target's -max_len in its .options" >&2
    found_any=1
fi
echo "logs: $build/fuzz-logs/   findings: $build/fuzz-findings/<name>/"
exit "$found_any"
