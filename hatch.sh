#!/usr/bin/env bash
# Hatches a model of your own: converts MODEL (any format nvscene reads) into
# the demonstration's scene file, packs a data archive with the build's
# password into a copy of the run folder of its own and runs the
# program there. Without a display it runs under Xvfb for a few seconds and
# leaves a screenshot, whose path it prints.
#   ./hatch.sh MODEL [nvscene options]     (--fit is on unless --no-fit)
# The run folder is build/hatch/NAME (NAME-2, ... when taken: earlier runs
# stay), the screenshot screenshot.png in it; NV_HATCH_SECONDS sets how long
# the program runs before it is taken (default 6).
set -euo pipefail
top=$(cd "$(dirname "$0")" && pwd)
usage() {
    cat <<'EOF_USAGE'
usage: ./hatch.sh MODEL [--no-fit] [nvscene options]
Converts MODEL with nvscene, packs it into a copy of the run folder of its
own (build/hatch/NAME, NAME-2, ... : earlier runs are kept) and runs the
demonstration there; without a display, under Xvfb with a screenshot left
in that folder. NV_HATCH_SECONDS: seconds before the screenshot (default 6).
EOF_USAGE
}
# --help and --version anywhere before "--"; the rest goes to nvscene, which
# takes --name=value as well.
for a in "$@"; do
    case "$a" in
    --) break ;;
    -h | --help) usage; exit 0 ;;
    --version) echo "hatch.sh $(sed -n 's/^project(Nivora2 VERSION \([0-9.]*\).*/\1/p' "$top/CMakeLists.txt")"; exit 0 ;;
    esac
done
if [ "${1:-}" = "--" ]; then shift; elif [ "${1:-}" != "${1#-}" ]; then
    echo "hatch.sh: the model comes first ('$1' is an option)" >&2
    usage >&2
    exit 2
fi
if [ $# -lt 1 ] || [ -z "$1" ]; then
    usage >&2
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
# member's place; the other members are the build's own. Each run has a
# folder of its own, named after the model; earlier ones stay.
name=$(basename -- "$model")
name=${name%.*}
name=${name//[^A-Za-z0-9_.-]/_}
mkdir -p "$build/hatch"
work="$build/hatch/$name"
n=2
until mkdir "$work" 2>/dev/null; do  # mkdir: two runs never take one folder
    if [ $n -gt 9999 ]; then echo "hatch.sh: cannot make a run folder in $build/hatch" >&2; exit 1; fi
    work="$build/hatch/$name-$n"
    n=$((n + 1))
done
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
shot="$work/screenshot.png"
/usr/bin/python3 "$top/tests/e2e/nvrun.py" --run-dir "$work/run" --seconds "${NV_HATCH_SECONDS:-6}" --screenshot "$shot"
echo "screenshot: $shot"
