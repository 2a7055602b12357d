#!/usr/bin/env bash
# Builds everything and runs every test: unit tests, the archive oracle and
# the end-to-end runs of the real program under Xvfb.
set -euo pipefail
top=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tools/scripts/packages.sh
. "$top/tools/scripts/packages.sh"
ensure_packages test
mkdir -p "$top/build"

# The archive oracle's npm package, at the version the lock file pins. A
# failed install is said here and fails the oracle test; it never skips it.
oracle="$top/tests/archive/oracle"
if ! cmp -s "$oracle/package-lock.json" "$top/build/package-lock.json" ||
    [ ! -f "$top/build/node_modules/node-unrar-js/package.json" ]; then
    cp "$oracle/package.json" "$oracle/package-lock.json" "$top/build/"
    if ! (cd "$top/build" && npm ci --no-audit --no-fund --loglevel=error >/dev/null); then
        rm -f "$top/build/package-lock.json"
        echo "test.sh: node-unrar-js could not be installed with npm ci (see above);" \
             "the archive oracle test will fail" >&2
    fi
fi

# Warnings stay warnings on a user's machine (another compiler may add
# some); CI sets NV_WERROR=ON.
cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=Release -DNV_WERROR="${NV_WERROR:-OFF}" >/dev/null
cmake --build "$top/build" -j"$(nproc)"
cd "$top/build"
ctest --output-on-failure -j"$(nproc)" "$@"
