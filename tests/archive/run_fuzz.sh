#!/usr/bin/env bash
# Builds the archive's libFuzzer targets (the RAR reader, fuzz_rar, and
# nvpack's command line, fuzz_nvpack) with clang (ASan + UBSan) in their own
# build tree and runs each for a while on a working copy of its seeds in
# tests/fuzz/corpus/<name>/.
# usage: run_fuzz.sh BUILD_DIR SECONDS [TARGET...]
set -euo pipefail
if [ $# -lt 2 ]; then
    echo "usage: $0 BUILD_DIR SECONDS [TARGET...]" >&2
    exit 2
fi
build=$1
seconds=$2
shift 2
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_rar fuzz_nvpack)
repo=$(cd "$(dirname "$0")/../.." && pwd)

CC=clang CXX=clang++ cmake -S "$repo" -B "$build" -DNV_FUZZ=ON -DNV_PRODUCT=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link,address,undefined" \
    -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined" >/dev/null
cmake --build "$build" --target "${targets[@]}" -j"$(nproc)"

for t in "${targets[@]}"; do
    name=${t#fuzz_}
    corpus="$build/${t}_corpus"
    mkdir -p "$corpus"
    cp -f "$repo/tests/fuzz/corpus/$name"/* "$corpus/"
    exe=$(find "$build" -type f -name "$t" -perm -u+x | head -n 1)
    echo "== $t"
    "$exe" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=20 -print_final_stats=1 "$corpus"
done
