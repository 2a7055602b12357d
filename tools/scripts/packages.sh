# Debian packages the top-level scripts install from; sourced by them.
# The run set builds and runs the program (run.sh); the test set adds what
# only the tests, the sanitizer build and the fuzzers need (test.sh, CI).
# ensure_packages installs what is missing when run as root, and otherwise
# prints the one apt-get line to run.
NV_RUN_PACKAGES="cmake make g++ pkg-config python3 libsdl2-dev libx11-dev libglu1-mesa-dev mesa-common-dev
libgl1-mesa-dri libfreetype-dev fonts-dejavu-core libassimp-dev libeigen3-dev libpng-dev zlib1g-dev libgif-dev nettle-dev
xvfb xauth xfonts-base xdotool x11-utils imagemagick python3-xlib"
NV_TEST_PACKAGES="libgtest-dev clang clang-format libclang-rt-14-dev apitrace tesseract-ocr git ca-certificates"

# ensure_packages run|test: the run set, or the run set and the test set.
ensure_packages() {
    local set="${1:-test}" wanted missing=""
    case "$set" in
    run) wanted="$NV_RUN_PACKAGES" ;;
    test) wanted="$NV_RUN_PACKAGES $NV_TEST_PACKAGES" ;;
    *) echo "ensure_packages: unknown set '$set' (run or test)" >&2; return 2 ;;
    esac
    for p in $wanted; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing="$missing $p"
    done
    # Node.js may come from elsewhere with its own npm (which conflicts with Debian's).
    if [ "$set" = test ] && ! command -v npm >/dev/null 2>&1; then
        missing="$missing nodejs npm"
    fi
    [ -z "$missing" ] && return 0
    if [ "$(id -u)" = "0" ]; then
        echo "installing:$missing"
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -qq
        # shellcheck disable=SC2086
        apt-get install -y -qq --no-install-recommends $missing >/dev/null
    else
        echo "missing packages; run as root:"
        echo "  sudo apt-get install -y --no-install-recommends$missing"
        return 1
    fi
}
