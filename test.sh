#!/usr/bin/env bash
# Builds everything and runs every test: unit tests, the archive oracle and
# the end-to-end runs of the real program under Xvfb.
set -euo pipefail
top=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tools/scripts/packages.sh
. "$top/tools/scripts/packages.sh"
ensure_packages
mkdir -p "$top/build"
if command -v npm >/dev/null && [ ! -d "$top/build/node_modules/node-unrar-js" ]; then
    npm install --silent --no-audit --no-fund --prefix "$top/build" node-unrar-js >/dev/null 2>&1 ||
        echo "node-unrar-js could not be installed: the archive oracle test will be skipped"
fi
cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$top/build" -j"$(nproc)"
cd "$top/build"
ctest --output-on-failure -j"$(nproc)" "$@"
