#!/bin/bash
# Formats every C++ file of the project with clang-format in the house style
# (.clang-format at the root). Only files git tracks are touched.
#
#   tools/scripts/format.sh           rewrite the files in place
#   tools/scripts/format.sh --check   change nothing; list the files that would
#                                     change and how many lines, exit 1 if any
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"

check=0
case "${1:-}" in
"") ;;
--check) check=1 ;;
*) echo "usage: $0 [--check]" >&2; exit 2 ;;
esac

if ! command -v clang-format >/dev/null 2>&1; then
    echo "clang-format is missing (Debian package clang-format)" >&2
    exit 2
fi

mapfile -d '' files < <(git ls-files -z -- '*.cpp' '*.h' '*.hpp' '*.cc')
if [ "${#files[@]}" -eq 0 ]; then
    echo "no C++ files found" >&2
    exit 2
fi

if [ "$check" = 0 ]; then
    printf '%s\0' "${files[@]}" | xargs -0 -n 32 clang-format -i --style=file
    echo "formatted ${#files[@]} files"
    exit 0
fi

changed=0
for f in "${files[@]}"; do
    n=$(clang-format --style=file "$f" | diff "$f" - | grep -c '^[<>]' || true)
    if [ "$n" -gt 0 ]; then
        echo "$n	$f"
        changed=$((changed + 1))
    fi
done
echo "$changed of ${#files[@]} files would change (lines removed + added before each name)"
[ "$changed" -eq 0 ]
