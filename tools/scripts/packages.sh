# Debian packages that building, running and testing need; sourced by the
# top-level scripts. ensure_packages installs what is missing when run as
# root, and otherwise prints the one apt-get line to run.
NV_PACKAGES="cmake make g++ pkg-config python3 libgtest-dev libsdl2-dev libglu1-mesa-dev mesa-common-dev
libgl1-mesa-dri libfreetype-dev fonts-dejavu-core xvfb xauth xfonts-base xdotool x11-utils imagemagick python3-xlib
clang libclang-rt-14-dev apitrace tesseract-ocr"

ensure_packages() {
    local missing=""
    for p in $NV_PACKAGES; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing="$missing $p"
    done
    # Node.js may come from elsewhere with its own npm (which conflicts with Debian's).
    command -v npm >/dev/null 2>&1 || missing="$missing nodejs npm"
    [ -z "$missing" ] && return 0
    if [ "$(id -u)" = "0" ]; then
        echo "installing:$missing"
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -qq
        # shellcheck disable=SC2086
        apt-get install -y -qq --no-install-recommends $missing >/dev/null
    else
        echo "missing packages; run as root:"
        echo "  sudo apt-get install -y$missing"
        return 1
    fi
}
