#!/usr/bin/env bash
# Builds the RAR reader's libFuzzer target with clang (ASan + UBSan) in its
# own build tree and runs it for a while, seeded with the fixture archives.
# usage: run_fuzz.sh BUILD_DIR SECONDS
set -euo pipefail
if [ $# -ne 2 ]; then
    echo "usage: $0 BUILD_DIR SECONDS" >&2
    exit 2
fi
build=$1
seconds=$2
repo=$(cd "$(dirname "$0")/../.." && pwd)
fixtures="$repo/tests/fixtures/rar"

CC=clang CXX=clang++ cmake -S "$repo" -B "$build" -DNV_FUZZ=ON -DNV_PRODUCT=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link,address,undefined" \
    -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined" >/dev/null
cmake --build "$build" --target fuzz_rar -j"$(nproc)"

corpus="$build/fuzz_rar_corpus"
mkdir -p "$corpus"
find "$fixtures" -name '*.rar' -exec cp -f {} "$corpus/" \;
exe=$(find "$build" -type f -name fuzz_rar -perm -u+x | head -n 1)
"$exe" -max_total_time="$seconds" -max_len=300000 -rss_limit_mb=2048 -timeout=20 \
    -print_final_stats=1 "$corpus"
