#!/usr/bin/env bash
# Builds the scene-file reader's libFuzzer target with clang (ASan + UBSan)
# in its own build tree and runs it for a while on the seed scene files.
# usage: run_scene_fuzz.sh SRC_DIR BUILD_DIR SECONDS
set -euo pipefail
if [ $# -ne 3 ]; then
    echo "usage: $0 SRC_DIR BUILD_DIR SECONDS" >&2
    exit 2
fi
src=$(cd "$1" && pwd)
build=$2
seconds=$3

# clang warns about things g++ does not; those stay warnings in this tree.
CC=clang CXX=clang++ cmake -S "$src" -B "$build" -DNV_FUZZ=ON -DNV_PRODUCT=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link,address,undefined" \
    -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined" >/dev/null
cmake --build "$build" --target fuzz_scene -j"$(nproc)"

# A working copy, so that what the fuzzer adds stays out of the source tree.
corpus="$build/fuzz_scene_corpus"
mkdir -p "$corpus"
cp -f "$src"/tests/fuzz/corpus/*.vxm "$corpus/"
exe=$(find "$build" -type f -name fuzz_scene -perm -u+x | head -n 1)
"$exe" -max_total_time="$seconds" -max_len=4096 -rss_limit_mb=2048 -timeout=20 \
    -print_final_stats=1 "$corpus"
