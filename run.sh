#!/usr/bin/env bash
# Builds the program and its data, then runs it from build/run.
# Without a display it runs under Xvfb for a few seconds, closes the window as
# a user would and leaves a screenshot, whose path it prints.
set -euo pipefail
top=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tools/scripts/packages.sh
. "$top/tools/scripts/packages.sh"
ensure_packages run
cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$top/build" -j"$(nproc)" --target nivora2 nv_data nvview nvscene nvtam nvpack vpcheck fontbake avion
cd "$top/build/run"
if [ -n "${DISPLAY:-}" ]; then
    exec ./nivora2
fi
shot="$top/build/screenshot.png"
/usr/bin/python3 "$top/tests/e2e/nvrun.py" --run-dir "$top/build/run" --seconds 6 --screenshot "$shot"
echo "screenshot: $shot"
