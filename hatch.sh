#!/usr/bin/env bash
# Hatches a model of your own: converts MODEL (any format nvscene reads) into
# the demonstration's scene file, packs a data archive with the build's
# password into a copy of the run folder (build/hatch/run) and runs the
# program there. Without a display it runs under Xvfb for a few seconds and
# leaves a screenshot, whose path it prints.
#   ./hatch.sh MODEL [nvscene options]     (--fit is on unless --no-fit)
# The screenshot is build/hatch-screenshot.png; NV_HATCH_SECONDS sets how
# long the program runs before it is taken (default 6).
set -euo pipefail
top=$(cd "$(dirname "$0")" && pwd)
if [ $# -lt 1 ] || [ "$1" = "-h" ] || [ "$1" = "--help" ]; then
    echo "usage: ./hatch.sh MODEL [--no-fit] [nvscene options]" >&2
    exit 2
fi
model=$(realpath -- "$1")
shift
if [ ! -f "$model" ]; then
    if [ -e "$model" ]; then echo "hatch.sh: not a regular file: $model" >&2; else echo "hatch.sh: no such file: $model" >&2; fi
    exit 1
fi
fit=(--fit)
opts=()
for a in "$@"; do
    if [ "$a" = "--no-fit" ]; then fit=(); else opts+=("$a"); fi
done

# shellcheck source=tools/scripts/packages.sh
. "$top/tools/scripts/packages.sh"
ensure_packages run
# NV_BUILD_DIR: another build folder than build/ (the tests use their own).
build="${NV_BUILD_DIR:-$top/build}"
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" -j"$(nproc)" --target nivora2 nv_data nvscene nvpack

# The demonstration loads vxm\avion.vxm from data.rar: the model takes that
# member's place; the other members are the build's own.
work="$build/hatch"
rm -rf "$work"
mkdir -p "$work/stage/vxm"
cp -r "$build/data/stage/tga" "$build/data/stage/vp" "$work/stage/"
"$build/tools/nvscene/nvscene" "$model" "$work/stage/vxm/avion.vxm" "${fit[@]}" "${opts[@]}"
cp -r "$build/run" "$work/run"
rm -f "$work/run/nivora2.log" "$work/run/console.log" "$work/run/data.rar"
"$build/tools/nvpack/nvpack" c -P "$build/data/data.password" -C "$work/stage" "$work/run/data.rar" \
    vxm/avion.vxm tga/Default.tga tga/Font.tga vp/hatching.vp >/dev/null

cd "$work/run"
if [ -n "${DISPLAY:-}" ]; then
    exec ./nivora2
fi
shot="$build/hatch-screenshot.png"
/usr/bin/python3 "$top/tests/e2e/nvrun.py" --run-dir "$work/run" --seconds "${NV_HATCH_SECONDS:-6}" --screenshot "$shot"
echo "screenshot: $shot"
