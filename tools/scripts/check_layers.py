#!/usr/bin/env python3
"""Checks that each folder library links exactly the folders it includes,
and only folders below it in the layer order.

Reads every nv_library(<name> <dir> <links...>) call in the folders'
CMakeLists.txt, every #include "<folder>/..." in that folder's .cpp and .h
files, and the layer order written at the top of the root CMakeLists.txt.
A folder that includes a folder it does not link, links a folder it never
includes, or links a folder that is not to its left in the order is
reported. Exit status 0 when all agree, 1 otherwise.

    tools/scripts/check_layers.py [source root]
"""
import pathlib
import re
import sys

LIBRARY = re.compile(r"nv_library\(\s*(\w+)\s+([\w/]+)((?:\s+[\w:]+)*)\s*\)")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def layer_order(root):
    """Folder names in the order of the comment block "# Layers, lowest first."."""
    lines = (root / "CMakeLists.txt").read_text().splitlines()
    order, inside = [], False
    for line in lines:
        if line.startswith("# Layers, lowest first."):
            inside = True
        elif inside and line.startswith("#   "):
            order += re.findall(r"[a-z][\w/]*", line)
        elif inside and order:
            break
    return order


def libraries(root):
    """{folder: (library name, set of linked nv_ libraries)}"""
    found = {}
    for cmake in sorted(root.glob("**/CMakeLists.txt")):
        if "build" in cmake.relative_to(root).parts[:1]:
            continue
        for name, folder, links in LIBRARY.findall(cmake.read_text()):
            if "${" in folder:
                continue
            found[folder] = (name, {l for l in links.split() if l.startswith("nv_")})
    return found


def included_folders(root, folder, folders):
    """The library folders included by the files directly in folder."""
    used = set()
    for path in sorted((root / folder).iterdir()):
        if path.suffix not in (".cpp", ".h"):
            continue
        for target in INCLUDE.findall(path.read_text(errors="replace")):
            parts = target.split("/")
            # The longest folder prefix that is a library: platform/sdl before platform.
            for n in range(len(parts) - 1, 0, -1):
                prefix = "/".join(parts[:n])
                if prefix in folders:
                    used.add(prefix)
                    break
    used.discard(folder)
    return used


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    libs = libraries(root)
    if not libs:
        print(f"no nv_library calls found under {root}")
        return 1
    by_name = {name: folder for folder, (name, _) in libs.items()}
    order = layer_order(root)
    problems = [f"{f}/ is missing from the layer order in CMakeLists.txt" for f in sorted(libs) if f not in order]
    for folder, (name, links) in sorted(libs.items()):
        linked = {by_name[l] for l in links if l in by_name}
        unknown = {l for l in links if l not in by_name and l != "nv_archive"}
        if "nv_archive" in links:
            linked.add("archive")
        used = included_folders(root, folder, set(libs) | {"archive"})
        for f in sorted(used - linked):
            problems.append(f"{name}: includes {f}/ but does not link it")
        for f in sorted(linked - used):
            problems.append(f"{name}: links {f}/ but includes nothing from it")
        for f in sorted(linked):
            if f in order and folder in order and order.index(f) >= order.index(folder):
                problems.append(f"{name}: links {f}/, which is not below {folder}/ in the layer order")
        for l in sorted(unknown):
            problems.append(f"{name}: links {l}, which is no folder library")
    for p in problems:
        print(p)
    print(f"{len(libs)} folder libraries checked, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
